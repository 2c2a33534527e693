/*
 * Turns history events into what the list shows: day groups, time labels, symbol and tint names,
 * and the detail lines of an expanded row. Grouping first fixes the day boundaries from the
 * current time and the calendar, then places events against them in one pass. The detail lines are
 * looked up in the string tables at the moment of the call, so they follow the language then in
 * force. Apart from a few compiled regular expressions no state is kept between calls, and events
 * are read but not changed.
 */
#include "settingswindow/ActivityHistoryRows.h"

#include "platform/StringTables.h"
#include "settingswindow/ActivityHistoryText.h"

#include <QDateTime>
#include <QRegularExpression>

#include <array>
#include <cmath>

namespace orvo {

// Gives a fixed English key and does no lookup itself, unlike the detail-line functions further
// down. A value outside the enumerators gives an empty string.
QString titleKey(ActivityHistoryDayGroup group)
{
    switch (group) {
    case ActivityHistoryDayGroup::today:
        return QStringLiteral("Today");
    case ActivityHistoryDayGroup::yesterday:
        return QStringLiteral("Yesterday");
    case ActivityHistoryDayGroup::thisWeek:
        return QStringLiteral("This Week");
    case ActivityHistoryDayGroup::earlier:
        return QStringLiteral("Earlier");
    }
    return {};
}

namespace {

// The day starts that decide the groups, worked out once per list.
struct DayGroupBounds {
    // Each bound is empty when the calendar could not work it out; group() then skips the
    // comparison that needs it.
    std::optional<Date> today;
    std::optional<Date> yesterday;
    std::optional<Date> weekStart;

    DayGroupBounds(Date now, const HistoryCalendar& calendar)
        : today(calendar.startOfDay(now))
    {
        // Steps back one calendar day and takes the start of that day, rather than subtracting 24
        // hours, which could miss the right day when a clock change makes a day 23 or 25 hours
        // long.
        if (const auto dayBefore = calendar.addingDays(now, -1))
            yesterday = calendar.startOfDay(*dayBefore);
        // With now on 15 March this is the start of 8 March: 14 March is yesterday, 8 to 13 March
        // are this week, and 7 March is earlier.
        if (today)
            weekStart = calendar.addingDays(*today, -7);
    }

