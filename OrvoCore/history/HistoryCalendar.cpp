/*
 * Finds the start of local days and shifts dates by calendar days through Qt's time-zone rules.
 * Both methods first turn the date into checked whole milliseconds, and give no value when that or
 * a Qt step fails.
 */
#include "history/HistoryCalendar.h"

#include <QDateTime>

#include <cmath>

namespace orvo {

namespace {

// Far beyond any real timestamp, well inside what QDateTime and 64-bit milliseconds hold.
constexpr double kMaxAbsoluteMilliseconds = 8.64e15;

std::optional<qint64> wholeMilliseconds(Date date)
{
    // Floor, not truncation, keeps a time before 1970 on its own side of midnight: -0.0005 s gives
    // -0.5 and then -1 ms, not 0.
    const double ms = std::floor(date.unixSeconds() * 1000.0);
    // NaN and infinity must stop here too, as converting them to qint64 is undefined.
    if (!std::isfinite(ms) || std::fabs(ms) > kMaxAbsoluteMilliseconds)
        return std::nullopt;
    return qint64(ms);
}

} // namespace

std::optional<Date> HistoryCalendar::startOfDay(Date date) const
{
    const auto ms = wholeMilliseconds(date);
    if (!ms)
        return std::nullopt;
    const QDateTime local = timeZone ? QDateTime::fromMSecsSinceEpoch(*ms, *timeZone) : QDateTime::fromMSecsSinceEpoch(*ms, Qt::LocalTime);
    if (!local.isValid())
        return std::nullopt;
    // Where a clock change skips midnight, Qt gives the first time that exists on that day.
    const QDateTime start = timeZone ? local.date().startOfDay(*timeZone) : local.date().startOfDay(Qt::LocalTime);
    if (!start.isValid())
        return std::nullopt;
    return Date::fromUnixSeconds(double(start.toMSecsSinceEpoch()) / 1000.0);
}

std::optional<Date> HistoryCalendar::addingDays(Date date, int days) const
{
    const auto ms = wholeMilliseconds(date);
    if (!ms)
        return std::nullopt;
    const QDateTime local = timeZone ? QDateTime::fromMSecsSinceEpoch(*ms, *timeZone) : QDateTime::fromMSecsSinceEpoch(*ms, Qt::LocalTime);
    if (!local.isValid())
        return std::nullopt;
    const QDateTime moved = local.addDays(days);
    if (!moved.isValid())
        return std::nullopt;
    // Move the original date by the calendar's offset, so its fraction of a millisecond survives.
    return date.addingSeconds(double(moved.toMSecsSinceEpoch() - *ms) / 1000.0);
}

} // namespace orvo
