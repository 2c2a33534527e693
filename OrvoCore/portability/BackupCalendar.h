#pragma once

#include "platform/Date.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace orvo {

// The user's calendar as the backups see it: local days, weeks by the locale's first weekday and
// minimum days in the first week, and months, all in one time zone.
struct BackupCalendar {
    QTimeZone timeZone = QTimeZone::utc();
    Qt::DayOfWeek firstDayOfWeek = Qt::Monday;
    int minimumDaysInFirstWeek = 4;

    // The user's current time zone and locale.
    static BackupCalendar current();

    struct WeekOfYear {
        int weekBasedYear = 0;
        int week = 0;
    };

    QDateTime localDateTime(Date date) const;
    QDate localDate(Date date) const { return localDateTime(date).date(); }
    bool isSameDay(Date a, Date b) const { return localDate(a) == localDate(b); }
    WeekOfYear weekOfYear(const QDate& date) const;

    // "yyyy-MM-dd"
    QString dayKey(Date date) const;
    // Week-based year and week, e.g. "2025-23".
    QString weekKey(Date date) const;
    // Year and month, e.g. "2025-6".
    QString monthKey(Date date) const;

    // "yyyyMMdd_HHmmss_SSS" in local time, as backup file names carry it.
    QString fileTimestamp(Date date) const;
    // The inverse of fileTimestamp, from its three "_"-separated parts; absent when they do not parse.
    std::optional<Date> parseFileTimestamp(const QString& day, const QString& time, const QString& milliseconds) const;
};

} // namespace orvo
