#pragma once

#include "vocabulary/ActivityHistoryEvent.h"
#include "history/ActivityHistorySummaryMetric.h"
#include "history/HistoryCalendar.h"

#include <cstdint>
#include <map>
#include <vector>

namespace orvo {

// The three weekly counts with the events behind each, and whether the history given reaches back
// over the whole seven days.
class ActivityHistoryWeeklySummary {
public:
    // retentionLimit: the greatest number of events the store keeps.
    ActivityHistoryWeeklySummary(const std::vector<ActivityHistoryEvent>& events, Date now, std::int64_t retentionLimit,
                                 const HistoryCalendar& calendar);

    std::int64_t automaticallyHandled() const { return automaticallyHandled_; }
    std::int64_t protectedDecisions() const { return protectedDecisions_; }
    std::int64_t needsAttention() const { return needsAttention_; }
    bool isCoverageComplete() const { return isCoverageComplete_; }
    const std::map<ActivityHistorySummaryMetric, std::vector<ActivityHistoryEvent>>& eventsByMetric() const { return eventsByMetric_; }

    std::int64_t count(ActivityHistorySummaryMetric metric) const;
    const std::vector<ActivityHistoryEvent>& events(ActivityHistorySummaryMetric metric) const;

    bool operator==(const ActivityHistoryWeeklySummary&) const = default;

private:
    std::int64_t automaticallyHandled_ = 0;
    std::int64_t protectedDecisions_ = 0;
    std::int64_t needsAttention_ = 0;
    bool isCoverageComplete_ = true;
    std::map<ActivityHistorySummaryMetric, std::vector<ActivityHistoryEvent>> eventsByMetric_;
};

} // namespace orvo
