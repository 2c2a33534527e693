/*
 * Checks what the history store answers when asked for events by text, time range, section,
 * category, outcome or metric, and how it counts and summarises them. Most tests write a list of
 * events as JSON into the defaults, create a store that loads it, and compare a query's result
 * with the expected events in store order, newest first. The clock and the time zone belong to the
 * fixture and are read when a query runs, so a test can change either and see the ranges move. The
 * last two tests need no store: they check the filter and time range values themselves.
 */
#include "history/ActivityHistoryStore.h"

#include "platform/UserDefaults.h"

#include "history/HistoryTestSupport.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace orvo;
using Event = ActivityHistoryEvent;
using Metric = ActivityHistorySummaryMetric;
using Range = ActivityHistoryTimeRange;
using Section = ActivityHistoryDisplaySection;
using test::EventBuilder;
using C = Event::Category;
using A = Event::Action;
using O = Event::Outcome;
using R = Event::ReasonCode;

namespace {

// The store's queries read the user's calendar: these run in Berlin, with a clock of their own.
class ActivityHistoryFilterTest : public ::testing::Test {
protected:
    // Goes through the load path, so the events are sorted and normalised before the first query.
    // The size check is an EXPECT because ASSERT needs a function that returns void. It fails when
    // a fixture's events count as redundant to each other, which would otherwise look like a
    // filter fault.
    std::shared_ptr<ActivityHistoryStore> storeWith(const std::vector<Event>& events, std::int64_t limit = 1000)
    {
        // Has to come before create, which loads the list. A second call in one test replaces the
        // list under the same key.
        defaults.setData(QString::fromLatin1(ActivityHistoryStore::kDefaultsKey), dumpJson(encodeJson(events)));
        auto store = ActivityHistoryStore::create(defaults, QString::fromLatin1(ActivityHistoryStore::kDefaultsKey), limit,
                                                  [this] { return now; });
        EXPECT_EQ(store->events->size(), std::min<std::size_t>(events.size(), std::size_t(limit))) << "normalising dropped a fixture event";
        return store;
    }

    // The store lives just for this expression; the result is a vector of its own.
    std::vector<Event> filtered(const std::vector<Event>& events, const ActivityHistoryFilter& filter)
    {
        return storeWith(events)->filteredEvents(filter);
    }

    // Counts elapsed seconds, not wall-clock time. With the default now, ago(12 * 3600) is 23:00
    // on the previous day, since one hour of the night was skipped. A negative argument gives a
    // time in the future.
    Date ago(double seconds) const { return now.addingSeconds(-seconds); }

    // Declared first, so the zone is set before the other members are built and restored after
    // they are gone.
    test::ScopedTimeZone zone{"Europe/Berlin"};
    // Nothing here advances it, so a write deferred by record stays waiting while the queries run
    // on the list in memory.
    test::ManualScheduler scheduler;
    UserDefaults defaults;
    // Noon on the day Berlin's clocks went forward.
    Date now = test::localDate("Europe/Berlin", 2024, 3, 31, 12, 0);
};

} // namespace

TEST_F(ActivityHistoryFilterTest, TheQueryIsTrimmedAndFoundInTheNameOrBundleInAnyCase)
{
    const Event safariBundle = EventBuilder(ago(10)).bundle(QStringLiteral("com.apple.Safari"));
    const Event safariName = EventBuilder(ago(20)).name(QStringLiteral("SAFARI Preview")).bundle(QStringLiteral("org.example.preview"));
    const Event notes = EventBuilder(ago(30)).name(QStringLiteral("Notes")).bundle(QStringLiteral("org.example.notes"));
    // Sets neither name nor bundle. The query "nil" below checks that a missing value is not
    // searched as if it were text.
    const Event anonymous = EventBuilder(ago(40));
    // Needs case folding beyond ASCII: "äPFEL" has to find "Äpfel".
    const Event umlaut = EventBuilder(ago(50)).name(QStringLiteral("Äpfel"));
    // Listed newest first, the order the store returns, because the comparisons below are
    // sensitive to order.
    const std::vector<Event> all{safariBundle, safariName, notes, anonymous, umlaut};

    struct Case {
        QString query;
        std::vector<Event> expected;
    };
    // Whitespace is trimmed at the ends only, and a query that is blank after that matches
    // everything. What remains is one piece of text, not a set of words: swapping the two words or
    // doubling the space between them finds nothing.
    const std::vector<Case> cases{
        {QStringLiteral("  Safari \n"), {safariBundle, safariName}},
        {QStringLiteral(" \t\n "), all},
        {QString(), all},
        {QStringLiteral("org.example"), {safariName, notes}},
        {QStringLiteral("safari preview"), {safariName}},
        {QStringLiteral("preview safari"), {}},
        {QStringLiteral("safari  preview"), {}},
        {QStringLiteral("äPFEL"), {umlaut}},
        {QStringLiteral("nil"), {}},
    };
    auto store = storeWith(all);
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.query));
        EXPECT_EQ(store->filteredEvents(ActivityHistoryFilter(c.query, Range::all)), c.expected);
    }
}

