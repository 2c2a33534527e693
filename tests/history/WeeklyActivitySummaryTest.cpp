/*
 * Checks how the weekly summary sorts history events into its three metrics and when it calls its
 * coverage complete. Small helpers build events at a distance in seconds from one fixed moment,
 * and each test changes just the fields that matter to its rule. Most tests call the matching
 * function directly; others build the summary object, which also takes a limit on the number of
 * events. The event lists are mostly given newest first, and results are compared in that order.
 */
#include "history/ActivityHistoryWeeklySummary.h"

#include "history/HistoryTestSupport.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

using namespace orvo;
using Event = ActivityHistoryEvent;
using Metric = ActivityHistorySummaryMetric;
using test::EventBuilder;
using C = Event::Category;
using A = Event::Action;
using O = Event::Outcome;
using R = Event::ReasonCode;
using S = Event::Source;

namespace {

const HistoryCalendar kBerlin{QTimeZone("Europe/Berlin")};
// Noon on the day clocks went forward in Berlin: the seven days before it are 167 hours long.
const Date kNow = test::localDate("Europe/Berlin", 2024, 3, 31, 12, 0);

// A negative argument gives a moment after kNow, which the window test uses for a future event.
Date ago(double seconds) { return kNow.addingSeconds(-seconds); }

// The builder's defaults already describe a successful automatic quit, so tests that use this
// helper rely on them.
EventBuilder automaticSuccess(double secondsAgo) { return EventBuilder(ago(secondsAgo)); }
EventBuilder automaticFailure(double secondsAgo)
{
    return EventBuilder(ago(secondsAgo)).action(A::quitFailed).outcome(O::failed).reason(R::gracefulQuitFailed);
}
// The category stays at the builder's default, and the tests that depend on it set it themselves.
EventBuilder blocked(double secondsAgo, const QString& bundle, R reason)
{
    return EventBuilder(ago(secondsAgo)).action(A::autoQuitDeferred).outcome(O::blocked).reason(reason).bundle(bundle);
}

// Fixes the moment and the calendar. No event limit is involved here, unlike in the summary
// object.
std::vector<Event> select(Metric metric, const std::vector<Event>& events)
{
    return matchingEvents(metric, events, kNow, kBerlin);
}

} // namespace

TEST(WeeklyActivitySummaryTest, AFailureResolvedByALaterSuccessOfTheSameAttemptNeedsNoAttention)
{
    // The two events are 100 s apart, far outside the ten-second rule, so only the shared
    // identifier can tie them together.
    const QUuid attempt = QUuid::createUuid();
    const Event success = automaticSuccess(100).attempt(attempt);
    const Event failure = automaticFailure(200).attempt(attempt);
    const Event otherFailure = automaticFailure(300).attempt(QUuid::createUuid());
    const ActivityHistoryWeeklySummary summary({success, failure, otherFailure}, kNow, 1000, kBerlin);

    EXPECT_EQ(summary.events(Metric::automaticallyHandled), std::vector<Event>{success});
    EXPECT_EQ(summary.events(Metric::needsAttention), std::vector<Event>{otherFailure});
    EXPECT_EQ(summary.automaticallyHandled(), 1);
    EXPECT_EQ(summary.needsAttention(), 1);
    EXPECT_EQ(summary.protectedDecisions(), 0);
    // The count must agree with the list for each metric, including the one that is empty here.
    for (auto metric : allCases<Metric>())
        EXPECT_EQ(summary.count(metric), std::int64_t(summary.events(metric).size()));
}

TEST(WeeklyActivitySummaryTest, AFailedForceQuitAfterAFailedNormalQuitCountsOnce)
{
    const QUuid attempt = QUuid::createUuid();
    const Event forceFailed = automaticFailure(50).action(A::forceQuitFailed).attempt(attempt);
    const Event normalFailed = automaticFailure(60).attempt(attempt);
    // The older, normal failure is the one kept; the force failure that followed it is dropped as
    // part of the same attempt.
    EXPECT_EQ(select(Metric::needsAttention, {forceFailed, normalFailed}), std::vector<Event>{normalFailed});

    // Without attempt identifiers the same holds for one application within 10 s.
    const QString app = QStringLiteral("org.example.Mail");
    const Event force2 = automaticFailure(50).action(A::forceQuitFailed).bundle(app);
    // The normal failure came 8 s earlier and absorbs the force failure even though its source is
    // manual. Being manual, it is not counted either, so nothing is left.
    const Event normal2 = automaticFailure(58).bundle(app).source(S::manualQuit); // any source counts here
    EXPECT_EQ(select(Metric::needsAttention, {force2, normal2}), std::vector<Event>{});
    // A lone failed force quit needs attention.
    EXPECT_EQ(select(Metric::needsAttention, {force2}), std::vector<Event>{force2});
}

