#pragma once

#include <QDateTime>
#include <compare>

namespace orvo {

// A point in wall-clock time, kept as seconds since 2001-01-01 00:00:00 UTC: the form every stored
// document uses, so values round-trip through JSON without loss.
class Date {
public:
    static constexpr double kUnixSecondsAtReferenceDate = 978307200.0;

    constexpr Date() = default;
    static constexpr Date fromSecondsSinceReferenceDate(double s) { Date d; d.seconds_ = s; return d; }
    static constexpr Date fromUnixSeconds(double s) { return fromSecondsSinceReferenceDate(s - kUnixSecondsAtReferenceDate); }
    static Date fromQDateTime(const QDateTime& dt) { return fromUnixSeconds(double(dt.toMSecsSinceEpoch()) / 1000.0); }
    static constexpr Date distantPast() { return fromSecondsSinceReferenceDate(-63114076800.0); }

    constexpr double secondsSinceReferenceDate() const { return seconds_; }
    constexpr double unixSeconds() const { return seconds_ + kUnixSecondsAtReferenceDate; }
    QDateTime toQDateTime() const { return QDateTime::fromMSecsSinceEpoch(qint64(unixSeconds() * 1000.0), Qt::UTC); }

    constexpr Date addingSeconds(double s) const { return fromSecondsSinceReferenceDate(seconds_ + s); }
    constexpr double secondsSince(Date other) const { return seconds_ - other.seconds_; }

    constexpr auto operator<=>(const Date&) const = default;

private:
    double seconds_ = 0.0;
};

} // namespace orvo
