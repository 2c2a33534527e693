#pragma once

#include "history/HistoryCalendar.h"
#include "platform/Date.h"
#include "vocabulary/ActivityHistoryEvent.h"

#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

namespace orvo {

// The day groups of the history list: the current local day, the one before, the six before that
// (with anything dated after today), and the rest.
enum class ActivityHistoryDayGroup { today = 0, yesterday = 1, thisWeek = 2, earlier = 3 };

QString titleKey(ActivityHistoryDayGroup group);

// Local calendar days, so a day across a daylight-saving change is 23 or 25 hours long.
ActivityHistoryDayGroup historyDayGroup(Date timestamp, Date now, const HistoryCalendar& calendar);

struct ActivityHistoryDaySection {
    ActivityHistoryDayGroup group;
    std::vector<const ActivityHistoryEvent*> events; // in the order given
};

// The events grouped in one pass, groups in display order, empty groups left out.
std::vector<ActivityHistoryDaySection> historyDaySections(const std::vector<ActivityHistoryEvent>& events, Date now,
                                                          const HistoryCalendar& calendar);

// A row's time in the locale's words: the time of day for today, with month and day for this
// year, with the year before that.
QString historyTimeLabel(Date timestamp, Date now, const QLocale& locale, const HistoryCalendar& calendar);

// The symbol and colour name of a section; the symbol names the view's icon.
QString historySymbolName(ActivityHistoryDisplaySection section);
QString historyTint(ActivityHistoryDisplaySection section);

// The expanded row's detail lines, already in the current language; "" for a line not shown.
QString historyWhyText(const ActivityHistoryEvent& event);
QString historyMethodText(const ActivityHistoryEvent& event);
QString historyTriggeredByText(const ActivityHistoryEvent& event);

} // namespace orvo
