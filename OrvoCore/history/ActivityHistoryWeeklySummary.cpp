/*
 * Sorts a list of events by summary metric once, at construction, and answers counts and lists
 * from that stored result. It also works out whether the list reaches back over the whole week.
 */
#include "history/ActivityHistoryWeeklySummary.h"

#include <algorithm>

namespace orvo {

ActivityHistoryWeeklySummary::ActivityHistoryWeeklySummary(const std::vector<ActivityHistoryEvent>& events, Date now,
                                                           std::int64_t retentionLimit, const HistoryCalendar& calendar)
{
    for (auto metric : allCases<ActivityHistorySummaryMetric>())
        eventsByMetric_[metric] = matchingEvents(metric, events, now, calendar);
    automaticallyHandled_ = count(ActivityHistorySummaryMetric::automaticallyHandled);
    protectedDecisions_ = count(ActivityHistorySummaryMetric::protectedDecisions);
    needsAttention_ = count(ActivityHistorySummaryMetric::needsAttention);

    // A store below its limit has dropped nothing; a full one may have dropped days of the week.
    if (std::int64_t(events.size()) < retentionLimit) {
        isCoverageComplete_ = true;
    } else if (events.empty()) {
        // Reached only with a limit of zero or less, where an empty list says nothing about the
        // week.
        isCoverageComplete_ = false;
    } else {
        const auto earliest = std::min_element(events.begin(), events.end(),
                                               [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
        // With 1000 events at a limit of 1000, an oldest event nine days old means the week is
        // covered; one three days old means it may not be.
        isCoverageComplete_ = earliest->timestamp <= weeklyWindowStart(now, calendar);
    }
}

std::int64_t ActivityHistoryWeeklySummary::count(ActivityHistorySummaryMetric metric) const
{
    const auto it = eventsByMetric_.find(metric);
    return it == eventsByMetric_.end() ? 0 : std::int64_t(it->second.size());
}

const std::vector<ActivityHistoryEvent>& ActivityHistoryWeeklySummary::events(ActivityHistorySummaryMetric metric) const
{
    // Static, so that the returned reference stays valid after the call.
    static const std::vector<ActivityHistoryEvent> none;
    const auto it = eventsByMetric_.find(metric);
    return it == eventsByMetric_.end() ? none : it->second;
}

} // namespace orvo
