#pragma once

#include "platform/Date.h"

#include <QTimeZone>

#include <optional>

namespace orvo {

// The calendar the history's day and week rules follow: local days in one time zone. Without a
// zone it is the system's local time, which honours TZ as the C library does.
struct HistoryCalendar {
    std::optional<QTimeZone> timeZone;

    // The user's current calendar.
    static HistoryCalendar current() { return {}; }

    // The first moment of the local day that holds the date; absent when the date is out of range.
    std::optional<Date> startOfDay(Date date) const;
    // The same local time of day the given number of calendar days away (a day across a
    // daylight-saving change is 23 or 25 hours long); absent when that date cannot be formed.
    std::optional<Date> addingDays(Date date, int days) const;
};

} // namespace orvo
