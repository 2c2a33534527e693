#pragma once

#include "appcore/AppState.h"
#include "processes/ProcessMonitor.h"
#include "support/FakeHelperToolClient.h"
#include "support/FakeProcessTable.h"
#include "support/LogCapture.h"
#include "support/PendingValue.h"
#include "support/ProcessMonitorHarness.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvo::test {

// The root object's interface flag and settings, as the application hands them to the listing.
inline ProcessMonitor::AdaptiveRefreshInputs adaptiveRefreshInputs(AppState& state)
{
    return {state.showOnboarding.get(), state.isMenuBarVisible, state.settings};
}

// The monitor of ProcessMonitorHarness with a fake helper and a fake process table.
class ProcessMonitorQuitFixture : public ::testing::Test, public ProcessMonitorHarness {
protected:
    using QuitSource = ProcessMonitor::QuitSource;
    using Priority = ProcessMonitor::NotificationPriority;

    void SetUp() override
    {
        wireMonitor();
        monitor->setResourceSampling(nullptr, [](std::function<void()> job) { job(); });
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

    FakeHelperToolClient helper;
    FakeProcessTable table;
};

} // namespace orvo::test
