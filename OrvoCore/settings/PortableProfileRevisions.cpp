/*
 * Makes, bounds and moves revision counters, and records which list members and rules differ
 * between two versions of a profile. stampsOf() flattens a profile into the list restampAhead()
 * scans, and the Restamp that comes back is only a plan: nothing moves until it is applied.
 * dateReadBackAhead() and the recorders, by contrast, change the profile or map handed to them. No
 * state is kept between calls; apart from the clock wallStamp() reads, everything comes in as
 * arguments.
 */
#include "settings/PortableProfileRevisions.h"

#include "platform/Scheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace orvo::portableRevisions {

std::uint64_t wallStamp()
{
    const double seconds = Scheduler::main().wallNow().unixSeconds();
    // Negated so that a NaN ends here too, along with a clock at or before the epoch.
    if (!(seconds > 0))
        return 1;
    // Staying kClockLead short of the ceiling lets the lead be added to a clock stamp without
    // passing it.
    return std::min(kCounterCeiling - kClockLead, static_cast<std::uint64_t>(seconds * 1000.0));
}

std::uint64_t counterLimit(std::uint64_t clock, std::uint64_t highestSeen)
{
    // A highest stamp at or past the ceiling is ignored rather than raising the limit. With clock
    // 1,000,000 and highestSeen 4,000,000 the limit is 4,000,000 + 86,400,000 = 90,400,000.
    const std::uint64_t from = highestSeen < kCounterCeiling ? std::max(clock, highestSeen) : clock;
    return std::min(kCounterCeiling - 1, from + kClockLead);
}

Stamped stampsOf(const PortableSettingsProfile& profile, const QString& deviceID)
{
    // The revision is credited to the `deviceID` argument; the profile's own deviceID field is not
    // read.
    Stamped held{{profile.revision, deviceID}};
    for (const auto& [key, field] : profile.fieldRevisions)
        held.emplace_back(field.counter, field.deviceID);
    for (const auto& [key, item] : profile.itemRevisions)
        held.emplace_back(item.counter, item.deviceID);
    return held;
}

Restamp restampAhead(const Stamped& held, std::uint64_t clock, const QString& deviceID, std::uint64_t seen)
{
    Restamp restamp;
    restamp.deviceID = deviceID;
    const std::uint64_t limit = clock + kClockTolerance;
    // A set, so stamps sharing one counter move as one and are visited from the lowest up.
    std::set<std::uint64_t> ahead;
    for (const auto& [counter, by] : held)
        if (by == deviceID && counter > limit && counter < kCounterCeiling)
            ahead.insert(counter);
    if (ahead.empty())
        return restamp;
    std::uint64_t from = seen < kCounterCeiling ? std::max(clock, seen + 1) : clock;
    // Own stamps about to move must not push the starting point up, so they are left out. With
    // clock 10,000, an own stamp 20,000 and another device's 10,500, `from` becomes 10,501 and
    // 20,000 maps to 10,501.
    for (const auto& [counter, by] : held)
        if (counter < kCounterCeiling && !(by == deviceID && ahead.contains(counter)))
            from = std::max(from, counter + 1);
    // Only ever moved back: what lies below where it would go stays.
    for (const std::uint64_t counter : ahead) {
        if (from < counter)
            restamp.to.emplace(counter, from++);
        else
            from = counter + 1;
    }
    return restamp;
}

bool dateReadBackAhead(PortableSettingsProfile& profile, std::uint64_t clock, const QString& deviceID,
                       const std::function<std::optional<std::uint64_t>(const QString& key)>& heldFor)
{
    const std::uint64_t limit = clock + kClockTolerance;
    const auto date = [&](std::uint64_t& counter, const QString& key) {
        if (counter <= limit || counter >= kCounterCeiling)
            return false;
        const auto held = heldFor(key);
        // With 5,000 held, a counter of 90,000 becomes 4,999, so the held edit wins; one at or
        // below the held value stays. The test for 1 or less keeps the subtraction from reaching 0
        // or wrapping.
        const std::uint64_t dated = !held || *held <= 1 ? 1 : counter > *held ? *held - 1 : counter;
        return std::exchange(counter, dated) != dated;
    };
    bool moved = false;
    // `|=` does not short-circuit, so each revision is still dated after one has moved.
    for (auto& [key, revision] : profile.fieldRevisions)
        if (revision.deviceID == deviceID)
            moved |= date(revision.counter, QStringLiteral("field:") + key);
    for (auto& [key, revision] : profile.itemRevisions)
        if (revision.deviceID == deviceID)
            moved |= date(revision.counter, QStringLiteral("item:") + key);
    // Its revision, the newest stamp its writer issued or took in, whoever merged it last.
    moved |= date(profile.revision, QStringLiteral("revision"));
    return moved;
}

std::uint64_t highestCounter(const PortableSettingsProfile& profile)
{
    // Counters at or past the ceiling are not filtered out here.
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
    // As sets, the lists lose order and duplicates, so reordering a list records nothing.
    const std::set<QString> before(previous.begin(), previous.end());
    const std::set<QString> after(current.begin(), current.end());
    auto stamp = [&](const QString& member, bool removed) {
        // Replaces an earlier revision of the member, so adding a removed one again turns its
        // tombstone live.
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
    // Walks both maps in step, relying on their shared key order. From {a, b} to {b, c}, `a` gets
    // a tombstone, `b` a live revision only if its rule differs, and `c` a live one.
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
        // list() returns null for an unknown name, so these dereferences depend on the three
        // constants above.
        recordListItemRevisions(revisions, listName, *previous.list(listName), *current.list(listName), counter, deviceID);
    }
    recordAppRuleItemRevisions(revisions, previous.appRules, current.appRules, counter, deviceID);
}

} // namespace orvo::portableRevisions