TEST_F(ActivityHistoryFilterTest, TodayStartsAtLocalMidnightAndLast7DaysSevenCalendarDaysBack)
{
    // Midnight before the change was CET, so today so far is 11 hours; the seven days are 167.
    const double today = 11 * 3600.0;
    // Seven days of 24 hours less the skipped one: 168 - 1 = 167, which leads back to noon on 24
    // March.
    const double sevenDays = 167 * 3600.0;
    // A minute ahead of the clock. The ranges have a start but no end, so this event is expected
    // in all of them.
    const Event future = EventBuilder(ago(-60)).bundle(QStringLiteral("future"));
    const Event midnight = EventBuilder(ago(today)).bundle(QStringLiteral("midnight"));
    const Event beforeMidnight = EventBuilder(ago(today + 1)).bundle(QStringLiteral("beforeMidnight"));
    const Event weekStart = EventBuilder(ago(sevenDays)).bundle(QStringLiteral("weekStart"));
    const Event beforeWeek = EventBuilder(ago(sevenDays + 1)).bundle(QStringLiteral("beforeWeek"));
    // 168 elapsed hours lead to 11:00 on 24 March in Berlin, an hour too early for its seven days,
    // but exactly to the start of the seven days in UTC.
    const Event oneWeekOfHours = EventBuilder(ago(168 * 3600.0)).bundle(QStringLiteral("168h"));
    const std::vector<Event> all{future, midnight, beforeMidnight, weekStart, beforeWeek, oneWeekOfHours};
    auto store = storeWith(all);

    // The event exactly at midnight is in and the one a second earlier is out, so the start is
    // inclusive.
    EXPECT_EQ(store->filteredEvents(ActivityHistoryFilter(QString(), Range::today)), (std::vector<Event>{future, midnight}));
    EXPECT_EQ(store->filteredEvents(ActivityHistoryFilter(QString(), Range::last7Days)),
              (std::vector<Event>{future, midnight, beforeMidnight, weekStart}));
    EXPECT_EQ(store->filteredEvents(ActivityHistoryFilter(QString(), Range::all)), all);

    // The same instant for a user in UTC: today began at 00:00 UTC and the seven days are 168 hours.
    test::ScopedTimeZone utc("UTC");
    // The store was created under Berlin time and is not rebuilt, so this passes only if the zone
    // is looked up for each query. The event at 168 hours lies right on the boundary and is kept.
    EXPECT_EQ(store->filteredEvents(ActivityHistoryFilter(QString(), Range::last7Days)),
              (std::vector<Event>{future, midnight, beforeMidnight, weekStart, beforeWeek, oneWeekOfHours}));
    // Berlin's midnight was 23:00 UTC on 30 March, which is yesterday for this user.
    EXPECT_EQ(store->filteredEvents(ActivityHistoryFilter(QString(), Range::today)), std::vector<Event>{future});
}

TEST_F(ActivityHistoryFilterTest, Last7DaysAcrossTheAutumnChangeIs169Hours)
{
    // Set before any event is built, since ago counts from now. The clocks went back on 27
    // October, so noon on 21 October is 7 * 24 + 1 = 169 hours away.
    now = test::localDate("Europe/Berlin", 2024, 10, 28, 12, 0);
    const Event weekStart = EventBuilder(ago(169 * 3600.0)).bundle(QStringLiteral("a"));
    const Event before = EventBuilder(ago(169 * 3600.0 + 1)).bundle(QStringLiteral("b"));
    EXPECT_EQ(filtered({weekStart, before}, ActivityHistoryFilter(QString(), Range::last7Days)), std::vector<Event>{weekStart});
}

