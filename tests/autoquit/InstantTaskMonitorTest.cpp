/*
 * Checks what InstantTaskMonitor does when a listed application loses focus: it restarts the idle
 * clock in the engine, records an event once per spell, and keeps the application in its scheduled
 * set until it is activated again. The tests move focus in the fixture's workspace, let the
 * scheduler run the posted tasks, then look at the engine's idleTimes, the collected events and
 * that set. Nothing is expected before those tasks have run. The last test goes on through the
 * engine's passes to the quit itself.
 */
#include "autoquit/InstantTaskMonitor.h"

#include "AutoQuitEngineTestSupport.h"
#include "support/LogCapture.h"

using namespace orvo;
using namespace orvo::test;

namespace {

const QString kNotes = QStringLiteral("org.example.Notes");

class InstantTaskMonitorTest : public AutoQuitEngineFixture {
protected:
    void SetUp() override
    {
        AutoQuitEngineFixture::SetUp();
        settings->instantTaskApps = {kNotes};
        instant = std::make_unique<InstantTaskMonitor>(settings, *monitor, engine.get(), workspace);
        instant->activityHistoryRecorder = [this](const Event& event) { events.push_back(event); };
        notes = addApp(10, kNotes, {.name = QStringLiteral("Notes")});
        addApp(11, kEditor, {.name = QStringLiteral("Editor")});
    }
    void TearDown() override
    {
        // The monitor was built with a reference to the application monitor and a raw engine
        // pointer, so it goes before the base fixture takes its turn.
        instant.reset();
        AutoQuitEngineFixture::TearDown();
    }

    // Focus moves from Notes to the editor, and the tasks this posts run.
    void leaveNotes()
    {
        workspace.activateApp(10);
        workspace.activateApp(11);
        scheduler.runPending();
    }
    std::optional<double> clock(const QString& id) const
    {
        const auto it = engine->idleTimes->find(id);
        return it == engine->idleTimes->end() ? std::nullopt : std::optional<double>(it->second);
    }

