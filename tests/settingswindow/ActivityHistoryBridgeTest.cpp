// The Activity History tab's bridge over a live store: what it lists, in which day groups, and how
// its filters and expansion move.
#include "settingswindow/ActivityHistoryBridge.h"
#include "settingswindow/ActivityHistoryRows.h"

#include "demo/DemoModeManager.h"
#include "history/ActivityHistoryStore.h"
#include "history/HistoryTestSupport.h"
#include "platform/StringTables.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "settings/AppNotifications.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using Event = ActivityHistoryEvent;
using test::EventBuilder;
using test::localDate;

constexpr const char* kZone = "Europe/Berlin";

// Gives each test an empty store whose clock stands at Wednesday 18 June 2025, 15:00 in Berlin.
// Day groups, time labels and the weekly summary are all reckoned from that moment, so the dates
// in the tests are chosen around it.
class ActivityHistoryBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tables and language are process-wide, so what another test left there would change the
        // headings and labels expected here.
        StringTables::resetForTesting();
        scheduler.setWallStart(localDate(kZone, 2025, 6, 18, 15, 0));
        // The store asks the scheduler for the time, not the system, so results do not depend on
        // the day the tests run. The lambda holds the fixture's address and is good only while the
        // fixture lives.
        store = ActivityHistoryStore::create(defaults, QStringLiteral("history"), 20000, [this] { return scheduler.wallNow(); });
    }
    void TearDown() override { StringTables::resetForTesting(); }

    // The listed items as "#<group title key>:<count>" and the rows' event ids by message.
    QStringList listed(const ActivityHistoryBridge& bridge) const
    {
        // Walks the model as a view does, through its roles, so the order of headers and rows is
        // checked along with their content. One event today gives "#Today:1" followed by its
        // message.
        QStringList out;
        const auto* model = bridge.rows();
        for (int i = 0; i < model->rowCount(); ++i) {
            const auto index = model->index(i);
            if (model->data(index, ActivityHistoryListModel::KindRole).toString() == "header")
                out << "#" + model->data(index, ActivityHistoryListModel::TitleRole).toString() + ":"
                        + model->data(index, ActivityHistoryListModel::CountRole).toString();
            else
                out << model->data(index, ActivityHistoryListModel::MessageRole).toString();
        }
        return out;
    }
    // Reads one role of the first item with this message, so a test must give its events distinct
    // messages. An invalid QVariant comes back if the event is not listed at present, for instance
    // because a filter hides it.
    QVariant role(const ActivityHistoryBridge& bridge, const QString& message, int role) const
    {
        const auto* model = bridge.rows();
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->data(model->index(i), ActivityHistoryListModel::MessageRole).toString() == message)
                return model->data(model->index(i), role);
        return {};
    }
    // The message doubles as the end of the bundle id: "Morning" belongs to org.example.Morning.
    // One word thus identifies a row in the list and its app in the search.
    Event event(Date at, const char* message, Event::Outcome outcome = Event::Outcome::success)
    {
        return EventBuilder(at).bundle(QStringLiteral("org.example.") + message).message(QString::fromUtf8(message)).outcome(outcome);
    }

    // Declared first so that the time zone is set before the other members are built and is
    // restored only after they are gone. HistoryCalendar::current() in the tests relies on it.
    test::ScopedTimeZone zone{kZone};
    test::ManualScheduler scheduler;
    UserDefaults defaults;
    std::shared_ptr<ActivityHistoryStore> store;
};

