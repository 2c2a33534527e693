#pragma once

#include "settings/PortableSettingsProfile.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace orvo {

class UserSettings;

// Recorders of item revisions between two versions of the local content.
namespace portableRevisions {

using ItemRevisions = std::map<QString, PortableSettingsProfile::ItemRevision>;

// Revision counters are the stamps of a hybrid logical clock: the milliseconds of the device's
// stamp clock (StampClock: the system clock, with the settings Orvo sees taken up) since the Unix
// epoch, raised past every stamp the device has seen. An edit made later in real time wins over an
// earlier one whether or not its device had seen it (desktop clocks agree within seconds), and an
// edit made after seeing another always wins, whatever the clocks say. Counters of older versions
// (1, 2, …) lose to every stamp.
//
// A stamp further than kClockLead ahead of the later of this device's stamp clock and the newest
// stamp it has issued or taken in was planted, or comes from a clock set days ahead: taken in, it
// would outrank every later change for that long (for ever, saturated), so a profile carrying one is
// left out. Counting from the newest stamp as well, a device whose clock steps back keeps ordering
// its edits after its own earlier ones and keeps taking in the others'. Stamps at or past
// kCounterCeiling (which keeps every stamp exact in a JSON double) stand for no time at all.
inline constexpr std::uint64_t kClockLead = std::uint64_t(24) * 60 * 60 * 1000;
inline constexpr std::uint64_t kCounterCeiling = std::uint64_t(1) << 53;
// The system clock as a stamp.
std::uint64_t wallStamp();
// The highest counter a profile may carry to be taken in now by a device whose stamp clock reads
// `clock` and that has issued or taken in stamps up to `highestSeen`.
std::uint64_t counterLimit(std::uint64_t clock, std::uint64_t highestSeen = 0);
// The highest counter a profile carries: its revision, field and item revisions.
std::uint64_t highestCounter(const PortableSettingsProfile& profile);
// The highest counter the settings hold, below the ceiling.
std::uint64_t highestHeld(const UserSettings& settings);
// The same of the revisions that device `deviceID` stamped, or (`others`) that any other stamped.
std::uint64_t highestHeldOf(const UserSettings& settings, const QString& deviceID, bool others = false);

// Stamps past a bound counted as this device's edits made now: each old counter in `to` becomes
// this device's, at its new value (their order kept).
struct Restamp {
    std::map<std::uint64_t, std::uint64_t> to;
    QString deviceID;
    // The new counter of one stamped by `by`, and who stamped it then.
    std::pair<std::uint64_t, QString> of(std::uint64_t counter, const QString& by) const
    {
        const auto it = to.find(counter);
        return it == to.end() ? std::pair(counter, by) : std::pair(it->second, deviceID);
    }
    bool empty() const { return to.empty(); }
    // Moves every revision of a map of them (key to revision); true when one moved.
    template <class Revisions> bool apply(Revisions& revisions) const
    {
        bool moved = false;
        for (auto& [key, revision] : revisions) {
            const auto [counter, by] = of(revision.counter, revision.deviceID);
            moved |= counter != revision.counter || by != revision.deviceID;
            revision.counter = counter;
            revision.deviceID = by;
        }
        return moved;
    }
};
// Every counter past `limit` among `counters`, from `from` on in their order.
Restamp restampPast(const std::set<std::uint64_t>& counters, std::uint64_t limit, std::uint64_t from, const QString& deviceID);
// Applies it to the settings or a profile; true when a counter moved.
bool restampRevisions(UserSettings& settings, const Restamp& restamp);
bool restampRevisions(PortableSettingsProfile& profile, const Restamp& restamp);
// The counters a profile carries: its revision, field and item revisions, below the ceiling.
std::set<std::uint64_t> countersOf(const PortableSettingsProfile& profile);

// Brings every counter of the settings past `limit` back (stamps issued while a clock ran ahead,
// once it is right again, or planted): this device's own (`deviceID`) and the profile counter to
// `to`; another device's to the lowest, so that what that device stamps once its own clock is right
// wins over it wherever it was taken in (`othersTo` when given). True when one was.
bool clampRevisions(UserSettings& settings, std::uint64_t limit, std::uint64_t to, const QString& deviceID, std::uint64_t othersTo = 1);
// Counters at or past the ceiling (planted) are brought back to this device's clock.
void clampImpossibleRevisions(UserSettings& settings);
// Whether the settings' portable content differs from the content last recorded in their
// bookkeeping.
bool hasUnrecordedChange(const UserSettings& settings);

// The stamp of the next local change: above every counter the settings hold, their own and those
// taken in from other devices, and not below this device's stamp clock.
std::uint64_t nextLocalCounter(UserSettings& settings);

// A member in exactly one of the two lists gets a revision under "<list>:<member>": a tombstone
// when it was removed, a live one when it was added. Members in both lists get none.
void recordListItemRevisions(ItemRevisions& revisions, const QString& listName, const std::vector<QString>& previous,
                             const std::vector<QString>& current, std::uint64_t counter, const QString& deviceID);

// A rule added, changed or removed gets a revision under "appRules:<id>", a tombstone when removed.
void recordAppRuleItemRevisions(ItemRevisions& revisions, const std::map<QString, AppConfig>& previous,
                                const std::map<QString, AppConfig>& current, std::uint64_t counter, const QString& deviceID);

// Both recorders for the three lists and the rules of two profiles.
void recordContentItemRevisions(ItemRevisions& revisions, const PortableSettingsProfile& previous, const PortableSettingsProfile& current,
                                std::uint64_t counter, const QString& deviceID);

} // namespace portableRevisions
} // namespace orvo
