// The engine on a real desktop: a private X display with a window manager, real test window
// applications, and the application's own service graph over the X11 workspace, its idle time and
// the process table, with in-memory defaults and the Qt scheduler. Waits run the event loop for a
// bounded time.

#include "appcore/AppState.h"
#include "autoquit/AutoQuitEngine.h"
#include "autoquit/UserAttentionSkill.h"
#include "history/ActivityHistoryStore.h"
#include "history/NotificationManager.h"
#include "lease/AIAppLeaseManager.h"
#include "platform/x11/X11IdleTimeProvider.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "processes/MemoryPressureMonitor.h"
#include "processes/ProcessMonitor.h"
#include "protection/ProtectionDecision.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "support/FakeUserNotificationCenter.h"
#include "support/FullPasses.h"
#include "support/TestAppGraph.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace orvo;
using namespace orvo::test;

namespace {

using Event = ActivityHistoryEvent;

// Runs the event loop until the condition holds; false once `seconds` have passed.
bool waitUntil(const std::function<bool()>& condition, double seconds = 15)
{
    return runEventsWithin(seconds, condition);
}

struct EndToEndApp {
    QString id;
    QString wmClass;
};

const EndToEndApp kIdle{QStringLiteral("org.orvo.e2e.Idle"), QStringLiteral("OrvoIdle")};
const EndToEndApp kWhitelisted{QStringLiteral("org.orvo.e2e.Whitelisted"), QStringLiteral("OrvoWhitelisted")};
const EndToEndApp kSceneKept{QStringLiteral("org.orvo.e2e.SceneKept"), QStringLiteral("OrvoSceneKept")};
const EndToEndApp kLongRule{QStringLiteral("org.orvo.e2e.LongRule"), QStringLiteral("OrvoLongRule")};
// Started last, so the window manager focuses it and it stays frontmost.
const EndToEndApp kFrontApp{QStringLiteral("org.orvo.e2e.Front"), QStringLiteral("OrvoFront")};

bool hasTkinter()
{
    return QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import tkinter")}) == 0;
}

void writeDesktopEntry(const EndToEndApp& app)
{
    const QString applications = dataHome() + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    QFile entry(applications + QLatin1Char('/') + app.id + QStringLiteral(".desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=orvo-e2e\nStartupWMClass=%1\n").arg(app.wmClass).toUtf8());
}

// A python window that no desktop entry names, listed under its script's name.
void startScript(QProcess& python, const QString& name)
{
    const QString script = dataHome() + QLatin1Char('/') + name + QStringLiteral(".py");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import tkinter\nroot = tkinter.Tk()\nroot.title('" + name.toUtf8() + "')\nroot.mainloop()\n");
    file.close();
    python.start(QStringLiteral("python3"), {script});
    ASSERT_TRUE(python.waitForStarted());
    Workspace& workspace = Workspace::shared();
    const pid_t pid = pid_t(python.processId());
    ASSERT_TRUE(waitUntil([&] { return workspace.runningApplication(pid) != nullptr; })) << "the python window was not listed";
    const auto listed = workspace.runningApplication(pid);
    EXPECT_FALSE(listed->bundleIdentifier().has_value());
    EXPECT_EQ(listed->localizedName(), name);
}

void stop(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool quitForIdleness(const ActivityHistoryStore& history, const QString& id)
{
    const auto events = history.events.get();
    return std::any_of(events.begin(), events.end(), [&](const Event& e) {
        return e.bundleId == id && e.action == Event::Action::quitSucceeded && e.reasonCode == Event::ReasonCode::idleTimeoutReached;
    });
}

} // namespace

TEST(AutoQuitEndToEndTest, QuitsTheIdleApplicationAndKeepsThoseThatListsScenesAndRulesKeep)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);

    const QString applications = dataHome() + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    std::map<QString, std::unique_ptr<TestWindowApp>> running;
    for (const EndToEndApp& app : {kIdle, kWhitelisted, kSceneKept, kLongRule, kFrontApp}) {
        QFile entry(applications + QLatin1Char('/') + app.id + QStringLiteral(".desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=orvo-e2e\nStartupWMClass=%1\n")
                        .arg(app.wmClass)
                        .toUtf8());
    }
    for (const EndToEndApp& app : {kIdle, kWhitelisted, kSceneKept, kLongRule, kFrontApp}) {
        auto started = startTestWindowApp({QStringLiteral("--wm-class"), app.wmClass.toLower(), app.wmClass});
        ASSERT_TRUE(started->isReady()) << started->error().toStdString();
        running.emplace(app.id, std::move(started));
    }

    Workspace& workspace = Workspace::shared();
    auto listedWith = [&](const EndToEndApp& app) {
        const auto apps = workspace.runningApplications(app.id);
        return apps.empty() ? nullptr : apps.front();
    };
    ASSERT_TRUE(waitUntil([&] {
        for (const EndToEndApp& app : {kIdle, kWhitelisted, kSceneKept, kLongRule, kFrontApp})
            if (!listedWith(app))
                return false;
        return true;
    })) << "the workspace did not list every test application";
    ASSERT_TRUE(waitUntil([&] { return listedWith(kFrontApp)->isActive(); }));

    // The application's own wiring, over the real desktop and its idle time.
    TestAppGraph graph;
    graph.layers.idleTime = [] { return std::make_shared<X11IdleTimeProvider>(); };
    graph.settings = std::make_shared<UserSettings>();
    auto& settings = graph.settings;
    settings->quitTimeout = 1;
    settings->whitelist.modify([](auto& list) { list.push_back(kWhitelisted.id); });
    settings->appConfigs.modify([](auto& rules) {
        AppConfig rule(kLongRule.id, kLongRule.wmClass);
        rule.customTimeout = 3600;
        rules.insert_or_assign(kLongRule.id, rule);
    });
    AppState& state = graph.build();
    SceneConfigManager& scenes = *state.sceneManager;
    SceneConfig scene;
    scene.name = QStringLiteral("Writing");
    scene.whitelistAdditions = {kSceneKept.id};
    scenes.scenes = {scene};
    scenes.activeSceneId = scene.id;

    state.isMenuBarVisible = true; // one-second cadence
    state.startBackgroundServices();
    AutoQuitEngine& engine = *state.autoQuitEngine;
    auto history = state.activityHistoryStore;

    TestWindowApp& idle = *running.at(kIdle.id);
    FullPasses passes(engine);
    ASSERT_TRUE(waitUntil([&] { return idle.hasExited(); })) << "the idle application was not quit";
    // A few more passes, in which nothing else may go.
    ASSERT_TRUE(passes.awaitMore(3, 15)) << "the engine stopped its passes";
    for (const EndToEndApp& app : {kWhitelisted, kSceneKept, kLongRule, kFrontApp})
        EXPECT_FALSE(engine.autoQuittingBundleIds->count(app.id)) << app.id.toStdString();

    auto eventsFor = [&](const QString& id) {
        std::vector<Event> found;
        for (const auto& event : history->events.get())
            if (event.bundleId == id)
                found.push_back(event);
        return found;
    };
    const auto idleEvents = eventsFor(kIdle.id);
    const auto succeeded = std::find_if(idleEvents.begin(), idleEvents.end(),
                                        [](const Event& e) { return e.action == Event::Action::quitSucceeded; });
    ASSERT_NE(succeeded, idleEvents.end()) << "no successful quit in the history";
    EXPECT_EQ(succeeded->category, Event::Category::quit);
    EXPECT_EQ(succeeded->outcome, Event::Outcome::success);
    EXPECT_EQ(succeeded->reasonCode, Event::ReasonCode::idleTimeoutReached);
    EXPECT_EQ(succeeded->source, Event::Source::autoQuit);

    for (const EndToEndApp& app : {kWhitelisted, kSceneKept, kLongRule, kFrontApp}) {
        EXPECT_FALSE(running.at(app.id)->hasExited()) << app.id.toStdString();
        // Lists, scenes, rules and the frontmost application keep an application out of the quit
        // candidates silently; nothing of theirs lands in the history.
        EXPECT_TRUE(eventsFor(app.id).empty()) << app.id.toStdString();
    }
    EXPECT_FALSE(engine.idleTimes->count(kWhitelisted.id));
    EXPECT_FALSE(engine.idleTimes->count(kSceneKept.id));
    ASSERT_TRUE(engine.idleTimes->count(kLongRule.id)) << "the application under a longer rule has its clock running";
    EXPECT_LT(*engine.idleProgress(kLongRule.id), 0.01);
    EXPECT_EQ(engine.effectiveThreshold(kLongRule.id), 3600);
}

