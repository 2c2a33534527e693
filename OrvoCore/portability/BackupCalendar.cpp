/*
 * Turns instants into local days, weeks and months, and into the timestamps of backup file names
 * and back. localDateTime is the one step from an instant to local time: the day, month and
 * timestamp texts format its result, and weekKey passes it through weekOfYear. Week numbers rest
 * on firstDayOfWeekOne, with the first weekday and minimum days that current() takes from the
 * system.
 */
#include "portability/BackupCalendar.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <langinfo.h>
#include <locale.h>

namespace orvo {

namespace {

// The locale's minimum number of days of a year in its first week, from the C library's time
// locale (the same environment Qt takes the system locale from).
std::optional<int> localeMinimumDaysInFirstWeek()
{
    locale_t locale = ::newlocale(LC_TIME_MASK, "", locale_t(nullptr));
    if (!locale)
        return std::nullopt;
    const char* value = ::nl_langinfo_l(_NL_TIME_WEEK_1STWEEK, locale);
    std::optional<int> days;
    // The answer is the byte itself, not a digit character, and is copied before freelocale
    // because the string belongs to the locale. A value outside 1 to 7 counts as unknown.
    if (value && value[0] >= 1 && value[0] <= 7)
        days = int(value[0]);
    ::freelocale(locale);
    return days;
}

// The first day of week 1 of the given year.
QDate firstDayOfWeekOne(int year, Qt::DayOfWeek firstDay, int minimumDays)
{
    const QDate januaryFirst(year, 1, 1);
    // Days back to the last firstDay, 0 to 6. 1 January 2025 is a Wednesday (3): with Monday (1)
    // the offset is 2, the week starts on 30 December 2024 and has 5 days in 2025, enough for a
    // minimum of 4.
    const int offset = (januaryFirst.dayOfWeek() - int(firstDay) + 7) % 7;
    const QDate weekStart = januaryFirst.addDays(-offset);
    // The week that holds 1 January counts when enough of its days fall in the year.
    return 7 - offset >= minimumDays ? weekStart : weekStart.addDays(7);
}

} // namespace

BackupCalendar BackupCalendar::current()
{
    BackupCalendar calendar;
    calendar.timeZone = QTimeZone::systemTimeZone();
    calendar.firstDayOfWeek = QLocale::system().firstDayOfWeek();
    calendar.minimumDaysInFirstWeek = localeMinimumDaysInFirstWeek().value_or(calendar.firstDayOfWeek == Qt::Monday ? 4 : 1);
    return calendar;
}

QDateTime BackupCalendar::localDateTime(Date date) const
{
    // Rounded down rather than cut towards zero, so times before 1970 also go to the earlier
    // millisecond: -0.5 becomes -1.
    const double ms = std::floor(date.unixSeconds() * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), timeZone);
}

BackupCalendar::WeekOfYear BackupCalendar::weekOfYear(const QDate& date) const
{
    if (!date.isValid())
        return {};
    const int minimumDays = std::clamp(minimumDaysInFirstWeek, 1, 7);
    const QDate weekStart = date.addDays(-((date.dayOfWeek() - int(firstDayOfWeek) + 7) % 7));
    // The following year comes first, as late December may lie in its week 1: with Monday and 4
    // days, 31 December 2024 gives 2025, week 1. Early January may fall back a year: 1 January
    // 2023 gives 2022, week 52.
    for (int year = date.year() + 1; year >= date.year() - 1; --year) {
        const QDate first = firstDayOfWeekOne(year, firstDayOfWeek, minimumDays);
        if (weekStart >= first)
            return {year, int(first.daysTo(weekStart) / 7) + 1};
    }
    return {};
}

QString BackupCalendar::dayKey(Date date) const { return localDate(date).toString(QStringLiteral("yyyy-MM-dd")); }

// The week is not padded, so as text "2025-10" sorts before "2025-9". An invalid date gives "0-0".
QString BackupCalendar::weekKey(Date date) const
{
    const WeekOfYear week = weekOfYear(localDate(date));
    return QString::number(week.weekBasedYear) + QLatin1Char('-') + QString::number(week.week);
}

QString BackupCalendar::monthKey(Date date) const
{
    const QDate day = localDate(date);
    return QString::number(day.isValid() ? day.year() : 0) + QLatin1Char('-') + QString::number(day.isValid() ? day.month() : 0);
}

QString BackupCalendar::fileTimestamp(Date date) const
{
    return localDateTime(date).toString(QStringLiteral("yyyyMMdd_HHmmss_zzz"));
}

std::optional<Date> BackupCalendar::parseFileTimestamp(const QString& day, const QString& time, const QString& milliseconds) const
{
    static const QRegularExpression digits8(QStringLiteral("^[0-9]{8}$"));
    static const QRegularExpression digits6(QStringLiteral("^[0-9]{6}$"));
    static const QRegularExpression digits3(QStringLiteral("^[0-9]{3}$"));
    if (!digits8.match(day).hasMatch() || !digits6.match(time).hasMatch() || !digits3.match(milliseconds).hasMatch())
        return std::nullopt;
    const QDate d = QDate::fromString(day, QStringLiteral("yyyyMMdd"));
    // The fixed digit counts checked above let both parts be joined and read by one format.
    const QTime t = QTime::fromString(time + milliseconds, QStringLiteral("HHmmsszzz"));
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    const QDateTime local(d, t, timeZone);
    if (!local.isValid())
        return std::nullopt;
    return Date::fromUnixSeconds(double(local.toMSecsSinceEpoch()) / 1000.0);
}

} // namespace orvo
