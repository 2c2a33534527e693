#pragma once

#include "settings/PortableSettingsProfile.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class UserSettings;

// Recorders of item revisions between two versions of the local content.
namespace portableRevisions {

using ItemRevisions = std::map<QString, PortableSettingsProfile::ItemRevision>;

// Revision counters are the stamps of a hybrid logical clock: the milliseconds of the system clock
// since the Unix epoch, raised past every stamp the device holds. An edit made later in real time
// wins over an earlier one whether or not its device had seen it (desktop clocks agree within a
// second), and an edit made after seeing another always wins, whatever the clocks say. Counters of
// older versions (1, 2, …) lose to every stamp.
//
// No device takes in a stamp from its future: another device's file dated more than
// kClockTolerance past this device's clock waits until the clock reaches it. So a stamp made while a
// clock ran ahead raises nobody else's; once the clock is set (or at the next start), the device that
// made it finds it past its clock and dates it anew (restampAhead()).
inline constexpr std::uint64_t kClockTolerance = 1000;
// A stamp further than kClockLead ahead of the later of the clock and the newest stamp held was
// planted or made while a clock ran days ahead: it ranks no backup and raises no counter. Stamps at
// or past kCounterCeiling (which keeps every stamp exact in a JSON double) stand for no time at all.
inline constexpr std::uint64_t kClockLead = std::uint64_t(24) * 60 * 60 * 1000;
inline constexpr std::uint64_t kCounterCeiling = std::uint64_t(1) << 53;
// The system clock as a stamp.
std::uint64_t wallStamp();
// The highest counter a backup or a profile taken in may carry to date anything, on a device whose
// clock reads `clock` and that holds stamps up to `highestSeen`.
std::uint64_t counterLimit(std::uint64_t clock, std::uint64_t highestSeen = 0);
// The highest counter a profile carries: its revision, field and item revisions.
std::uint64_t highestCounter(const PortableSettingsProfile& profile);
// The highest counter the settings hold, below the ceiling.
std::uint64_t highestHeld(const UserSettings& settings);

// This device's stamps past its clock dated anew: each of its old counters in `to` takes its new
// value (their order kept).
struct Restamp {
    std::map<std::uint64_t, std::uint64_t> to;
    QString deviceID;
    // The new counter of one stamped by `by`.
    std::uint64_t of(std::uint64_t counter, const QString& by) const
    {
        if (by != deviceID)
            return counter;
        const auto it = to.find(counter);
        return it == to.end() ? counter : it->second;
    }
    bool empty() const { return to.empty(); }
    // Moves every revision of a map of them (key to revision); true when one moved.
    template <class Revisions> bool apply(Revisions& revisions) const
    {
        bool moved = false;
        for (auto& [key, revision] : revisions) {
            const auto counter = of(revision.counter, revision.deviceID);
            moved |= counter != revision.counter;
            revision.counter = counter;
        }
        return moved;
    }
};
// Stamps held, each with the device that made it.
using Stamped = std::vector<std::pair<std::uint64_t, QString>>;
// Those of a profile: its field and item revisions, and its revision as that of `deviceID`, whose
// profile it is.
Stamped stampsOf(const PortableSettingsProfile& profile, const QString& deviceID);
// A setting of the clock, or a start, dates this device's stamps among `held` that lie more than
// kClockTolerance past `clock` at that moment, in their order: the clock cannot have made them (it
// ran ahead, or was set since where Orvo could not see it). Each goes just above every other stamp
// held and `seen` (the newest of another device's that it read), as it was made after seeing
// those, and never up.
Restamp restampAhead(const Stamped& held, std::uint64_t clock, const QString& deviceID, std::uint64_t seen = 0);
// Applies it to the settings; true when a counter moved.
bool restampRevisions(UserSettings& settings, const Restamp& restamp);
// This device's own stamps that lie past the clock in a copy of its own past read back (its file in
// the folder) were made ahead: each dates at most just below what this device holds for that
// revision key (`heldFor`: "field:", "item:" and the profile's key, or "revision" for the profile's
// revision; none where it holds nothing, and it then dates nothing). So the copy never undoes a
// later edit of this device. True when one moved.
bool dateReadBackAhead(PortableSettingsProfile& profile, std::uint64_t clock, const QString& deviceID,
                       const std::function<std::optional<std::uint64_t>(const QString& key)>& heldFor);
// The same for settings recovered from a backup, which hold nothing else: their own stamps past the
// clock date nothing. True when one moved.
bool undateOwnAhead(UserSettings& settings, std::uint64_t clock);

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
// taken in from other devices, and not below the clock.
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