TEST_F(ActivityHistoryFilterTest, SectionCategoryAndOutcomeFiltersCombine)
{
    const Event failedQuit = EventBuilder(ago(10)).action(A::quitFailed).outcome(O::failed).bundle(QStringLiteral("a"));
    // This event and the next have the same category, action and outcome. The reason alone puts
    // this one under notClosed and the other under keptOpen.
    const Event backoff = EventBuilder(ago(20)).category(C::skipped).action(A::autoQuitDeferred).outcome(O::blocked)
                              .reason(R::repeatedQuitFailuresBackoff).bundle(QStringLiteral("b"));
    const Event keptOpen = EventBuilder(ago(30)).category(C::skipped).action(A::autoQuitDeferred).outcome(O::blocked)
                               .reason(R::aiLeaseActive).bundle(QStringLiteral("c"));
    const Event failedWindow = EventBuilder(ago(40)).category(C::window).action(A::windowRuleFailed).outcome(O::failed).bundle(QStringLiteral("d"));
    const Event closed = EventBuilder(ago(50)).bundle(QStringLiteral("e"));
    auto store = storeWith({failedQuit, backoff, keptOpen, failedWindow, closed});

    // The failed window rule is missing although its outcome is failed: the section covers failed
    // quits, while the outcome filter below takes both.
    EXPECT_EQ(store->filteredEvents(QString(), std::nullopt, Section::notClosed, std::nullopt, std::nullopt, Range::all),
              (std::vector<Event>{failedQuit, backoff}));
    EXPECT_EQ(store->filteredEvents(QString(), std::nullopt, std::nullopt, O::failed, std::nullopt, Range::all),
              (std::vector<Event>{failedQuit, failedWindow}));
    // Category and outcome also fit the backoff event; the section is what rules it out.
    EXPECT_EQ(store->filteredEvents(QString(), C::skipped, Section::keptOpen, O::blocked, std::nullopt, Range::all),
              std::vector<Event>{keptOpen});
    // The text matches the bundle "c", but that event's category is skipped. All conditions have
    // to hold at once, so nothing is left.
    EXPECT_EQ(store->filteredEvents(QStringLiteral("c"), C::quit, std::nullopt, std::nullopt, std::nullopt, Range::all),
              std::vector<Event>{});
}

TEST_F(ActivityHistoryFilterTest, AMetricFilterKeepsTheMetricsEventsOfTheWeekInStoreOrder)
{
    const QUuid attempt = QUuid::createUuid();
    const Event resolved = EventBuilder(ago(100)).action(A::quitFailed).outcome(O::failed).attempt(attempt);
    const Event success = EventBuilder(ago(50)).attempt(attempt);
    const Event unresolved = EventBuilder(ago(200)).action(A::quitFailed).outcome(O::failed).bundle(QStringLiteral("x"));
    // Eight days old. The metric looks at the last week even when the time range is all, so this
    // one never appears below.
    const Event oldUnresolved = EventBuilder(ago(8 * 86400.0)).action(A::quitFailed).outcome(O::failed).bundle(QStringLiteral("y"));
    // Filled through record instead of a stored list. Loading the failure and the success together
    // would drop the failure before the first query could see it.
    auto store = ActivityHistoryStore::create(defaults, QStringLiteral("k"), 1000, [this] { return now; });
    for (const auto& e : {resolved, unresolved, oldUnresolved})
        store->record(e);
    EXPECT_EQ(store->filteredEvents(QString(), std::nullopt, std::nullopt, std::nullopt, Metric::needsAttention, Range::all),
              (std::vector<Event>{resolved, unresolved}));
    // Recording the success removes the earlier failure of its attempt.
    store->record(success);
    EXPECT_EQ(store->filteredEvents(QString(), std::nullopt, std::nullopt, std::nullopt, Metric::needsAttention, Range::all),
              std::vector<Event>{unresolved});
    // The success shares its attempt with the removed failure and now stands for that attempt.
    EXPECT_EQ(store->filteredEvents(QString(), std::nullopt, std::nullopt, std::nullopt, Metric::automaticallyHandled, Range::all),
              std::vector<Event>{success});
    EXPECT_EQ(store->filteredEvents(QString(), std::nullopt, std::nullopt, std::nullopt, Metric::protectedDecisions, Range::all),
              std::vector<Event>{});

    // An empty list is stored here, which is different from having no value under the key.
    auto empty = storeWith({});
    for (auto range : allCases<Range>())
        EXPECT_TRUE(empty->filteredEvents(ActivityHistoryFilter(QString(), range)).empty());
}

