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

// Revision counters are the stamps of a hybrid logical clock: the milliseconds of the wall clock
// since the Unix epoch, raised past every stamp the device has seen. An edit made later in real time
// wins over an earlier one whether or not its device had seen it (desktop clocks agree within
// seconds), and an edit made after seeing another always wins, whatever the clocks say. Counters of
// older versions (1, 2, …) lose to every stamp.
//
// A stamp further than kClockLead ahead of the later of this device's clock and the newest stamp it
// has issued or taken in was planted, or comes from a clock set days ahead: taken in, it would
// outrank every later change for that long (for ever, saturated), so a profile carrying one is left
// out. Counting from the newest stamp as well, a device whose clock steps back keeps ordering its
// edits after its own earlier ones and keeps taking in the others'. Stamps at or past
// kCounterCeiling (which keeps every stamp exact in a JSON double) stand for no time at all.
inline constexpr std::uint64_t kClockLead = std::uint64_t(24) * 60 * 60 * 1000;
inline constexpr std::uint64_t kCounterCeiling = std::uint64_t(1) << 53;
// This device's clock as a stamp.
std::uint64_t wallStamp();
// The highest counter a profile may carry to be taken in now by a device that has issued or taken
// in stamps up to `highestSeen`.
std::uint64_t counterLimit(std::uint64_t highestSeen = 0);
// The stamp of a change made now by a device that has seen `highestSeen`.
std::uint64_t nextStamp(std::uint64_t highestSeen);
// The highest counter a profile carries: its revision, field and item revisions.
std::uint64_t highestCounter(const PortableSettingsProfile& profile);
// The highest counter the settings hold, below the ceiling.
std::uint64_t highestHeld(const UserSettings& settings);
// The same of the revisions that device `deviceID` stamped.
std::uint64_t highestHeldOf(const UserSettings& settings, const QString& deviceID);

// How stamps held here are brought back once another device's file shows this clock is right: this
// device's own past `ownFrom` move back by `back`, the distance its clock stepped back (each then
// stands about when it was made, and they keep their order); any other device's past `limit` go to
// the lowest, so that what that device stamps once its own clock is right wins over them.
struct StampHold {
    std::uint64_t limit = 0;
    std::uint64_t ownFrom = 0;
    std::uint64_t back = 0;
    // Own stamps past it stay (a hold made once, applied again to an older copy that came back).
    std::uint64_t ownTo = UINT64_MAX;
    // Own ones up to `earlierTo` were made before the clock was set ahead once more, and move back
    // by the distance it had then.
    std::uint64_t earlierTo = 0;
    std::uint64_t earlierBack = 0;
    // Own ones past that and up to `stepTo` were made before the clock was last set back, and move
    // back by that setting's distance, `stepBack`, to `stepAtMost` at most: one stamped past another
    // device's further-ahead stamp was made no later than the clock was set back.
    std::uint64_t stepTo = 0;
    std::uint64_t stepBack = 0;
    std::uint64_t stepAtMost = UINT64_MAX;
    // No own stamp moves past it: one stamped past another device's was made before the hold.
    std::uint64_t atMost = UINT64_MAX;
    // Own stamps in that range issued after the hold (the clock set ahead again): new, they stay.
    std::shared_ptr<const std::set<std::uint64_t>> fresh;
    std::uint64_t held(std::uint64_t counter, bool own) const
    {
        if (own) {
            if (counter <= ownFrom || counter > ownTo || (fresh && fresh->contains(counter)))
                return counter;
            if (counter <= earlierTo)
                return counter > earlierBack ? counter - earlierBack : 1;
            const bool step = counter <= stepTo;
            const std::uint64_t by = step ? stepBack : back;
            return std::min(counter > by ? counter - by : 1, step ? stepAtMost : atMost);
        }
        return counter > limit ? 1 : counter;
    }
};
// How far ahead of the clock this device's stamps run (`by`, 0: they do not) since the clock read
// more than kClockLead behind them, when the newest was `from`; where the clock and the time since
// boot stood when last judged (`wallAt`, `bootAt`, in boot `boot`) tells a later setting of the
// clock, also one made while Orvo was not running.
struct StampShift {
    std::uint64_t by = 0;
    std::uint64_t from = 0;
    double wallAt = 0;
    double bootAt = 0;
    QString boot;
    // Stamps up to `earlierTo` were made before the clock was last set ahead: while a shift ran, they
    // ran `earlierBy` ahead of the clock as it was before; without one, the clock read `earlierLess`
    // less than it reads since.
    std::uint64_t earlierTo = 0;
    std::uint64_t earlierBy = 0;
    std::uint64_t earlierLess = 0;
    // The clock was set `backBy` back while no shift ran, from reading up to `backTo`: stamps made
    // before it, should they come back (an older settings file), ran that far ahead of it.
    std::uint64_t backTo = 0;
    std::uint64_t backBy = 0;
    // The shift began past how far the clock was set back: the stamps up to `stepTo`, made before,
    // ran `stepLess` less ahead of the clock than the shift does, and none was made after the clock
    // read `stepAtMost`.
    std::uint64_t stepTo = 0;
    std::uint64_t stepLess = 0;
    std::uint64_t stepAtMost = 0;
    bool operator==(const StampShift&) const = default;
};
// The shift of a device that holds stamps up to `highest`, brought up to date: begun when the clock
// reads more than kClockLead behind them; when the clock was set since it began (a step of a
// minute or more), the shift keeps the time that ran, and ends once the clock caught up. A clock set
// ahead without a shift marks the stamps made before it; one set back without a shift is kept, and
// a shift its stamps begin later runs by its distance.
// `highestOwn` is the newest of them this device stamped itself (the others' may run further
// ahead than its clock did).
StampShift currentShift(StampShift shift, std::uint64_t highest, std::uint64_t highestOwn = UINT64_MAX);
// What is left of a shift once its stamps are held (the hold's record moves back those that come
// back): where the clocks stood.
StampShift heldShift(const StampShift& shift);
// How far a stamp of this device's ran ahead of its clock as far as the shift tells (0: unknown).
std::uint64_t aheadBy(const StampShift& shift, std::uint64_t stamp);
// The time this device's clock would read had it not been set back since its stamps were made: a
// backup restored in place of a damaged settings file is as new as that.
std::uint64_t clockBeforeSetBack(const StampShift& shift);
// The hold of a device that holds stamps up to `highest`, whose clock reads `wall` now.
StampHold stampHold(std::uint64_t highest, std::uint64_t wall, const StampShift& shift);
// A profile counter `was`, held to `held` by a hold that left the revisions it covers at most
// `newestHeld`.
std::uint64_t heldProfileRevision(std::uint64_t was, std::uint64_t held, std::uint64_t newestHeld);
// Applies a hold to the settings or a profile; true when a counter moved.
bool holdRevisions(UserSettings& settings, const StampHold& hold);
bool holdRevisions(PortableSettingsProfile& profile, const StampHold& hold, const QString& deviceID);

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
// taken in from other devices, and not below this device's clock. Once the clock reads more than
// kClockLead behind them (set right after running ahead, or set back), the stamps run on that far
// ahead of it (UserSettings::portableStampShift) until the stamps are held or the clock catches up.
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
