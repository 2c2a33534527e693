#include "settings/PortableProfileRevisions.h"

#include "platform/Scheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace orvo::portableRevisions {

std::uint64_t wallStamp()
{
    const double seconds = Scheduler::main().wallNow().unixSeconds();
    if (!(seconds > 0))
        return 1;
    return std::min(kCounterCeiling - kClockLead, static_cast<std::uint64_t>(seconds * 1000.0));
}

std::uint64_t counterLimit(std::uint64_t highestSeen)
{
    const std::uint64_t from = highestSeen < kCounterCeiling ? std::max(wallStamp(), highestSeen) : wallStamp();
    return std::min(kCounterCeiling - 1, from + kClockLead);
}

std::uint64_t nextStamp(std::uint64_t highestSeen)
{
    // A counter past every possible time is not followed.
    if (highestSeen >= kCounterCeiling - 1)
        return wallStamp();
    return std::max(wallStamp(), highestSeen + 1);
}

StampShift currentShift(StampShift shift, std::uint64_t highest, std::uint64_t highestOwn)
{
    const double wallSeconds = Scheduler::main().wallNow().unixSeconds();
    const Scheduler::BootTime boot = Scheduler::main().sinceBoot();
    const std::uint64_t wall = wallStamp();
    constexpr double kSetMilliseconds = 60.0 * 1000;
    // Judged afresh every hour, so that the two clocks' slow drift never adds up to a setting.
    constexpr double kJudgedForSeconds = 3600;
    const bool known = shift.wallAt > 0 && shift.boot == boot.boot;
    const double jump = known ? ((wallSeconds - shift.wallAt) - (boot.seconds - shift.bootAt)) * 1000.0 : 0;
    const bool set = std::abs(jump) >= kSetMilliseconds;
    const bool stamped = highest > 0 && highest < kCounterCeiling;
    if (set && shift.by) {
        const double by = double(shift.by) - jump;
        if (by > double(kClockLead)) {
            shift.by = std::uint64_t(by);
            if (shift.stepAtMost)
                shift.stepAtMost = std::uint64_t(std::max(1.0, double(shift.stepAtMost) + jump));
        } else
            // Set ahead past the stamps: those made so far keep the distance they ran.
            shift = StampShift{0, 0, 0, 0, {}, highest, shift.by, 0};
    } else if (set && jump > 0 && stamped) {
        // Set ahead: the stamps made so far ran that much less ahead of it than those to come.
        if (shift.earlierTo == highest && shift.earlierLess)
            shift.earlierLess += std::uint64_t(jump);
        else if (shift.earlierTo != highest || !shift.earlierBy)
            shift = StampShift{0, 0, 0, 0, {}, highest, 0, std::uint64_t(jump)};
    } else if (set && jump < 0) {
        // Set back with no shift running: the stamps it ran ahead with may not be held here (its
        // settings put back or lost while stopped), and may come back. Those made before an earlier
        // setting back may have been made since it as well: the last one alone is told.
        shift.backTo = wall + std::uint64_t(-jump);
        shift.backBy = std::uint64_t(-jump);
    }
    // A setting ahead ends it (what is stamped next runs ahead by that setting's own distance); so
    // does a clock that reads past the stamps made before it.
    if ((set && jump > 0) || !shift.backBy || shift.backTo <= wall)
        shift.backTo = shift.backBy = 0;
    if (!known || set || boot.seconds - shift.bootAt >= kJudgedForSeconds || boot.seconds < shift.bootAt) {
        shift.wallAt = wallSeconds;
        shift.bootAt = boot.seconds;
        shift.boot = boot.boot;
    }
    if (!shift.by && stamped && highest > wall + kClockLead) {
        // As far ahead as the newest held, or as far as the clock was just set back where that is
        // more (the newest may have been made a while before, or lost and come back since).
        const std::uint64_t stepped = aheadBy(shift, highest);
        shift.by = std::max(stepped, highest - wall);
        shift.from = highest;
        // The newest came from a device whose clock ran further ahead: this device's own ran only
        // as far ahead as its clock did, which the setting back tells, or its own newest.
        if (stepped && stepped < shift.by) {
            // Set back by less than they lead: what was stamped at the clock then ran that far ahead
            // of it; what was stamped past another device's stamp, no later than now.
            shift.stepTo = highest;
            shift.stepLess = shift.by - stepped;
            shift.stepAtMost = wall;
        } else if (!stepped && highestOwn < highest) {
            const std::uint64_t own = highestOwn > wall ? highestOwn - wall : 0;
            if (own < shift.by) {
                shift.earlierTo = highest;
                shift.earlierBy = 0;
                shift.earlierLess = shift.by - own;
            }
        }
    }
    return shift;
}

std::uint64_t aheadBy(const StampShift& shift, std::uint64_t stamp)
{
    if (shift.by)
        return shift.by;
    // Made before the clock was set back, a stamp leads what it read then by less than a day.
    return shift.backBy && stamp <= shift.backTo + kClockLead ? shift.backBy : 0;
}

std::uint64_t clockBeforeSetBack(const StampShift& shift)
{
    return wallStamp() + std::max(shift.by, shift.backBy);
}