TEST_F(ActivityHistoryBridgeTest, OpensOnTodayAndWidensToDayGroupsWhileTheSummaryIgnoresFilters)
{
    ActivityHistoryBridge bridge(store.get(), HistoryCalendar::current());
    bridge.appeared();
    EXPECT_EQ(bridge.value("hasRecordedEvents"), false);
    EXPECT_EQ(bridge.rows()->rowCount(), 0);
    EXPECT_EQ(bridge.value("weeklySummary").toMap().value("isCoverageComplete"), true);
    EXPECT_EQ(bridge.value("weeklySummary").toMap().value("automaticallyHandled").toInt(), 0);

    // Recorded while the tab is open: listed without any action.
    store->record(event(localDate(kZone, 2025, 6, 18, 9, 0), "Morning"));
    // Only about 15 hours before the fixture's 15:00, yet on the previous calendar day, so it must
    // not be listed under today.
    store->record(event(localDate(kZone, 2025, 6, 17, 23, 59), "LateYesterday"));
    store->record(event(localDate(kZone, 2025, 6, 14, 8, 0), "Saturday"));
    store->record(event(localDate(kZone, 2025, 5, 1, 8, 0), "May"));
    EXPECT_EQ(bridge.value("hasRecordedEvents"), true);
    EXPECT_EQ(listed(bridge), (QStringList{"#Today:1", "Morning"}));
    EXPECT_EQ(bridge.value("hasActiveFilters"), false);

    bridge.setValue("selectedTimeRange", "all");
    EXPECT_EQ(bridge.value("hasActiveFilters"), true);
    EXPECT_EQ(listed(bridge), (QStringList{"#Today:1", "Morning", "#Yesterday:1", "LateYesterday", "#This Week:1", "Saturday", "#Earlier:1", "May"}));
    // Morning, LateYesterday and Saturday fall within the week that ends on 18 June; the event of
    // 1 May does not, though the list now shows it.
    EXPECT_EQ(bridge.value("weeklySummary").toMap().value("automaticallyHandled").toInt(), 3);

    // Nothing matches: no rows, but the history is not empty and the summary still counts all.
    bridge.setValue("appFilter", "zqxj");
    EXPECT_EQ(bridge.rows()->rowCount(), 0);
    EXPECT_EQ(bridge.value("hasRecordedEvents"), true);
    EXPECT_EQ(bridge.value("weeklySummary").toMap().value("automaticallyHandled").toInt(), 3);

    // Opening the tab again starts from its initial filters.
    bridge.disappeared();
    bridge.appeared();
    EXPECT_EQ(bridge.value("appFilter"), "");
    EXPECT_EQ(bridge.value("selectedTimeRange"), "today");
}

// Groups go by local calendar days: a day across a daylight-saving change is 23 or 25 hours long,
// so "yesterday" is not "24 hours ago".
TEST_F(ActivityHistoryBridgeTest, DayGroupsFollowLocalDaysAcrossDaylightSavingChanges)
{
    const HistoryCalendar calendar = HistoryCalendar::current();
    using G = ActivityHistoryDayGroup;
    struct Case {
        const char* what;
        Date now;
        Date at;
        G expected;
    };
    // Clocks skipped an hour on 30 March, so 23:50 on the 29th is only 23 hours 40 minutes before
    // this moment. Counting back 24 hours would make it yesterday; by calendar days it is the day
    // before.
    const Date springNow = localDate(kZone, 2025, 3, 31, 0, 30); // the day after clocks went forward
    // The hour repeated on 26 October works the other way: 00:01 on that day is 25 hours 29
    // minutes before this moment and still yesterday.
    const Date autumnNow = localDate(kZone, 2025, 10, 27, 0, 30); // the day after clocks went back
    // The week reaches back to the start of the day seven days before today: from 31 March that is
    // 24 March 00:00, and one second earlier is already the last group. A day after today, such as
    // 2 April, is put with this week.
    const Case cases[] = {
        {"midnight today", springNow, localDate(kZone, 2025, 3, 31, 0, 0), G::today},
        {"yesterday, more than 24 h before now", springNow, localDate(kZone, 2025, 3, 30, 0, 10), G::yesterday},
        {"23:59 yesterday", springNow, localDate(kZone, 2025, 3, 30, 23, 59), G::yesterday},
        {"the day before yesterday, under 48 h ago", springNow, localDate(kZone, 2025, 3, 29, 23, 50), G::thisWeek},
        {"start of the day seven days before", springNow, localDate(kZone, 2025, 3, 24, 0, 0), G::thisWeek},
        {"a second before that", springNow, localDate(kZone, 2025, 3, 23, 23, 59, 59), G::earlier},
        {"a later day", springNow, localDate(kZone, 2025, 4, 2, 9, 0), G::thisWeek},
        {"the 25-hour day's first minute", autumnNow, localDate(kZone, 2025, 10, 26, 0, 1), G::yesterday},
        {"the 25-hour day's last minute", autumnNow, localDate(kZone, 2025, 10, 26, 23, 59), G::yesterday},
        {"start of the day seven days before, in summer time", autumnNow, localDate(kZone, 2025, 10, 20, 0, 0), G::thisWeek},
    };
    // The grouping is a plain function of event time, current time and calendar, so it is tested
    // without a bridge or a store.
    for (const auto& c : cases)
        EXPECT_EQ(historyDayGroup(c.at, c.now, calendar), c.expected) << c.what;
}

