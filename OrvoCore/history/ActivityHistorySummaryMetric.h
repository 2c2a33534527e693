#pragma once

#include "vocabulary/ActivityHistoryEvent.h"
#include "history/HistoryCalendar.h"

#include <QString>

#include <vector>

namespace orvo {

// The three counts of the weekly summary.
enum class ActivityHistorySummaryMetric {
    automaticallyHandled, // quits Orvo carried out on its own
    protectedDecisions,   // decisions held back by a protection or rule, once per app and reason
    needsAttention,       // automatic quits that failed and stayed unresolved
};

template <>
struct RawEnumTraits<ActivityHistorySummaryMetric> {
    using E = ActivityHistorySummaryMetric;
    static constexpr std::array<std::pair<E, std::string_view>, 3> cases{{
        {E::automaticallyHandled, "automaticallyHandled"},
        {E::protectedDecisions, "protectedDecisions"},
        {E::needsAttention, "needsAttention"},
    }};
};

QString localizationKey(ActivityHistorySummaryMetric value);
QString displayName(ActivityHistorySummaryMetric value);

// Seven calendar days before now at the same local time of day; now itself when the calendar
// cannot form that date.
Date weeklyWindowStart(Date now, const HistoryCalendar& calendar);

// The events of the last seven days (events dated after now included) that count for the metric,
// in the order given.
std::vector<ActivityHistoryEvent> matchingEvents(ActivityHistorySummaryMetric metric,
                                                 const std::vector<ActivityHistoryEvent>& events, Date now,
                                                 const HistoryCalendar& calendar);

} // namespace orvo
