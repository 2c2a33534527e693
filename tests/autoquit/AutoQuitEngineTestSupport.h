#pragma once

#include "appcore/AppState.h"
#include "autoquit/AutoQuitEngine.h"
#include "autoquit/UserAttentionSkill.h"
#include "history/ActivityHistoryStore.h"
#include "history/NotificationManager.h"
#include "platform/UserDefaults.h"
#include "processes/ProcessMonitor.h"
#include "protection/ProtectionDecision.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "support/FakeAIAppLeaseManager.h"
#include "support/FakeIdleTimeProvider.h"
#include "support/FakeMemoryPressureSampling.h"
#include "support/FakePowerSourceMonitor.h"
#include "support/FakeProtectionMonitors.h"
#include "support/FakeSessionMonitor.h"
#include "support/PendingValue.h"
#include "support/ProcessMonitorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

namespace orvo::test {

// The application most engine tests watch.
inline const QString kEditor = QStringLiteral("org.example.Editor");

// An engine over a fake desktop on virtual time: a real process monitor (whose quits the fake
// desktop answers), a real protection decision over fake monitors, a real history store on
// in-memory defaults, and fakes for leases, idle time, session, power and memory pressure.
class AutoQuitEngineFixture : public ::testing::Test, public ProcessMonitorHarness {
public:
    using LeaseStatus = AIAppLeaseManager::LeaseStatus;

    void SetUp() override
    {
        wireMonitor();
        decision.setSettings(settings);
        scenes = std::make_unique<SceneConfigManager>();
        engine = std::make_unique<AutoQuitEngine>(*monitor, decision, &leases, scenes.get(), settings, history, idle, pressure,
                                                  &session, &power);
    }

    void TearDown() override
    {
        leases.pending.reset();
        scheduler.advance(120); // let every pass and quit end before their objects go
        engine.reset();
        monitor.reset();
        AppState::resetShared();
    }

    // Adds an application to the desktop and lists it.
    RunningApplicationRef addApp(pid_t pid, const QString& bundleId, FakeWorkspace::AppSpec spec = {})
    {
        spec.pid = pid;
        spec.bundleIdentifier = bundleId;
        if (!spec.name)
            spec.name = bundleId;
        auto app = workspace.addApp(spec);
        monitor->refreshApps();
        return app;
    }

    // One full pass, run to its end (a held lease read is the test's to release).
    void pass()
    {
        TaskResult<bool> done(runPass());
        for (int i = 0; i < 100 && !done.isDone(); ++i)
            scheduler.runPending();
        ASSERT_TRUE(done.isDone()) << "the pass did not end";
        scheduler.runPending(); // the quit task it may have posted
    }
    QCoro::Task<bool> runPass()
    {
        co_await engine->checkAndQuit();
        co_return true;
    }

    // Moves virtual time on, running the quits under way.
    void wait(double seconds) { scheduler.advance(seconds); }
    // The passes a running engine makes at the traffic guard's pace before it quits a candidate
    // whose rule follows traffic.
    void followTraffic(double seconds)
    {
        for (double t = 0; t < seconds; t += ProtectionDecision::kTrafficRecheckInterval) {
            pass();
            wait(ProtectionDecision::kTrafficRecheckInterval);
        }
    }

    bool wasAskedToQuit(pid_t pid) const
    {
        return std::count(workspace.terminateRequests.begin(), workspace.terminateRequests.end(), pid) > 0;
    }
    long quitRequests(pid_t pid) const
    {
        return long(std::count(workspace.terminateRequests.begin(), workspace.terminateRequests.end(), pid));
    }
    bool hasClock(const QString& bundleId) const { return engine->idleTimes->count(bundleId) > 0; }

    std::vector<Event> eventsFor(const QString& bundleId, std::optional<Event::ReasonCode> reason = std::nullopt) const
    {
        std::vector<Event> found;
        for (const auto& event : recorded)
            if (event.bundleId == bundleId && (!reason || event.reasonCode == *reason))
                found.push_back(event);
        return found;
    }

    void setRule(const QString& bundleId, const std::function<void(AppConfig&)>& edit)
    {
        settings->appConfigs.modify([&](auto& rules) {
            auto it = rules.find(bundleId);
            if (it == rules.end())
                it = rules.emplace(bundleId, AppConfig(bundleId, bundleId)).first;
            edit(it->second);
        });
    }

    // Makes a scene active.
    void activateScene(SceneConfig scene)
    {
        scenes->scenes = {scene};
        scenes->activeSceneId = scene.id;
    }

    std::size_t passCount() const { return leases.snapshotRequests.size(); }

    FakeAIAppLeaseManager leases;
    FakeSessionMonitor session;
    FakePowerSourceMonitor power;
    std::shared_ptr<FakeIdleTimeProvider> idle = std::make_shared<FakeIdleTimeProvider>();
    std::shared_ptr<FakeMemoryPressureSampling> pressure = std::make_shared<FakeMemoryPressureSampling>();
    std::shared_ptr<FakeResourceMonitor> resources = std::make_shared<FakeResourceMonitor>();
    std::shared_ptr<FakeDiskMonitor> disk = std::make_shared<FakeDiskMonitor>();
    ProtectionDecision decision{nullptr, resources, disk, 0.5, {}};
    UserAttentionSkill attention;
    std::unique_ptr<SceneConfigManager> scenes;
    std::unique_ptr<AutoQuitEngine> engine;
};

} // namespace orvo::test