    // Today and yesterday are tested before the week because their timestamps also lie after
    // weekStart. A timestamp dated tomorrow equals neither day and passes the last comparison, so
    // it lands in this week.
    ActivityHistoryDayGroup group(Date timestamp, const HistoryCalendar& calendar) const
    {
        const auto day = calendar.startOfDay(timestamp);
        if (day && today && *day == *today)
            return ActivityHistoryDayGroup::today;
        if (day && yesterday && *day == *yesterday)
            return ActivityHistoryDayGroup::yesterday;
        // Without a week bound there is nothing to compare with, so the event goes to the last
        // group.
        if (!weekStart)
            return ActivityHistoryDayGroup::earlier;
        return timestamp >= *weekStart ? ActivityHistoryDayGroup::thisWeek : ActivityHistoryDayGroup::earlier;
    }
};

} // namespace

// Works out the bounds anew for a single event; for a whole list historyDaySections shares one set
// of bounds.
ActivityHistoryDayGroup historyDayGroup(Date timestamp, Date now, const HistoryCalendar& calendar)
{
    return DayGroupBounds(now, calendar).group(timestamp, calendar);
}

// The sections hold pointers into the given vector, so it must outlive them and must not be
// changed in a way that moves its elements.
std::vector<ActivityHistoryDaySection> historyDaySections(const std::vector<ActivityHistoryEvent>& events, Date now,
                                                          const HistoryCalendar& calendar)
{
    const DayGroupBounds bounds(now, calendar);
    // Indexed by the enumerator's number, 0 to 3. A new day group needs a larger array here, and
    // the numbers also set the display order.
    std::array<std::vector<const ActivityHistoryEvent*>, 4> groups;
    for (const auto& event : events)
        groups[std::size_t(bounds.group(event.timestamp, calendar))].push_back(&event);
    std::vector<ActivityHistoryDaySection> sections;
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (!groups[i].empty())
            sections.push_back({ActivityHistoryDayGroup(i), std::move(groups[i])});
    return sections;
}

namespace {

QDateTime localDateTime(Date date, const HistoryCalendar& calendar)
{
    // Rounds down rather than towards zero, so times before 1970 fall into the right millisecond
    // too: -0.0005 seconds becomes -1 ms, not 0.
    const qint64 ms = qint64(std::floor(date.unixSeconds() * 1000.0));
    return calendar.timeZone ? QDateTime::fromMSecsSinceEpoch(ms, *calendar.timeZone) : QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

// The locale's long date without weekday and year, with the month abbreviated ("MMM d", "d. MMM").
QString monthDayFormat(const QLocale& locale)
{
    // For a long format "dddd, MMMM d, yyyy" the steps give "MMMM d, yyyy", then "MMMM d", then
    // "MMM d". For "dddd, d. MMMM yyyy" they end in "d. MMM".
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[^dMy]*|[^dMy]*d{4}"));
    static const QRegularExpression year(QStringLiteral("[^dM']*y+[^dM']*"));
    format.remove(weekday);
    format.remove(year);
    format.replace(QRegularExpression(QStringLiteral("M{3,}")), QStringLiteral("MMM"));
    format = format.trimmed();
    // Taking out the weekday or year can leave a separator hanging at the end.
    while (!format.isEmpty() && (format.endsWith(u',') || format.endsWith(u'/') || format.endsWith(u'-')))
        format.chop(1);
    // A locale whose long date puts the year between month and day: fall back to the plain order.
    if (!format.contains(QLatin1String("MMM")) || !format.contains(u'd'))
        return QStringLiteral("MMM d");
    return format;
}

} // namespace

// Both times are converted to the calendar's zone first, so "same day" and "same year" are judged
// by the user's local date and not by UTC.
QString historyTimeLabel(Date timestamp, Date now, const QLocale& locale, const HistoryCalendar& calendar)
{
    const QDateTime local = localDateTime(timestamp, calendar);
    const QDateTime reference = localDateTime(now, calendar);
    if (!local.isValid() || !reference.isValid())
        return {};
    // Hours and minutes in the locale's order and clock, without the seconds some locales add.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Turns "h:mm:ss AP" into "h:mm AP"; the separator goes with the seconds, so none is left
    // dangling.
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    timeFormat.remove(seconds);
    const QString time = locale.toString(local.time(), timeFormat);
    if (local.date() == reference.date())
        return time;
    QString date = locale.toString(local.date(), monthDayFormat(locale));
    // Any other year, earlier or later, switches to the locale's short date, because the
    // month-and-day form would not tell the years apart.
    if (local.date().year() != reference.date().year())
        date = locale.toString(local.date(), QLocale::ShortFormat);
    return date + QLatin1Char(' ') + time;
}

// There is no default case, so a compiler that checks switches can point out a newly added
// section. The same holds for historyTint, and the two need to be extended together.
QString historySymbolName(ActivityHistoryDisplaySection section)
{
    switch (section) {
    case ActivityHistoryDisplaySection::recentlyClosed:
        return QStringLiteral("checkmark.circle.fill");
    case ActivityHistoryDisplaySection::keptOpen:
        return QStringLiteral("hand.raised.fill");
    case ActivityHistoryDisplaySection::notClosed:
        return QStringLiteral("xmark.octagon.fill");
    case ActivityHistoryDisplaySection::protectionActivity:
        return QStringLiteral("shield.fill");
    case ActivityHistoryDisplaySection::ruleChanges:
        return QStringLiteral("slider.horizontal.3");
    case ActivityHistoryDisplaySection::installerActivity:
        return QStringLiteral("externaldrive.badge.checkmark");
    case ActivityHistoryDisplaySection::windowActivity:
        return QStringLiteral("macwindow.on.rectangle");
    case ActivityHistoryDisplaySection::activityUpdates:
        return QStringLiteral("clock.arrow.circlepath");
    }
    return {};
}

// Returns a colour name, not a colour value; whatever draws the row has to know these names.
QString historyTint(ActivityHistoryDisplaySection section)
{
    switch (section) {
    case ActivityHistoryDisplaySection::recentlyClosed:
        return QStringLiteral("green");
    case ActivityHistoryDisplaySection::keptOpen:
        return QStringLiteral("orange");
    case ActivityHistoryDisplaySection::notClosed:
        return QStringLiteral("red");
    case ActivityHistoryDisplaySection::protectionActivity:
        return QStringLiteral("mint");
    case ActivityHistoryDisplaySection::ruleChanges:
        return QStringLiteral("purple");
    case ActivityHistoryDisplaySection::installerActivity:
        return QStringLiteral("blue");
    case ActivityHistoryDisplaySection::windowActivity:
        return QStringLiteral("indigo");
    case ActivityHistoryDisplaySection::activityUpdates:
        return QStringLiteral("secondary");
    }
    return {};
}

// Prefers the event's own details and falls back to the text of its reason code.
QString historyWhyText(const ActivityHistoryEvent& event)
{
    if (event.details) {
        // Details made up of white space come back from localizedHistoryText unchanged, so the
        // trim is what lets them count as missing.
        const QString details = localizedHistoryText(*event.details).trimmed();
        if (!details.isEmpty())
            return details;
    }
    return localizedString(localizationKey(event.reasonCode));
}

// Applies to quit events; other categories give an empty string, which hides the line.
QString historyMethodText(const ActivityHistoryEvent& event)
{
    using A = ActivityHistoryEvent::Action;
    if (event.category != ActivityHistoryEvent::Category::quit)
        return {};
    switch (event.action) {
    case A::quitAttempted:
    case A::quitSucceeded:
    case A::quitFailed:
        return localizedString(QStringLiteral("Normal Quit"));
    case A::forceQuitFallbackStarted:
    case A::forceQuitSucceeded:
    case A::forceQuitFailed:
        return localizedString(QStringLiteral("Force Quit"));
    // A quit event with any other action names its source instead of a way of quitting.
    default:
        return localizedString(localizationKey(event.source));
    }
}

QString historyTriggeredByText(const ActivityHistoryEvent& event)
{
    using S = ActivityHistoryEvent::Source;
    switch (event.source) {
    // An automatic quit has no one to name, so the line is left out.
    case S::autoQuit:
        return {};
    case S::manualQuit:
        return localizedString(QStringLiteral("User Manual"));
    case S::forceQuit:
        return localizedString(QStringLiteral("Force Quit"));
    case S::aiProtection:
        return localizedString(QStringLiteral("AI Protection"));
    case S::settings:
        return localizedString(QStringLiteral("Settings"));
    case S::sceneChange:
        return localizedString(QStringLiteral("Focus Mode"));
    case S::installerCleanup:
        return localizedString(QStringLiteral("Installer Cleanup"));
    case S::windowList:
        return localizedString(QStringLiteral("Window List"));
    case S::windowRule:
        return localizedString(QStringLiteral("Window Rule"));
    case S::instantTask:
        return localizedString(QStringLiteral("Instant Task"));
    }
    return {};
}

} // namespace orvo
