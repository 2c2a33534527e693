/*
 * Drives a real monitor against a private X display and separate test window processes, from
 * finding an application in the list to quitting it and reading the history event that results.
 * Each test starts a window process, waits until the monitor lists its pid, asks for a quit and
 * compares the outcome with the process's actual exit. Notifications go to a fake center, and the
 * fake helper records its calls, so a test can tell a graceful close from a kill.
 */
#include "appcore/AppState.h"
#include "history/ActivityHistoryStore.h"
#include "history/NotificationManager.h"
#include "platform/DesktopEntryIndex.h"
#include "platform/proc/LinuxProcessTable.h"
#include "platform/UserDefaults.h"
#include "platform/x11/X11Workspace.h"
#include "processes/ProcessMonitor.h"
#include "settings/UserSettings.h"
#include "support/FakeHelperToolClient.h"
#include "support/FakeUserNotificationCenter.h"
#include "support/PendingValue.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"
#include "support/EventPump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace orvo {
namespace {

using Event = ActivityHistoryEvent;

// One identifier serves as desktop file name, expected bundle identifier and rule key; the three
// must agree for the force-quit rule to apply.
const QString kAppId = QStringLiteral("org.orvo.EndToEnd");

bool waitUntil(const std::function<bool()>& condition, double seconds = 10) { return test::runEventsWithin(seconds, condition); }

// The real desktop, process table and scheduler; only the privileged helper is stood in for, by
// one that kills the way the daemon will: SIGKILL to the pid, checked against its start time.
class ProcessMonitorEndToEndTest : public ::testing::Test {
protected:
    // The order matters: the desktop entry is on disk before the index is built over its folder,
    // the workspace needs the display and the index, and it is shared before the monitor is
    // created.
    void SetUp() override
    {
        display = test::startPrivateXDisplay();
        // A machine that cannot provide a display skips the test; a display that should have
        // started but did not fails it.
        if (!display->isReady()) {
            if (display->isUnavailable())
                GTEST_SKIP() << display->error().toStdString();
            FAIL() << display->error().toStdString();
        }
        const QString applications = test::dataHome() + QStringLiteral("/applications");
        QDir().mkpath(applications);
        QFile entry(applications + QLatin1Char('/') + kAppId + QStringLiteral(".desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        // StartupWMClass is what ties a window to this entry; it matches the class that start()
        // gives its windows.
        entry.write("[Desktop Entry]\nType=Application\nName=Orvo End To End\nExec=orvo-end-to-end\nStartupWMClass=OrvoEndToEnd\n");
        entry.close();

        index = std::make_unique<DesktopEntryIndex>(QStringList{applications});
        QString failure;
        workspace = X11Workspace::open({display->name(), index.get(), &table}, &failure);
        ASSERT_TRUE(workspace) << failure.toStdString();
        Workspace::setShared(workspace.get());

        helper.terminateDefault = {test::FakeHelperToolClient::Mode::custom, nullptr,
                                   [](pid_t pid, std::optional<std::uint64_t> startTime) {
                                       // True means the signal was sent, not that the process is
                                       // gone, so the test still waits for the exit.
                                       return signalProcess(pid, startTime, SIGKILL) == SignalOutcome::sent;
                                   }};
        AppState::resetShared();
        AppState::shared().settings = settings;
        // The monitor does not exist yet; the lambda looks it up when called, so it must not run
        // before the assignment below or after TearDown resets it.
        notifications = std::make_unique<NotificationManager>(&center, [this] { return monitor->runningApps.get(); });
        notifications->settingsProvider = [this] { return settings; };
        monitor = std::make_unique<ProcessMonitor>();
        monitor->settings = settings;
        monitor->activityHistoryStore = history;
        monitor->notificationManager = notifications.get();
    }

    // Also runs when SetUp skipped or failed, with some pointers still null. The monitor goes
    // first because it holds a raw pointer to the notification manager, and the shared workspace
    // pointer is cleared before its object is destroyed.
    void TearDown() override
    {
        monitor.reset();
        apps.clear();
        Workspace::setShared(nullptr);
        workspace.reset();
        AppState::resetShared();
    }

    // The returned pointer stays owned by apps and is valid until TearDown; starting further
    // applications does not move it.
    test::TestWindowApp* start(QStringList arguments)
    {
        arguments << QStringLiteral("--wm-class") << QStringLiteral("orvo-end-to-end") << QStringLiteral("OrvoEndToEnd");
        apps.push_back(test::startTestWindowApp(arguments));
        EXPECT_TRUE(apps.back()->isReady()) << apps.back()->error().toStdString();
        return apps.back().get();
    }

    // A new window may take a moment to show up, so the list is refreshed on each check. Empty if
    // the pid has not appeared within the ten seconds.
    std::optional<AppInfo> listed(pid_t pid)
    {
        std::optional<AppInfo> found;
        waitUntil([&] {
            monitor->refreshApps();
            for (const auto& app : monitor->runningApps.get())
                if (app.id == pid)
                    found = app;
            return found.has_value();
        });
        return found;
    }

    // Empty means the quit did not finish in time, which equals neither true nor false, so a hang
    // fails either expectation.
    std::optional<bool> quit(const AppInfo& app)
    {
        test::TaskResult<bool> result(monitor->quitApp(app, ProcessMonitor::QuitSource::manual,
                                                       ProcessMonitor::NotificationPriority::active, false,
                                                       Event::ReasonCode::manualRequest));
        waitUntil([&] { return result.isDone(); }, 15);
        return result.isDone() ? std::optional<bool>(result.value()) : std::nullopt;
    }

    // Needs at least one recorded event, so call it after a quit has finished.
    const Event& newestEvent() const { return history->events->front(); }

    // Members are destroyed in reverse order, so the table and index, which the workspace points
    // to, must stay declared before it; likewise defaults must precede history, whose initializer
    // dereferences it.
    std::unique_ptr<test::PrivateXDisplay> display;
    LinuxProcessTable table;
    std::unique_ptr<DesktopEntryIndex> index;
    std::unique_ptr<X11Workspace> workspace;
    test::FakeHelperToolClient helper;
    test::FakeUserNotificationCenter center;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
    std::shared_ptr<ActivityHistoryStore> history = ActivityHistoryStore::create(*defaults, QStringLiteral("activityHistory.events"), 1000);
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    std::unique_ptr<NotificationManager> notifications;
    std::unique_ptr<ProcessMonitor> monitor;
    std::vector<std::unique_ptr<test::TestWindowApp>> apps;
};

TEST_F(ProcessMonitorEndToEndTest, ListsAWindowApplicationAndQuitsItGracefully)
{
    test::TestWindowApp* app = start({});
    const auto entry = listed(app->pid());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->bundleIdentifier, kAppId);
    EXPECT_EQ(entry->name, QStringLiteral("Orvo End To End"));

    EXPECT_EQ(quit(*entry), true);
    EXPECT_TRUE(waitUntil([&] { return app->hasExited(); }));
    EXPECT_EQ(newestEvent().action, Event::Action::quitSucceeded);
    EXPECT_EQ(newestEvent().message, QStringLiteral("Closed Orvo End To End"));
    EXPECT_TRUE(helper.terminateCalls.empty());
}

TEST_F(ProcessMonitorEndToEndTest, AnApplicationThatRefusesFailsAndIsKilledWhenItsRuleAllowsForceQuit)
{
    test::TestWindowApp* app = start({QStringLiteral("--refuse-quit")});
    const auto entry = listed(app->pid());
    ASSERT_TRUE(entry);
    // Read while the process is alive, since its start time can no longer be looked up once it has
    // been killed.
    const auto stat = table.stat(app->pid());
    ASSERT_TRUE(stat);

    // Without a rule, a refusal ends as a failure: the process lives on and the helper is not
    // asked.
    EXPECT_EQ(quit(*entry), false);
    EXPECT_EQ(newestEvent().action, Event::Action::quitFailed);
    EXPECT_EQ(newestEvent().message, QStringLiteral("Could not close Orvo End To End"));
    EXPECT_FALSE(app->hasExited());
    EXPECT_TRUE(helper.terminateCalls.empty());

    AppConfig rule(kAppId, QStringLiteral("Orvo End To End"));
    rule.enableForceQuit = true;
    // The monitor shares this settings object, so the rule applies to the next quit of the same
    // entry without a restart.
    settings->appConfigs = {{kAppId, rule}};
    EXPECT_EQ(quit(*entry), true);
    EXPECT_TRUE(waitUntil([&] { return app->hasExited(); }));
    EXPECT_EQ(newestEvent().action, Event::Action::forceQuitSucceeded);
    ASSERT_FALSE(helper.terminateCalls.empty());
    EXPECT_EQ(helper.terminateCalls.front().pid, app->pid());
    EXPECT_EQ(helper.terminateCalls.front().startTime, stat->startTime) << "the pid travels with its start time";
}

} // namespace
} // namespace orvo