TEST_F(ActivityHistoryBridgeTest, ASummaryCardKeepsTheSearchAndTheNotClosedRequestClearsEverythingElse)
{
    // Quits that failed are the ones not closed; a blocked one was kept open on purpose.
    store->record(event(localDate(kZone, 2025, 6, 18, 8, 0), "Kept", Event::Outcome::blocked));
    store->record(event(localDate(kZone, 2025, 6, 18, 9, 0), "Failed", Event::Outcome::failed));
    store->record(event(localDate(kZone, 2025, 6, 18, 10, 0), "Closed"));
    // Two days old: inside the last seven days but not today, which tells the card's time range
    // from that of the notification.
    store->record(event(localDate(kZone, 2025, 6, 16, 10, 0), "OldFailed", Event::Outcome::failed));
    ActivityHistoryBridge bridge(store.get(), HistoryCalendar::current());
    bridge.appeared();

    // Set only to be cleared: the card must drop the outcome filter while the search text set next
    // survives.
    bridge.setValue("selectedOutcome", "failed");
    bridge.setValue("appFilter", "org.example");
    bridge.selectSummaryMetric("needsAttention");
    // The fields are search text, section, outcome, summary metric and time range, in that order.
    // Choosing a card sets the last two together, empties section and outcome and leaves the text
    // alone.
    const ActivityHistoryBridge::Filters afterCard{"org.example", std::nullopt, std::nullopt, ActivityHistorySummaryMetric::needsAttention,
                                                  ActivityHistoryTimeRange::last7Days};
    EXPECT_EQ(bridge.currentFilters(), afterCard);

    bridge.setValue("selectedTimeRange", "all");
    // An empty string takes the metric filter off. While it stands, the successfully closed event
    // is not listed and its id could not be read from the rows.
    bridge.setValue("selectedSummaryMetric", "");
    const QString closedId = role(bridge, "Closed", ActivityHistoryListModel::EventIdRole).toString();
    bridge.toggleExpanded(closedId);
    // Without an expanded row at this point, the later check that the notification collapses it
    // would prove nothing.
    ASSERT_EQ(bridge.value("expandedEventId"), closedId);

    // The bridge has to react within this call: the checks follow directly and no event loop runs
    // in between.
    NotificationCenter::defaultCenter().post(AppNotifications::filterActivityHistoryNotClosed);
    // Unlike the card, the notification also empties the search text, and it narrows the range to
    // today.
    const ActivityHistoryBridge::Filters notClosed{"", ActivityHistoryDisplaySection::notClosed, std::nullopt, std::nullopt,
                                                   ActivityHistoryTimeRange::today};
    EXPECT_EQ(bridge.currentFilters(), notClosed);
    EXPECT_EQ(bridge.value("expandedEventId"), "");
    // Kept was blocked, Closed succeeded and OldFailed happened on 16 June, so one of the four
    // events remains.
    EXPECT_EQ(listed(bridge), (QStringList{"#Today:1", "Failed"}));
}

TEST_F(ActivityHistoryBridgeTest, ANewEventKeepsTheExpandedRowAndAFilterChangeCollapsesIt)
{
    store->record(event(localDate(kZone, 2025, 6, 18, 9, 0), "First"));
    ActivityHistoryBridge bridge(store.get(), HistoryCalendar::current());
    bridge.appeared();
    const QString id = role(bridge, "First", ActivityHistoryListModel::EventIdRole).toString();
    bridge.toggleExpanded(id);
    // The later event changes the list while a row is open. The expansion is held by event id, so
    // it has to stay with First wherever that row now stands.
    store->record(event(localDate(kZone, 2025, 6, 18, 10, 0), "Second"));
    EXPECT_EQ(bridge.value("expandedEventId"), id);
    EXPECT_EQ(role(bridge, "First", ActivityHistoryListModel::ExpandedRole), true);
    EXPECT_EQ(role(bridge, "Second", ActivityHistoryListModel::ExpandedRole), false);

    // Another row moves the expansion; the same row again collapses it.
    const QString second = role(bridge, "Second", ActivityHistoryListModel::EventIdRole).toString();
    bridge.toggleExpanded(second);
    EXPECT_EQ(role(bridge, "First", ActivityHistoryListModel::ExpandedRole), false);
    bridge.toggleExpanded(second);
    EXPECT_EQ(bridge.value("expandedEventId"), "");
    // An id that no event has must not be stored as the expanded one.
    bridge.toggleExpanded("not-an-event");
    EXPECT_EQ(bridge.value("expandedEventId"), "");

    bridge.toggleExpanded(id);
    bridge.setValue("selectedSection", "recentlyClosed");
    EXPECT_EQ(bridge.value("expandedEventId"), "");
}

