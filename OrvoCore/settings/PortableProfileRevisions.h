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

// Revision counters are the stamps of a hybrid logical clock: the milliseconds of the system clock
// since the Unix epoch, raised past every stamp the device holds. An edit made later in real time
// wins over an earlier one whether or not its device had seen it (desktop clocks agree within a
// second), and an edit made after seeing another always wins, whatever the clocks say. Counters of
// older versions (1, 2, …) lose to every stamp.
//
// No device takes in a stamp from its future: another device's file dated more than
// kClockTolerance past this device's clock waits until the clock reaches it. So a stamp made while a
// clock ran ahead raises nobody else's, and the device that made it, once its clock is right again,
// finds it past its clock where no other device holds it: it then counts as an edit made now.
inline constexpr std::uint64_t kClockTolerance = 1000;
// A stamp further than kClockLead ahead of the later of the clock and the newest stamp held, in a
// file of this device's own (its settings or a backup put back), was planted or made while a clock
// ran days ahead: it dates nothing. Stamps at or past kCounterCeiling (which keeps every stamp exact
// in a JSON double) stand for no time at all.
inline constexpr std::uint64_t kClockLead = std::uint64_t(24) * 60 * 60 * 1000;
inline constexpr std::uint64_t kCounterCeiling = std::uint64_t(1) << 53;
// The system clock as a stamp.
std::uint64_t wallStamp();
// The highest counter a file of this device's own (its settings, a backup) may carry to date
// anything, on a device whose clock reads `clock` and that holds stamps up to `highestSeen`.
std::uint64_t counterLimit(std::uint64_t clock, std::uint64_t highestSeen = 0);
// The highest counter a profile carries: its revision, field and item revisions.
std::uint64_t highestCounter(const PortableSettingsProfile& profile);
// The highest counter the settings hold, below the ceiling.
std::uint64_t highestHeld(const UserSettings& settings);

// This device's stamps past a bound counted as its edits made now: each of its old counters in `to`
// takes its new value (their order kept). Other devices' stamps past `othersAfter` (0: none) date
// nothing (1): taken in while this clock ran ahead, they are another clock's that ran ahead too, and
// what that device stamps once it is right wins over them.
struct Restamp {
    std::map<std::uint64_t, std::uint64_t> to;
    QString deviceID;
    std::uint64_t othersAfter = 0;
    // The new counter of one stamped by `by`, and who stamped it then.
    std::pair<std::uint64_t, QString> of(std::uint64_t counter, const QString& by) const
    {
        if (by != deviceID)
            return othersAfter && !by.isEmpty() && counter > othersAfter && counter < kCounterCeiling ? std::pair(std::uint64_t(1), by)
                                                                                                      : std::pair(counter, by);
        const auto it = to.find(counter);
        return it == to.end() ? std::pair(counter, by) : std::pair(it->second, by);
    }
    bool empty() const { return to.empty() && !othersAfter; }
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
// Stamps held, each with the device that made it.
using Stamped = std::vector<std::pair<std::uint64_t, QString>>;
// Those of a profile: its field and item revisions, and its revision as that of `deviceID`, whose
// profile it is.
Stamped stampsOf(const PortableSettingsProfile& profile, const QString& deviceID);
// For a clock known right: this device's stamps among `held` more than kClockTolerance past `clock`
// that no other device's file holds (`elsewhere`), made while the clock ran ahead, count as edits
// made now, in their order, above every other stamp held and `seen` (the newest the other devices'
// files it read hold): each was made after seeing those. None moves ahead. Other devices' stamps held
// that far past it date nothing.
Restamp restampAhead(const Stamped& held, std::uint64_t clock, const std::set<std::uint64_t>& elsewhere, const QString& deviceID,
                     std::uint64_t seen = 0);
// Applies it to the settings or a profile; true when a counter moved.
bool restampRevisions(UserSettings& settings, const Restamp& restamp);
bool restampRevisions(PortableSettingsProfile& profile, const Restamp& restamp);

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
