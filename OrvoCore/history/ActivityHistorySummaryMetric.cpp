/*
 * Picks out of a list of history events those that count for one weekly metric. The list is first
 * cut to the last seven days. Two metrics then judge each event by its own fields, one of them
 * also dropping repeats. The third first indexes the successes and failed normal quits of the
 * window, so that a failure already resolved or told by another event can be left out. Results are
 * copies in the order of the input.
 */
#include "history/ActivityHistorySummaryMetric.h"

#include "platform/StringTables.h"
#include "platform/Hashing.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <unordered_set>

namespace orvo {

namespace {

using Event = ActivityHistoryEvent;

// Two events without attempt identifiers belong to the same quit within this many seconds.
constexpr double kSameQuitWindow = 10.0;

bool isAutomaticSource(const Event& e) { return e.source == Event::Source::autoQuit || e.source == Event::Source::instantTask; }

bool isAutomaticSuccess(const Event& e)
{
    return e.category == Event::Category::quit && e.outcome == Event::Outcome::success && isAutomaticSource(e)
        && (e.action == Event::Action::quitSucceeded || e.action == Event::Action::forceQuitSucceeded);
}

bool isProtectedDecision(const Event& e)
{
    if (e.outcome != Event::Outcome::blocked)
        return false;
    switch (e.category) {
    case Event::Category::quit:
    case Event::Category::protection: return true;
    // A skip caused by the backoff after repeated failures is no protection; needingAttention
    // picks up such deferrals instead.
    case Event::Category::skipped: return e.reasonCode != Event::ReasonCode::repeatedQuitFailuresBackoff;
    default: return false;
    }
}

// One protected application and reason, so the same protection counts once.
struct ProtectionIdentity {
    std::optional<QString> bundleId;
    std::optional<QString> appName;
    Event::ReasonCode reasonCode;
    // An absent identifier or name equals only another absent one, so the same application
    // recorded with and without a bundle identifier counts twice.
    bool operator==(const ProtectionIdentity&) const = default;
};

struct ProtectionIdentityHash {
    std::size_t operator()(const ProtectionIdentity& p) const
    {
        // Covers the same three fields as the equality above. A field added to the hash but not to
        // the equality would let equal identities hash differently and be counted twice.
        return hashOptional(hashOptional(qHash(int(p.reasonCode)), p.bundleId), p.appName);
    }
};

// The events of one kind, indexed so that "does any of them belong to the same quit as E" is a
// lookup: by attempt identifier, or by application and time for events without one.
class SameQuitIndex {
public:
    void add(const Event& e)
    {
        // An event with an attempt identifier is indexed by that alone, so one without an
        // identifier does not match it, however close in time.
        if (e.quitAttemptID) {
            attempts_.insert(*e.quitAttemptID);
            return;
        }
        const double t = e.timestamp.secondsSinceReferenceDate();
        if (e.bundleId)
            byBundle_[*e.bundleId].push_back(t);
        if (e.appName)
            byName_[*e.appName].push_back(t);
    }

    // Must run after the last add and before the first lookup, because hasTimeNear does a binary
    // search and needs ascending times. Attempt identifiers need no such step.
    void finish()
    {
        for (auto& times : byBundle_)
            std::sort(times.begin(), times.end());
        for (auto& times : byName_)
            std::sort(times.begin(), times.end());
    }

    bool containsSameQuitAs(const Event& e) const
    {
        if (e.quitAttemptID)
            return attempts_.contains(*e.quitAttemptID);
        const double t = e.timestamp.secondsSinceReferenceDate();
        // Same application: equal bundle identifiers, or failing that equal names.
        return (e.bundleId && hasTimeNear(byBundle_, *e.bundleId, t)) || (e.appName && hasTimeNear(byName_, *e.appName, t));
    }

private:
    static bool hasTimeNear(const QHash<QString, std::vector<double>>& index, const QString& key, double t)
    {
        const auto it = index.constFind(key);
        if (it == index.constEnd())
            return false;
        // The differences themselves decide, so both ends of the window are inclusive exactly.
        const auto& times = *it;
        // Skips the times more than the window before t; the first one left decides, since later
        // ones are only further ahead. With t = 100 and times 85, 92, 115 it stops at 92, a match;
        // with 85 and 115 it stops at 115, which is 15 seconds ahead and no match.
        const auto first = std::partition_point(times.begin(), times.end(), [t](double a) { return t - a > kSameQuitWindow; });
        return first != times.end() && *first - t <= kSameQuitWindow;
    }