TEST_F(ActivityHistoryBridgeTest, RefusesValuesTheFiltersDoNotHave)
{
    ActivityHistoryBridge bridge(store.get(), HistoryCalendar::current());
    bridge.appeared();
    int changed = 0;
    // Connected after the tab has appeared, so that only announcements caused by the assignments
    // below are counted.
    QObject::connect(&bridge, &ActivityHistoryBridge::valuesChanged, [&] { ++changed; });
    // The refused values cover a wrong letter case, a number where a name is expected, names that
    // do not exist, a null value and an unknown key. The time range also refuses the empty string:
    // it has no unset state, whereas an empty string does clear the summary metric.
    const std::pair<const char*, QVariant> refused[] = {
        {"selectedSection", "NotClosed"}, {"selectedSection", 2},        {"selectedOutcome", "crashed"},
        {"selectedTimeRange", ""},        {"selectedTimeRange", "week"}, {"selectedSummaryMetric", QVariant()},
        {"appFilter", 5},                 {"unknown", "x"},
    };
    for (const auto& [key, value] : refused)
        bridge.setValue(key, value);
    bridge.selectSummaryMetric("everything");
    EXPECT_EQ(changed, 0);
    // Default-constructed filters are the ones the tab opens with, so equality shows that none of
    // the refused values left a trace.
    EXPECT_EQ(bridge.currentFilters(), ActivityHistoryBridge::Filters{});

    // White space alone is no filter to clear, but the view is told the text it typed.
    bridge.setValue("appFilter", " \n\t");
    EXPECT_EQ(bridge.value("hasActiveFilters"), false);
    EXPECT_EQ(bridge.value("appFilter"), " \n\t");
    EXPECT_EQ(changed, 1);
}

TEST_F(ActivityHistoryBridgeTest, RowsShowTheirDetailsAndNamesAsPlainText)
{
    const Date at = localDate(kZone, 2025, 6, 18, 9, 0);
    // The message carries markup, an entity and characters that reverse the reading direction. The
    // model must hand it out unaltered; the lookup by the same text below finds the row only then.
    store->record(EventBuilder(at).bundle("").message("<b>Closed</b> \u202Eevil\u202C &amp;"));
    // The three events lie one second apart, which gives each its own time while all share the
    // label's hour and minute.
    store->record(EventBuilder(at.addingSeconds(1))
                      .bundle("org.example.Editor")
                      .category(Event::Category::quit)
                      .action(Event::Action::forceQuitFailed)
                      .outcome(Event::Outcome::failed)
                      .source(Event::Source::manualQuit)
                      .message("Editor"));
    // Happens at 09:00:02, so a "02" in its time label would mean that seconds are shown.
    store->record(EventBuilder(at.addingSeconds(2))
                      .category(Event::Category::skipped)
                      .outcome(Event::Outcome::blocked)
                      .reason(Event::ReasonCode::whitelistRule)
                      .message("Skipped"));
    ActivityHistoryBridge bridge(store.get(), HistoryCalendar::current());
    bridge.appeared();
    using M = ActivityHistoryListModel;

    EXPECT_EQ(role(bridge, "<b>Closed</b> \u202Eevil\u202C &amp;", M::IconSourceRole), ""); // empty id: never looked up
    EXPECT_EQ(role(bridge, "Editor", M::FailedRole), true);
    EXPECT_EQ(role(bridge, "Editor", M::MethodRole), "Force Quit");
    EXPECT_EQ(role(bridge, "Editor", M::TriggeredByRole), "User Manual");
    EXPECT_EQ(role(bridge, "Skipped", M::FailedRole), false);
    EXPECT_EQ(role(bridge, "Skipped", M::MethodRole), ""); // not a quit
    EXPECT_EQ(role(bridge, "Skipped", M::TriggeredByRole), ""); // automatic
    // With the tables reset, the reason is shown in English, where the text equals its key.
    EXPECT_EQ(role(bridge, "Skipped", M::WhyRole), localizationKey(Event::ReasonCode::whitelistRule));
    EXPECT_EQ(role(bridge, "Skipped", M::SymbolRole), "hand.raised.fill");
    const QString time = role(bridge, "Skipped", M::TimeLabelRole).toString(); // today: the time of day, no seconds
    // Looks for parts of the time rather than one fixed text, so that "9:00 AM" and "09:00" both
    // pass.
    EXPECT_TRUE(time.contains("9") && time.contains("00") && !time.contains("02")) << time.toStdString();
}