    std::unique_ptr<InstantTaskMonitor> instant;
    RunningApplicationRef notes;
    std::vector<Event> events;
};

TEST_F(InstantTaskMonitorTest, LosingFocusRestartsTheClockAndRecordsOneEventPerSpellInTheBackground)
{
    LogCapture logs;
    // Time passes first, so a clock left from the start of the test could not equal now() by
    // chance.
    wait(100);
    leaveNotes();
    EXPECT_EQ(clock(kNotes), scheduler.now());
    ASSERT_EQ(events.size(), 1u);
    const Event& event = events.front();
    EXPECT_EQ(event.bundleId, kNotes);
    EXPECT_EQ(event.appName, QStringLiteral("Notes"));
    EXPECT_EQ(event.category, Event::Category::quit);
    EXPECT_EQ(event.action, Event::Action::instantTaskScheduled);
    EXPECT_EQ(event.outcome, Event::Outcome::info);
    EXPECT_EQ(event.reasonCode, Event::ReasonCode::instantTaskDeactivated);
    EXPECT_EQ(event.source, Event::Source::instantTask);
    EXPECT_EQ(event.message, QStringLiteral("Instant task started — Notes"));
    EXPECT_EQ(event.details, std::nullopt);
    EXPECT_EQ(event.quitAttemptID, std::nullopt);
    EXPECT_EQ(instant->scheduledBundleIds(), std::set<QString>{kNotes});

    // Losing focus again without an activation in between: the clock restarts, no new event.
    wait(10);
    workspace.deactivateActiveApp(); // the editor
    // Sets the state on the application itself instead of calling activateApp, so the monitor
    // hears of no activation and the spell stays open.
    notes->setActive(true);
    workspace.deactivateActiveApp();
    scheduler.runPending();
    EXPECT_EQ(clock(kNotes), scheduler.now());
    EXPECT_EQ(events.size(), 1u);
    // Each time Notes loses focus a line is logged, once in leaveNotes() and once in the second
    // round, though only one event exists. The editor is not listed and adds none.
    EXPECT_EQ(logs.messages(QStringLiteral("InstantTask")),
              QStringList(2, QStringLiteral("instant task triggered: Notes deactivated, starting short countdown.")));

    // Activated and left again: a new spell.
    leaveNotes();
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(InstantTaskMonitorTest, OnlyInstantTaskApplicationsCountAndOnlyWhileTheModeIsOn)
{
    // The list is matched exactly: a variant of a listed application is not an instant task.
    auto variant = addApp(12, kNotes + QStringLiteral("#draft"));
    workspace.activateApp(12);
    workspace.activateApp(11);
    scheduler.runPending();
    EXPECT_FALSE(clock(kNotes + QStringLiteral("#draft")));

    // A rule marks it, found through the base identifier.
    setRule(kNotes, [](AppConfig& rule) { rule.isInstant = true; });
    workspace.activateApp(12);
    workspace.activateApp(11);
    scheduler.runPending();
    EXPECT_TRUE(clock(kNotes + QStringLiteral("#draft")));

    settings->enableInstantTask = false;
    // The variant's last loss of focus came under its rule, so what it recorded is dropped and
    // empty() below speaks only of the time with the mode off.
    events.clear();
    leaveNotes();
    EXPECT_FALSE(clock(kNotes));
    EXPECT_TRUE(events.empty());
    // Asks for Notes alone, since the variant lost focus while the mode was still on and has not
    // come back.
    EXPECT_TRUE(instant->scheduledBundleIds().count(kNotes) == 0);
}

// One that no desktop entry names goes by the key Orvo gives its process, on the list as anywhere.
TEST_F(InstantTaskMonitorTest, AnApplicationWithoutADesktopEntryIsAnInstantTaskUnderItsKey)
{
    workspace.addApp({.pid = 30, .name = QStringLiteral("sketch")});
    monitor->refreshApps();
    const QString sketch = AppInfo::unknownApplicationKey(30);
    settings->instantTaskApps = {sketch};
    workspace.activateApp(30);
    workspace.activateApp(11);
    scheduler.runPending();
    EXPECT_EQ(clock(sketch), scheduler.now());
    EXPECT_EQ(instant->scheduledBundleIds(), std::set<QString>{sketch});
    workspace.activateApp(30);
    scheduler.runPending();
    EXPECT_TRUE(instant->scheduledBundleIds().empty()) << "coming back ends the spell";
}

TEST_F(InstantTaskMonitorTest, WithoutRecorderOrEngineTheRestStillHappens)
{
    instant->activityHistoryRecorder = nullptr;
    leaveNotes();
    EXPECT_TRUE(clock(kNotes));
    EXPECT_EQ(instant->scheduledBundleIds(), std::set<QString>{kNotes});
    // Besides ending the spell, this leaves Notes in front, so activating the editor further down
    // takes focus from it while the orphan is watching.
    workspace.activateApp(10);
    scheduler.runPending();
    EXPECT_TRUE(instant->scheduledBundleIds().empty());

    // The engine is gone: no clock to restart, but the event is still recorded.
    InstantTaskMonitor orphan(settings, *monitor, nullptr, workspace);
    std::vector<Event> orphanEvents;
    orphan.activityHistoryRecorder = [&](const Event& event) { orphanEvents.push_back(event); };
    workspace.activateApp(11);
    scheduler.runPending();
    EXPECT_EQ(orphanEvents.size(), 1u);
    EXPECT_EQ(orphan.scheduledBundleIds(), std::set<QString>{kNotes});

    // A monitor that is gone before its tasks run leaves them nothing to do.
    {
        InstantTaskMonitor gone(settings, *monitor, engine.get(), workspace);
        workspace.activateApp(10);
        workspace.activateApp(11);
    }
    // The tasks posted inside the block run only here, after their monitor is destroyed. No
    // expectation follows: getting through them is the check.
    scheduler.runPending();
}

TEST_F(InstantTaskMonitorTest, TheFirstFullPassThirtySecondsAfterLosingFocusQuitsIt)
{
    // An hour, so the ordinary idle timeout cannot explain a quit after thirty seconds.
    settings->quitTimeout = 3600;
    leaveNotes();
    wait(29);
    pass();
    EXPECT_FALSE(wasAskedToQuit(10));
    // 29 + 1 = 30 seconds since focus was lost: the earlier pass left Notes alone, the next one
    // takes it.
    wait(1);
    pass();
    wait(1);
    EXPECT_TRUE(wasAskedToQuit(10));
    EXPECT_FALSE(wasAskedToQuit(11));
    const auto quits = eventsFor(kNotes);
    // Without an event the loop below would succeed having checked nothing.
    ASSERT_FALSE(quits.empty());
    for (const auto& event : quits)
        EXPECT_EQ(event.source, Event::Source::instantTask) << rawValue(event.action).toStdString();
}

} // namespace
