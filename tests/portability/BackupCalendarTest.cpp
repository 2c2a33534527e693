/*
 * Checks how a backup calendar turns one instant into week, day and month keys and into the
 * three-part stamp used in file names. Instants are built in UTC, while each calendar brings its
 * own zone, first weekday and minimum length of the year's first week, so one instant can fall
 * under different keys.
 */
#include "portability/BackupCalendar.h"

#include <gtest/gtest.h>

using namespace orvo;

namespace {

Date utc(int y, int m, int d, int hh = 12, int mm = 0, int ss = 0, int ms = 0)
{
    return Date::fromQDateTime(QDateTime(QDate(y, m, d), QTime(hh, mm, ss, ms), QTimeZone::utc()));
}

// Four minimum days with a Monday start is the ISO 8601 week; one minimum day makes the week
// holding 1 January week 1.
const BackupCalendar iso{QTimeZone::utc(), Qt::Monday, 4};
const BackupCalendar us{QTimeZone::utc(), Qt::Sunday, 1};

} // namespace

TEST(BackupCalendar, WeekKeysFollowFirstWeekdayAndMinimumDays)
{
    struct Case {
        Date date;
        const char* isoKey;
        const char* usKey;
    };
    // Sunday 3 January 2021 shows both rules: the ISO week began on 28 December and is still
    // 2020-53, while the Sunday calendar ended week 1 on Saturday the 2nd and starts week 2.
    const std::vector<Case> cases{
        {utc(2023, 1, 1), "2022-52", "2023-1"},   // a Sunday
        {utc(2023, 1, 2), "2023-1", "2023-1"},
        {utc(2024, 12, 30), "2025-1", "2025-1"},  // Monday in the week of 1 January
        {utc(2021, 1, 3), "2020-53", "2021-2"},
        {utc(2025, 6, 1), "2025-22", "2025-23"},  // Sunday
        {utc(2025, 5, 31), "2025-22", "2025-22"}, // Saturday
        {utc(2020, 12, 31), "2020-53", "2021-1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iso.weekKey(c.date), QLatin1String(c.isoKey)) << c.isoKey;
        EXPECT_EQ(us.weekKey(c.date), QLatin1String(c.usKey)) << c.usKey;
    }
}

TEST(BackupCalendar, DayAndMonthKeysAreLocal)
{
    const BackupCalendar plusTwo{QTimeZone(2 * 3600), Qt::Monday, 4};
    // At two hours ahead this is 01:30 on 1 July, so day and month both move on.
    const Date lateUtc = utc(2025, 6, 30, 23, 30);
    EXPECT_EQ(iso.dayKey(lateUtc), QStringLiteral("2025-06-30"));
    EXPECT_EQ(plusTwo.dayKey(lateUtc), QStringLiteral("2025-07-01"));
    EXPECT_EQ(iso.monthKey(lateUtc), QStringLiteral("2025-6"));
    EXPECT_EQ(plusTwo.monthKey(lateUtc), QStringLiteral("2025-7"));
    EXPECT_TRUE(iso.isSameDay(lateUtc, utc(2025, 6, 30, 0, 0)));
    EXPECT_FALSE(plusTwo.isSameDay(lateUtc, utc(2025, 6, 30, 0, 0)));
}

TEST(BackupCalendar, FileTimestampRoundTripsInLocalTime)
{
    const BackupCalendar plusTwo{QTimeZone(2 * 3600), Qt::Monday, 4};
    const Date date = utc(2025, 6, 3, 12, 5, 9, 123);
    EXPECT_EQ(plusTwo.fileTimestamp(date), QStringLiteral("20250603_140509_123"));
    EXPECT_EQ(plusTwo.parseFileTimestamp(QStringLiteral("20250603"), QStringLiteral("140509"), QStringLiteral("123")), date);
    // In turn: month 13, a seven-digit day, a letter in the time, and two-digit milliseconds.
    for (const auto& [day, time, ms] : std::vector<std::tuple<const char*, const char*, const char*>>{
             {"20251303", "140509", "123"}, {"2025063", "140509", "123"}, {"20250603", "1405x9", "123"}, {"20250603", "140509", "12"}})
        EXPECT_FALSE(plusTwo.parseFileTimestamp(QLatin1String(day), QLatin1String(time), QLatin1String(ms))) << day << time << ms;
}