// A script without a desktop entry, a python window, goes by the identifier Orvo gives it (named
// after its script) and is quit when idle like any other application.
TEST(AutoQuitEndToEndTest, AnIdleScriptWithoutADesktopEntryIsQuit)
{
    if (!hasTkinter())
        GTEST_SKIP() << "python3 with tkinter is needed for this test";
    ORVO_START_PRIVATE_X_DISPLAY(display);

    // The application that stays frontmost has an entry; the script has none.
    writeDesktopEntry(kFrontApp);
    QProcess python;
    startScript(python, QStringLiteral("idle_notes"));
    if (HasFatalFailure())
        return stop(python);
    const pid_t pid = pid_t(python.processId());

    // Started last, so that it is frontmost and the script is not.
    Workspace& workspace = Workspace::shared();
    auto front = startTestWindowApp({QStringLiteral("--wm-class"), kFrontApp.wmClass.toLower(), kFrontApp.wmClass});
    ASSERT_TRUE(front->isReady()) << front->error().toStdString();
    ASSERT_TRUE(waitUntil([&] {
        const auto apps = workspace.runningApplications(kFrontApp.id);
        return !apps.empty() && apps.front()->isActive();
    }));

    TestAppGraph graph;
    graph.layers.idleTime = [] { return std::make_shared<X11IdleTimeProvider>(); };
    graph.settings = std::make_shared<UserSettings>();
    graph.settings->quitTimeout = 1;
    AppState& state = graph.build();
    state.isMenuBarVisible = true; // one-second cadence
    state.startBackgroundServices();

    const QString id = AppInfo::unknownApplicationKey(pid);
    EXPECT_TRUE(waitUntil([&] { return python.state() == QProcess::NotRunning && quitForIdleness(*state.activityHistoryStore, id); }, 60))
        << "the idle script was not quit";
    EXPECT_FALSE(front->hasExited());
    stop(python);
}

