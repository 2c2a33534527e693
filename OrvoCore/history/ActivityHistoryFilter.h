#pragma once

#include "vocabulary/ActivityHistoryEvent.h"
#include "history/ActivityHistorySummaryMetric.h"
#include "history/ActivityHistoryTimeRange.h"

#include <QString>

#include <optional>
#include <utility>

namespace orvo {

// What the history view shows: text found in the application's name or bundle identifier (empty
// or white space: any), optional category, section, outcome and weekly metric, and a time range.
struct ActivityHistoryFilter {
    QString appQuery;
    std::optional<ActivityHistoryEvent::Category> category;
    std::optional<ActivityHistoryDisplaySection> displaySection;
    std::optional<ActivityHistoryEvent::Outcome> outcome;
    std::optional<ActivityHistorySummaryMetric> summaryMetric;
    ActivityHistoryTimeRange timeRange;

    ActivityHistoryFilter(QString appQuery, ActivityHistoryTimeRange timeRange)
        : appQuery(std::move(appQuery)), timeRange(timeRange) {}
    ActivityHistoryFilter(QString appQuery, std::optional<ActivityHistoryEvent::Category> category,
                          std::optional<ActivityHistoryDisplaySection> displaySection,
                          std::optional<ActivityHistoryEvent::Outcome> outcome,
                          std::optional<ActivityHistorySummaryMetric> summaryMetric, ActivityHistoryTimeRange timeRange)
        : appQuery(std::move(appQuery)), category(category), displaySection(displaySection), outcome(outcome),
          summaryMetric(summaryMetric), timeRange(timeRange) {}

    bool operator==(const ActivityHistoryFilter&) const = default;
};

} // namespace orvo