    QSet<QUuid> attempts_;
    QHash<QString, std::vector<double>> byBundle_;
    QHash<QString, std::vector<double>> byName_;
};

std::vector<Event> needingAttention(const std::vector<const Event*>& recent)
{
    // Both indexes are filled from the whole window before a failure is judged: in a newest-first
    // list the success that resolves a failure comes before it.
    SameQuitIndex automaticSuccesses;
    SameQuitIndex normalQuitFailures;
    for (const Event* e : recent) {
        if (isAutomaticSuccess(*e))
            automaticSuccesses.add(*e);
        if (e->action == Event::Action::quitFailed && e->outcome == Event::Outcome::failed)
            normalQuitFailures.add(*e);
    }
    automaticSuccesses.finish();
    normalQuitFailures.finish();

    std::vector<Event> out;
    for (const Event* e : recent) {
        if (!isAutomaticSource(*e))
            continue;
        // Apart from failed quits, only the deferral after repeated failures counts, and it is
        // kept without looking for a success nearby.
        if (!(e->category == Event::Category::quit && e->outcome == Event::Outcome::failed)) {
            if (e->category == Event::Category::skipped && e->action == Event::Action::autoQuitDeferred
                && e->reasonCode == Event::ReasonCode::repeatedQuitFailuresBackoff)
                out.push_back(*e);
            continue;
        }
        // A failed force quit is told by the failed normal quit of the same attempt already.
        if (e->action == Event::Action::forceQuitFailed && normalQuitFailures.containsSameQuitAs(*e))
            continue;
        // Without attempt identifiers, a failure at second 100 is dropped if the same application
        // has an automatic success at 104, but kept if the only one is at 111.
        if (automaticSuccesses.containsSameQuitAs(*e))
            continue;
        out.push_back(*e);
    }
    return out;
}

} // namespace

QString localizationKey(ActivityHistorySummaryMetric value)
{
    switch (value) {
    case ActivityHistorySummaryMetric::automaticallyHandled: return QStringLiteral("Automatically Handled");
    case ActivityHistorySummaryMetric::protectedDecisions: return QStringLiteral("Protected Decisions");
    case ActivityHistorySummaryMetric::needsAttention: return QStringLiteral("Needs Attention");
    }
    return {};
}

QString displayName(ActivityHistorySummaryMetric value) { return localizedString(localizationKey(value)); }

Date weeklyWindowStart(Date now, const HistoryCalendar& calendar) { return calendar.addingDays(now, -7).value_or(now); }

std::vector<Event> matchingEvents(ActivityHistorySummaryMetric metric, const std::vector<Event>& events, Date now,
                                  const HistoryCalendar& calendar)
{
    const Date windowStart = weeklyWindowStart(now, calendar);
    // Pointers into the caller's list avoid copying events that do not count; they are used only
    // within this call.
    std::vector<const Event*> recent;
    recent.reserve(events.size());
    for (const Event& e : events)
        if (e.timestamp >= windowStart)
            recent.push_back(&e);

    std::vector<Event> out;
    switch (metric) {
    case ActivityHistorySummaryMetric::automaticallyHandled:
        for (const Event* e : recent)
            if (isAutomaticSuccess(*e))
                out.push_back(*e);
        break;
    case ActivityHistorySummaryMetric::protectedDecisions: {
        // The first event of each identity is kept, which is the newest when the list is sorted
        // newest first.
        std::unordered_set<ProtectionIdentity, ProtectionIdentityHash> seen;
        for (const Event* e : recent)
            if (isProtectedDecision(*e) && seen.insert({e->bundleId, e->appName, e->reasonCode}).second)
                out.push_back(*e);
        break;
    }
    case ActivityHistorySummaryMetric::needsAttention:
        out = needingAttention(recent);
        break;
    }
    return out;
}

} // namespace orvo
