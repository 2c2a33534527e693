#pragma once

#include "appcore/AppState.h"
#include "history/ActivityHistoryStore.h"
#include "history/NotificationManager.h"
#include "platform/UserDefaults.h"
#include "processes/ProcessMonitor.h"
#include "settings/UserSettings.h"
#include "support/FakeUserNotificationCenter.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"

#include <memory>
#include <set>
#include <vector>

namespace orvo::test {

// A process monitor over a fake desktop, on virtual time, with a real history store on in-memory
// defaults and a real notification manager over a fake notification center; every event the store
// records is collected, oldest first. Fixtures derive from it and call wireMonitor() in SetUp().
class ProcessMonitorHarness {
public:
    using Event = ActivityHistoryEvent;

    // Fresh application state holding the settings, and the monitor wired to its services.
    void wireMonitor()
    {
        AppState::resetShared();
        AppState::shared().settings = settings;
        notifications = std::make_unique<NotificationManager>(&center, [this] { return monitor->runningApps.get(); });
        monitor = std::make_unique<ProcessMonitor>();
        monitor->settings = settings;
        monitor->activityHistoryStore = history;
        monitor->notificationManager = notifications.get();
        monitor->setLivenessProbe(workspace.livenessProbe());
        historySubscription = history->events.subscribe([this](const std::vector<Event>& events) {
            for (auto it = events.rbegin(); it != events.rend(); ++it)
                if (seen.insert(it->id).second)
                    recorded.push_back(*it);
        });
    }

    ManualScheduler scheduler;
    FakeWorkspace workspace;
    FakeUserNotificationCenter center;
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