// The application in front is never quit for idleness, though no desktop entry names it: the
// script's window in front outlives an idle application's quit and the passes after it, and goes
// once another window is in front.
TEST(AutoQuitEndToEndTest, AScriptInFrontIsKeptUntilAnotherWindowIsInFront)
{
    if (!hasTkinter())
        GTEST_SKIP() << "python3 with tkinter is needed for this test";
    ORVO_START_PRIVATE_X_DISPLAY(display);

    writeDesktopEntry(kIdle);
    writeDesktopEntry(kFrontApp);
    auto idle = startTestWindowApp({QStringLiteral("--wm-class"), kIdle.wmClass.toLower(), kIdle.wmClass});
    ASSERT_TRUE(idle->isReady()) << idle->error().toStdString();
    // Started last, so that the window manager puts it in front.
    QProcess python;
    startScript(python, QStringLiteral("reading"));
    if (HasFatalFailure())
        return stop(python);
    const pid_t pid = pid_t(python.processId());
    Workspace& workspace = Workspace::shared();
    ASSERT_TRUE(waitUntil([&] { return workspace.runningApplication(pid)->isActive(); })) << "the script's window is not in front";

    TestAppGraph graph;
    graph.layers.idleTime = [] { return std::make_shared<X11IdleTimeProvider>(); };
    graph.settings = std::make_shared<UserSettings>();
    graph.settings->quitTimeout = 1;
    AppState& state = graph.build();
    state.isMenuBarVisible = true; // one-second cadence
    state.startBackgroundServices();
    AutoQuitEngine& engine = *state.autoQuitEngine;
    FullPasses passes(engine);

    // The timeout has run out for both: the idle one goes, the one in front stays.
    ASSERT_TRUE(waitUntil([&] { return idle->hasExited(); }, 60)) << "the idle application was not quit";
    ASSERT_TRUE(passes.awaitMore(3, 30)) << "the engine stopped its passes";
    const QString id = AppInfo::unknownApplicationKey(pid);
    EXPECT_EQ(python.state(), QProcess::Running) << "the script in front was quit";
    EXPECT_FALSE(quitForIdleness(*state.activityHistoryStore, id));
    ASSERT_TRUE(workspace.runningApplication(pid)->isActive());

    auto front = startTestWindowApp({QStringLiteral("--wm-class"), kFrontApp.wmClass.toLower(), kFrontApp.wmClass});
    ASSERT_TRUE(front->isReady()) << front->error().toStdString();
    EXPECT_TRUE(waitUntil([&] { return python.state() == QProcess::NotRunning && quitForIdleness(*state.activityHistoryStore, id); }, 60))
        << "the script was not quit once another window was in front";
    EXPECT_FALSE(front->hasExited());
    stop(python);
}