TEST_F(ActivityHistoryFilterTest, CountsCoverAFixed24HoursEvenOnA23HourDay)
{
    // The call to build makes the deduced return type an Event instead of the builder.
    const auto quit = [&](double secondsAgo, O outcome, const char* bundle) {
        return EventBuilder(ago(secondsAgo)).outcome(outcome).bundle(QString::fromLatin1(bundle)).build();
    };
    // The last three events, info, i and w, belong to none of the 24-hour groups and count in the
    // total alone. The window includes its start: 86400 seconds ago is in, 86401 is out.
    const std::vector<Event> events{
        quit(10, O::success, "closed1"),
        quit(86400, O::success, "closed2"), // yesterday 11:00, before the calendar day's start: still counted
        quit(86401, O::success, "closed3"),
        quit(20, O::blocked, "kept1"),
        EventBuilder(ago(30)).category(C::skipped).outcome(O::blocked).reason(R::aiLeaseActive).bundle(QStringLiteral("kept2")),
        quit(40, O::failed, "failed1"),
        EventBuilder(ago(50)).category(C::skipped).outcome(O::blocked).reason(R::repeatedQuitFailuresBackoff).bundle(QStringLiteral("failed2")),
        EventBuilder(ago(60)).category(C::protection).action(A::protectionBecameActive).outcome(O::info).bundle(QStringLiteral("p")),
        EventBuilder(ago(70)).category(C::ruleChange).action(A::ruleChanged).outcome(O::info).bundle(QStringLiteral("r")),
        quit(80, O::info, "info"),
        EventBuilder(ago(90)).category(C::installer).action(A::installerEjected).bundle(QStringLiteral("i")),
        EventBuilder(ago(100)).category(C::window).action(A::windowFocused).bundle(QStringLiteral("w")),
    };
    ActivityHistorySummaryCounts expected;
    // The total has no time limit, so closed3 is part of it.
    expected.totalEvents = 12;
    expected.closedLast24Hours = 2;
    expected.keptOpenLast24Hours = 2;
    expected.notClosedLast24Hours = 2;
    expected.protectionLast24Hours = 1;
    expected.changesLast24Hours = 1;
    EXPECT_EQ(storeWith(events)->summaryCounts(), expected);
}

TEST_F(ActivityHistoryFilterTest, WeeklySummaryUsesTheStoresClockLimitAndTheUsersCalendar)
{
    // Exactly on the start of the week, which is 167 hours back here, and therefore inside.
    const Event inWindow = EventBuilder(ago(167 * 3600.0)).bundle(QStringLiteral("a"));
    const Event outside = EventBuilder(ago(167 * 3600.0 + 1)).bundle(QStringLiteral("b"));
    // The limit equals the number of events, so the store is full but has cut nothing off.
    auto store = storeWith({inWindow, outside}, 2);
    const auto summary = store->weeklySummary();
    EXPECT_EQ(summary, ActivityHistoryWeeklySummary({inWindow, outside}, now, 2, HistoryCalendar{QTimeZone("Europe/Berlin")}));
    EXPECT_EQ(summary.automaticallyHandled(), 1);
    // Complete although the store is full, because its oldest event lies before the start of the
    // week.
    EXPECT_TRUE(summary.isCoverageComplete());
}

TEST(ActivityHistoryFilterValueTest, FiltersAreEqualExactlyWhenAllSixFieldsAre)
{
    const ActivityHistoryFilter base(QStringLiteral("x"), C::quit, Section::keptOpen, O::blocked, Metric::protectedDecisions, Range::today);
    ActivityHistoryFilter same = base;
    EXPECT_EQ(base, same);
    // Changes one field of the copy, so the inequality below can come from nothing else.
    same.timeRange = Range::all;
    EXPECT_NE(base, same);
    EXPECT_NE(base, ActivityHistoryFilter(QStringLiteral("x"), Range::today));
    // The short constructor leaves the four fields in the middle unset, just as passing nullopt
    // for them does.
    EXPECT_EQ(ActivityHistoryFilter(QStringLiteral("x"), Range::today),
              ActivityHistoryFilter(QStringLiteral("x"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, Range::today));
}

TEST(ActivityHistoryFilterValueTest, TimeRangesKeepTheirRawValuesAndTitles)
{
    EXPECT_EQ(rawValue(Range::last7Days), "last7Days");
    // "Today" is the title, not the raw value "today". Reading a raw value is case-sensitive and
    // gives nullopt for anything unknown.
    EXPECT_EQ(fromRawValue<Range>(QStringLiteral("Today")), std::nullopt);
    EXPECT_EQ(decodeJson<Range>(Json("all")), Range::all);
    EXPECT_EQ(encodeJson(Range::today), "today");
    EXPECT_EQ(localizationKey(Range::today), "Today");
    EXPECT_EQ(localizationKey(Range::last7Days), "Last 7 Days");
    EXPECT_EQ(localizationKey(Range::all), "All");
    EXPECT_EQ(displayName(Range::last7Days), "Last 7 Days");
}