TEST(WeeklyActivitySummaryTest, EventsWithoutAttemptIdentifiersBelongToOneQuitWithinTenSeconds)
{
    // Without identifiers, two events belong together when they are at most 10 s apart, in either
    // direction, and share a bundle or a name.
    const QString app = QStringLiteral("org.example.Mail");
    struct Case {
        const char* name;
        Event failure;
        Event success;
        bool sameQuit;
    };
    // The limit is inclusive: 100 against 90 matches, 100 against 89.9 does not. An equal name is
    // enough even when the bundles differ, but two events with neither do not match. An identifier
    // on one side only rules the pair out. A manual success resolves nothing, while an
    // instant-task success does.
    const std::vector<Case> cases{
        {"10.0 s later", automaticFailure(100).bundle(app), automaticSuccess(90).bundle(app), true},
        {"10.1 s later", automaticFailure(100).bundle(app), automaticSuccess(89.9).bundle(app), false},
        {"10.0 s earlier", automaticFailure(100).bundle(app), automaticSuccess(110).bundle(app), true},
        {"another bundle", automaticFailure(100).bundle(app), automaticSuccess(95).bundle(QStringLiteral("other")), false},
        {"the same name when bundles differ", automaticFailure(100).bundle(app).name(QStringLiteral("Mail")),
         automaticSuccess(95).bundle(QStringLiteral("other")).name(QStringLiteral("Mail")), true},
        {"the same name without bundles", automaticFailure(100).name(QStringLiteral("Mail")), automaticSuccess(95).name(QStringLiteral("Mail")), true},
        {"nothing to name the application", automaticFailure(100), automaticSuccess(95), false},
        {"only one with an attempt identifier", automaticFailure(100).bundle(app).attempt(QUuid::createUuid()), automaticSuccess(95).bundle(app), false},
        {"the success is a manual quit", automaticFailure(100).bundle(app), automaticSuccess(95).bundle(app).source(S::manualQuit), false},
        {"an instant-task success", automaticFailure(100).bundle(app), automaticSuccess(95).bundle(app).source(S::instantTask), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto attention = select(Metric::needsAttention, {c.success, c.failure});
        // The failure is the only event that could need attention, so an empty result means that
        // the success resolved it.
        EXPECT_EQ(attention.empty(), c.sameQuit);
    }
}

TEST(WeeklyActivitySummaryTest, ManualQuitsCountOnlyAsProtectedDecisions)
{
    // Different bundles keep these events from resolving one another, so the zeros below come from
    // the manual source alone.
    const Event manualSuccess = automaticSuccess(10).source(S::manualQuit).bundle(QStringLiteral("a"));
    const Event manualFailure = automaticFailure(20).source(S::manualQuit).bundle(QStringLiteral("b"));
    const Event manualBlocked = EventBuilder(ago(30)).source(S::manualQuit).outcome(O::blocked).reason(R::aiLeaseActive).bundle(QStringLiteral("c"));
    const ActivityHistoryWeeklySummary summary({manualSuccess, manualFailure, manualBlocked}, kNow, 1000, kBerlin);
    EXPECT_EQ(summary.automaticallyHandled(), 0);
    EXPECT_EQ(summary.needsAttention(), 0);
    EXPECT_EQ(summary.events(Metric::protectedDecisions), std::vector<Event>{manualBlocked});
}

TEST(WeeklyActivitySummaryTest, EachProtectedApplicationAndReasonCountsOnceByItsNewestEvent)
{
    const QString app = QStringLiteral("org.example.Music");
    // The first three share application and reason but not category, so they collapse into the
    // event from 10 s ago.
    const Event newest = blocked(10, app, R::smartGuardProtection);
    const Event again = blocked(20, app, R::smartGuardProtection).category(C::protection);
    const Event oldest = blocked(30, app, R::smartGuardProtection).category(C::quit);
    const Event otherReason = blocked(40, app, R::aiLeaseActive).category(C::skipped);
    // Bundle and reason equal those of the event before it, but this one also carries a name, and
    // that is enough to count it separately.
    const Event byName = blocked(45, app, R::aiLeaseActive).category(C::skipped).name(QStringLiteral("Music"));
    // Not protected decisions: back-off, other categories, other outcomes.
    const Event backoff = blocked(50, app, R::repeatedQuitFailuresBackoff).category(C::skipped);
    const Event rule = blocked(60, app, R::whitelistRule).category(C::ruleChange);
    const Event installer = blocked(70, app, R::installerAppStillRunning).category(C::installer);
    const Event window = blocked(80, app, R::crossSpaceWindow).category(C::window);
    const Event notBlocked = blocked(90, app, R::smartGuardProtection).category(C::protection).outcome(O::info);

    const std::vector<Event> all{newest, again, oldest, otherReason, byName, backoff, rule, installer, window, notBlocked};
    EXPECT_EQ(select(Metric::protectedDecisions, all), (std::vector<Event>{newest, otherReason, byName}));

    // The back-off skip from the automatic path is what needs attention instead.
    EXPECT_EQ(select(Metric::needsAttention, all), std::vector<Event>{backoff});
    // The reason alone is not enough: the same back-off event with the action quitFailed in place
    // of autoQuitDeferred does not count.
    EXPECT_EQ(select(Metric::needsAttention, {Event(EventBuilder(backoff).action(A::quitFailed))}), std::vector<Event>{});
}

TEST(WeeklyActivitySummaryTest, TheWindowIsSevenCalendarDaysInTheCalendarsTimeZone)
{
    const double sevenDaysAcrossTheChange = 167 * 3600.0;
    // The start of the window belongs to it, and one second earlier does not. There is no upper
    // bound: an event an hour after the given moment is still counted.
    const Event atStart = automaticSuccess(sevenDaysAcrossTheChange).bundle(QStringLiteral("a"));
    const Event beforeStart = automaticSuccess(sevenDaysAcrossTheChange + 1).bundle(QStringLiteral("b"));
    const Event future = automaticSuccess(-3600).bundle(QStringLiteral("c"));
    EXPECT_EQ(select(Metric::automaticallyHandled, {future, atStart, beforeStart}), (std::vector<Event>{future, atStart}));

    // In UTC the same seven days are 168 hours.
    const HistoryCalendar utc{QTimeZone::utc()};
    // At 167 hours and one second, the event that Berlin time left out is still inside the
    // 168-hour window.
    EXPECT_EQ(matchingEvents(Metric::automaticallyHandled, {atStart, beforeStart}, kNow, utc), (std::vector<Event>{atStart, beforeStart}));

    // Clocks going back: the seven days before are 169 hours.
    const Date autumn = test::localDate("Europe/Berlin", 2024, 10, 28, 12, 0);
    // The extra hour of the change on 27 October lies inside this window, so an event 169 hours
    // back is exactly at its start.
    const Event autumnStart = EventBuilder(autumn.addingSeconds(-169 * 3600.0));
    const Event autumnBefore = EventBuilder(autumn.addingSeconds(-169 * 3600.0 - 1));
    EXPECT_EQ(matchingEvents(Metric::automaticallyHandled, {autumnStart, autumnBefore}, autumn, kBerlin), std::vector<Event>{autumnStart});
}

TEST(WeeklyActivitySummaryTest, CoverageIsCompleteBelowTheLimitOrWhenTheHistoryReachesTheWindowStart)
{
    // Spreads the events evenly from now back to the given distance: five events over eight days
    // lie two days apart. The last one falls exactly on the distance, which the boundary cases
    // need. The max() avoids dividing by zero for a single event.
    const auto history = [](int count, double earliestSecondsAgo) {
        std::vector<Event> events;
        for (int i = 0; i < count; ++i)
            events.push_back(EventBuilder(ago(earliestSecondsAgo * i / std::max(1, count - 1))));
        return events;
    };
    const double day = 86400;
    const double windowLength = 167 * 3600.0;
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::int64_t limit;
        bool complete;
    };
    // Fewer events than the limit means nothing was cut off, whatever their age. At or over the
    // limit, the oldest event has to reach the start of the window, so 1000 events ending one
    // second short are incomplete. No events with a limit of zero is not below the limit and
    // reaches nothing, hence incomplete.
    const std::vector<Case> cases{
        {"below the limit, however recent", history(999, 60), 1000, true},
        {"full, six days back", history(1000, 6 * day), 1000, false},
        {"full, back to the window start", history(1000, windowLength), 1000, true},
        {"full, a second short of the window start", history(1000, windowLength - 1), 1000, false},
        {"over the limit, eight days back", history(5, 8 * day), 3, true},
        {"empty, positive limit", {}, 1, true},
        {"empty, zero limit", {}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ActivityHistoryWeeklySummary summary(c.events, kNow, c.limit, kBerlin);
        EXPECT_EQ(summary.isCoverageComplete(), c.complete);
    }

    const ActivityHistoryWeeklySummary empty({}, kNow, 1000, kBerlin);
    // The map holds an entry for each metric even when there are no events.
    EXPECT_EQ(empty.eventsByMetric().size(), 3u);
    for (auto metric : allCases<Metric>()) {
        EXPECT_EQ(empty.count(metric), 0);
        EXPECT_TRUE(empty.events(metric).empty());
    }
}

TEST(WeeklyActivitySummaryTest, MetricsKeepTheirRawValuesAndTitles)
{
    // JSON uses the raw value, so changing one would make stored or exchanged values unreadable.
    // Matching is case-sensitive, and the titles are separate texts.
    EXPECT_EQ(rawValue(Metric::protectedDecisions), "protectedDecisions");
    EXPECT_EQ(fromRawValue<Metric>(QStringLiteral("needsAttention")), Metric::needsAttention);
    EXPECT_EQ(fromRawValue<Metric>(QStringLiteral("NeedsAttention")), std::nullopt);
    EXPECT_EQ(encodeJson(Metric::automaticallyHandled), "automaticallyHandled");
    EXPECT_EQ(decodeJson<Metric>(Json("needsAttention")), Metric::needsAttention);
    EXPECT_EQ(localizationKey(Metric::automaticallyHandled), "Automatically Handled");
    EXPECT_EQ(localizationKey(Metric::protectedDecisions), "Protected Decisions");
    EXPECT_EQ(localizationKey(Metric::needsAttention), "Needs Attention");
    EXPECT_EQ(displayName(Metric::needsAttention), "Needs Attention");
}