TEST_F(ActivityHistoryBridgeTest, ThousandsOfEventsAreListedOnceEachUnderTheirDays)
{
    // A history file as a long run of Orvo leaves it, loaded by a new store.
    const Date now = scheduler.wallNow();
    std::vector<Event> file;
    // Events ten minutes apart going back from now: 4999 steps make almost 35 days, enough to fill
    // today, yesterday, this week and the earlier days. The app ids repeat after 50 events.
    for (int i = 0; i < 5000; ++i)
        file.push_back(EventBuilder(now.addingSeconds(-i * 600.0)).bundle(QStringLiteral("org.example.App%1").arg(i % 50)).message("E"));
    // Written in the stored JSON form under a key of its own, so the events pass through the
    // store's loading and not through 5000 calls of record().
    defaults.setData(QStringLiteral("long"), dumpJson(encodeJson(file)));
    const auto loaded = ActivityHistoryStore::create(defaults, QStringLiteral("long"), 20000, [this] { return scheduler.wallNow(); });
    // Checks that loading dropped nothing, since otherwise a wrong count below could not be blamed
    // on the list.
    ASSERT_EQ(loaded->events.get().size(), 5000u);
    ActivityHistoryBridge bridge(loaded.get(), HistoryCalendar::current());
    bridge.appeared();
    bridge.setValue("selectedTimeRange", "all");
    const auto& items = bridge.rows()->items();
    int rows = 0;
    int headerTotal = 0;
    for (const auto& item : items) {
        // Headers and rows share one list: a header has a group index of zero or more and the
        // number of its events, a row has a negative index.
        if (item.group >= 0)
            headerTotal += item.count;
        else
            ++rows;
    }
    EXPECT_EQ(rows, 5000);
    // The counts in the headers must add up to the rows listed. An event left out or listed twice
    // would show in one of the two totals.
    EXPECT_EQ(headerTotal, 5000);
}

// Demo mode lists its scripted day in every group the tab shows, never the user's events, and
// never writes into the user's history; leaving it lists the user's again.
TEST_F(ActivityHistoryBridgeTest, DemoModeListsItsSampleDayInPlaceOfTheUsersHistory)
{
    // Declared before the bridge and therefore destroyed after it, so the manager exists as long
    // as the bridge does.
    DemoModeManager demo;
    DemoModeManager::setShared(&demo);
    store->record(event(localDate(kZone, 2025, 6, 18, 9, 0), "Mine"));
    ActivityHistoryBridge bridge(store.get(), HistoryCalendar::current());
    bridge.appeared();
    ASSERT_EQ(listed(bridge), (QStringList{"#Today:1", "Mine"}));

    // Assigning the property is enough: the next line already reads the sample list, with no
    // reopening of the tab.
    demo.isDemoModeActive = true;
    const QStringList sample = listed(bridge);
    EXPECT_FALSE(sample.contains("Mine"));
    EXPECT_TRUE(sample.contains("Auto-quit closed Figma")) << sample.join(" | ").toStdString();
    EXPECT_TRUE(sample.contains("Did not close Safari because it is in Whitelist"));
    EXPECT_TRUE(sample.contains("Could not close Slack"));
    const QVariantMap weekly = bridge.value("weeklySummary").toMap();
    EXPECT_GT(weekly.value("automaticallyHandled").toInt(), 0);
    EXPECT_GT(weekly.value("protectedDecisions").toInt(), 0);
    EXPECT_GT(weekly.value("needsAttention").toInt(), 0);
    // The sample events are shown but not recorded, so the user's store still holds just its one
    // event.
    EXPECT_EQ(store->events.get().size(), 1u);

    demo.isDemoModeActive = false;
    EXPECT_EQ(listed(bridge), (QStringList{"#Today:1", "Mine"}));
    // The shared pointer refers to a local object and is cleared before that object goes out of
    // scope; later tests would otherwise reach a destroyed manager.
    DemoModeManager::setShared(nullptr);
}

} // namespace
} // namespace orvo