StampShift heldShift(const StampShift& shift)
{
    StampShift held;
    held.wallAt = shift.wallAt;
    held.bootAt = shift.bootAt;
    held.boot = shift.boot;
    return held;
}

StampHold stampHold(std::uint64_t highest, std::uint64_t wall, const StampShift& shift)
{
    StampHold hold;
    hold.limit = wall + kClockLead;
    if (shift.by) {
        hold.ownFrom = std::min(hold.limit, shift.from);
        hold.back = shift.by;
    } else {
        // Nothing stamped since the clock was set right: the newest comes back to now.
        hold.ownFrom = hold.limit;
        hold.back = highest > wall ? highest - wall : 0;
    }
    hold.earlierTo = shift.earlierTo;
    hold.earlierBack = shift.earlierLess ? (hold.back > shift.earlierLess ? hold.back - shift.earlierLess : 0) : shift.earlierBy;
    if (shift.by && shift.stepTo && shift.stepLess < hold.back) {
        hold.stepTo = shift.stepTo;
        hold.stepBack = hold.back - shift.stepLess;
        hold.stepAtMost = shift.stepAtMost;
    }
    hold.atMost = wall;
    return hold;
}

std::uint64_t heldProfileRevision(std::uint64_t was, std::uint64_t held, std::uint64_t newestHeld)
{
    // The profile's counter tells the newest stamp issued or taken in, which may be another
    // device's: once held, it is the newest of those held, not an own stamp moved back by the
    // distance this device's clock ran.
    return held != was && newestHeld ? std::min(held, newestHeld) : held;
}

bool holdRevisions(PortableSettingsProfile& profile, const StampHold& hold, const QString& deviceID)
{
    bool moved = false;
    const auto apply = [&](std::uint64_t& counter, const QString& by) {
        const std::uint64_t to = hold.held(counter, by == deviceID);
        moved |= to != counter;
        counter = to;
    };
    std::uint64_t newest = 0;
    for (auto& [key, field] : profile.fieldRevisions) {
        apply(field.counter, field.deviceID);
        newest = std::max(newest, field.counter);
    }
    for (auto& [key, item] : profile.itemRevisions) {
        apply(item.counter, item.deviceID);
        newest = std::max(newest, item.counter);
    }
    const std::uint64_t revision = profile.revision;
    apply(profile.revision, deviceID);
    profile.revision = heldProfileRevision(revision, profile.revision, newest);
    moved |= profile.revision != revision;
    return moved;
}

std::uint64_t highestCounter(const PortableSettingsProfile& profile)
{
    std::uint64_t highest = profile.revision;
    for (const auto& [key, field] : profile.fieldRevisions)
        highest = std::max(highest, field.counter);
    for (const auto& [key, item] : profile.itemRevisions)
        highest = std::max(highest, item.counter);
    return highest;
}

void recordListItemRevisions(ItemRevisions& revisions, const QString& listName, const std::vector<QString>& previous,
                             const std::vector<QString>& current, std::uint64_t counter, const QString& deviceID)
{
    const std::set<QString> before(previous.begin(), previous.end());
    const std::set<QString> after(current.begin(), current.end());
    auto stamp = [&](const QString& member, bool removed) {
        revisions.insert_or_assign(PortableSettingsProfile::listItemKey(listName, member),
                                   PortableSettingsProfile::ItemRevision{counter, deviceID, removed});
    };
    for (const auto& member : before)
        if (!after.contains(member))
            stamp(member, true);
    for (const auto& member : after)
        if (!before.contains(member))
            stamp(member, false);
}

void recordAppRuleItemRevisions(ItemRevisions& revisions, const std::map<QString, AppConfig>& previous,
                                const std::map<QString, AppConfig>& current, std::uint64_t counter, const QString& deviceID)
{
    auto stamp = [&](const QString& id, bool removed) {
        revisions.insert_or_assign(PortableSettingsProfile::appRuleItemKey(id), PortableSettingsProfile::ItemRevision{counter, deviceID, removed});
    };
    auto a = previous.begin();
    auto b = current.begin();
    while (a != previous.end() || b != current.end()) {
        if (b == current.end() || (a != previous.end() && a->first < b->first)) {
            stamp(a->first, true);
            ++a;
        } else if (a == previous.end() || b->first < a->first) {
            stamp(b->first, false);
            ++b;
        } else {
            if (!(a->second == b->second))
                stamp(b->first, false);
            ++a;
            ++b;
        }
    }
}

void recordContentItemRevisions(ItemRevisions& revisions, const PortableSettingsProfile& previous, const PortableSettingsProfile& current,
                                std::uint64_t counter, const QString& deviceID)
{
    for (const char* name : {PortableSettingsProfile::kWhitelist, PortableSettingsProfile::kBlacklist, PortableSettingsProfile::kInstantTaskApps}) {
        const QString listName = QLatin1String(name);
        recordListItemRevisions(revisions, listName, *previous.list(listName), *current.list(listName), counter, deviceID);
    }
    recordAppRuleItemRevisions(revisions, previous.appRules, current.appRules, counter, deviceID);
}

} // namespace orvo::portableRevisions
