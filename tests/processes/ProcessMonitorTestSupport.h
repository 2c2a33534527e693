#pragma once

#include "appcore/AppState.h"
#include "history/ActivityHistoryStore.h"
#include "history/NotificationManager.h"
#include "platform/UserDefaults.h"
#include "processes/ProcessMonitor.h"
#include "settings/UserSettings.h"
#include "support/FakeHelperToolClient.h"
#include "support/FakeProcessTable.h"
#include "support/FakeUserNotificationCenter.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace orvo::test {

// The root object's interface flag and settings, as the application hands them to the listing.
inline ProcessMonitor::AdaptiveRefreshInputs adaptiveRefreshInputs(AppState& state)
{
    return {state.showOnboarding.get(), state.isMenuBarVisible, state.settings};
}

// A process monitor over a fake desktop, a fake helper, a real history store with in-memory
// defaults and a real notification manager over a fake notification center, on virtual time.
class ProcessMonitorQuitFixture : public ::testing::Test {
protected:
    using Event = ActivityHistoryEvent;
    using QuitSource = ProcessMonitor::QuitSource;
    using Priority = ProcessMonitor::NotificationPriority;

    void SetUp() override
    {
        AppState::resetShared();
        AppState::shared().settings = settings;
        notifications = std::make_unique<NotificationManager>(&center, [this] { return monitor->runningApps.get(); });
        monitor = std::make_unique<ProcessMonitor>();
        monitor->settings = settings;
        monitor->activityHistoryStore = history;
        monitor->notificationManager = notifications.get();
        monitor->setLivenessProbe(workspace.livenessProbe());
        monitor->setResourceSampling(nullptr, [](std::function<void()> job) { job(); });
        historySubscription = history->events.subscribe([this](const std::vector<Event>& events) {
            for (auto it = events.rbegin(); it != events.rend(); ++it)
                if (seen.insert(it->id).second)
                    recorded.push_back(*it);
        });
        // A helper that confirms a kill ends the fake process the way SIGKILL does.
        helper.onTerminate = [this](pid_t pid) {
            const auto it = helper.terminateByPid.find(pid);
            const auto& behaviour = it != helper.terminateByPid.end() ? it->second : helper.terminateDefault;
            if (behaviour.mode == FakeHelperToolClient::Mode::succeed)
                killFake(pid);
        };
    }

    void TearDown() override
    {
        scheduler.advance(60); // let every attempt end before the monitor goes
        monitor.reset();
        AppState::resetShared();
    }

    void killFake(pid_t pid)
    {
        if (workspace.runningApplication(pid))
            workspace.endApp(pid);
        else
            workspace.setProcessAlive(pid, false);
    }

    RunningApplicationRef addApp(pid_t pid, const QString& bundleId, const QString& name = QStringLiteral("App"))
    {
        return workspace.addApp({.pid = pid, .bundleIdentifier = bundleId, .name = name});
    }

    // Makes `child` a child process of the listed application `parent`, as a resource sample finds it.
    AppInfo withChild(pid_t parent, pid_t child)
    {
        const std::uint64_t childStart = 9000 + std::uint64_t(child);
        table.processes[parent] = {.ppid = 1, .startTime = FakeWorkspace::defaultStartTime(parent)};
        table.processes[child] = {.ppid = parent, .startTime = childStart};
        workspace.setProcessAlive(child, true, childStart);
        monitor->refreshApps();
        monitor->refreshResourceUsage(false);
        scheduler.runPending();
        return listed(parent);
    }

    AppInfo listed(pid_t pid)
    {
        monitor->refreshApps();
        for (const auto& app : monitor->runningApps.get())
            if (app.id == pid)
                return app;
        ADD_FAILURE() << "pid " << pid << " is not listed";
        return AppInfo(pid, std::nullopt, QString());
    }

    // Runs an attempt to its end on virtual time and answers its result.
    bool run(QCoro::Task<bool> task)
    {
        TaskResult<bool> result(std::move(task));
        for (int step = 0; step < 10000 && !result.isDone(); ++step)
            scheduler.advance(0.01);
        EXPECT_TRUE(result.isDone()) << "the attempt did not end";
        return result.isDone() && result.value();
    }

    bool quit(const AppInfo& app, QuitSource source, bool force = false,
              Event::ReasonCode reason = Event::ReasonCode::idleTimeoutReached)
    {
        return run(monitor->quitApp(app, source, Priority::active, force, reason));
    }

    void setForceRule(const QString& bundleId, bool enabled)
    {
        AppConfig config(bundleId, QStringLiteral("App"));
        config.enableForceQuit = enabled;
        auto configs = settings->appConfigs.get();
        configs.insert_or_assign(bundleId, config);
        settings->appConfigs = configs;
    }

    std::int64_t failureCount(pid_t pid) const
    {
        const auto& counts = monitor->quitFailureCounts();
        const auto it = counts.find(pid);
        return it == counts.end() ? 0 : it->second;
    }

    const Event& lastEvent() const { return recorded.back(); }

    ManualScheduler scheduler;
    FakeWorkspace workspace;
    FakeHelperToolClient helper;
    FakeUserNotificationCenter center;
    FakeProcessTable table;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
    std::shared_ptr<ActivityHistoryStore> history = ActivityHistoryStore::create(*defaults, QStringLiteral("activityHistory.events"), 1000);
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    std::unique_ptr<NotificationManager> notifications;
    std::unique_ptr<ProcessMonitor> monitor;
    std::vector<Event> recorded;
    std::set<QUuid> seen;
    Subscription historySubscription;
};

} // namespace orvo::test
