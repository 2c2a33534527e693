#pragma once

#include "platform/Observable.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "processes/AppInfo.h"
#include "processes/ProcessMonitorRefreshPolicy.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace orvo {

class AppState;
class UserSettings;
class ActivityHistoryStore;

// The one object that knows which applications run, and the only path by which one is quit.
// Lives on the main thread for the whole process.
class ProcessMonitor final : public ObservableObject {
public:
    ProcessMonitor();
    ~ProcessMonitor();
    ProcessMonitor(const ProcessMonitor&) = delete;
    ProcessMonitor& operator=(const ProcessMonitor&) = delete;

    Published<std::vector<AppInfo>> runningApps{*this, {}};
    Published<double> totalCPU{*this, 0.0};
    Published<double> totalMemory{*this, 0.0};
    Published<bool> isTrusted{*this, true};

    std::shared_ptr<UserSettings> settings;
    std::weak_ptr<ActivityHistoryStore> activityHistoryStore;

    static const std::vector<QString>& variantCapableBundleIdentifiers();
    static bool isVariantCapable(const QString& bundleIdentifier);

    const ProcessMonitorRefreshPolicy refreshPolicy{};

    void startAdaptiveRefresh(AppState& appState);
    void refreshApps();
    void togglePin(std::int32_t pid);

    // ---- state the tests and the interface read ----
    bool isUIVisible() const { return isUIVisible_; }
    long fastRefreshTickCount() const { return fastRefreshTickCount_; }
    bool hasStartedAdaptiveRefresh() const { return hasStartedAdaptiveRefresh_; }

private:
    struct ListingSnapshot {
        bool showBackgroundApps = false;
        bool showSystemApps = false;
        std::vector<QString> whitelist;
        std::vector<QString> blacklist;
        std::set<QString> configuredBundleIds;
    };

    void installWorkspaceObservers();
    void configureRefreshTimer(bool visible);
    void pruneProcessState(const std::set<std::int32_t>& livePids);
    bool shouldListApplication(const RunningApplication& app, bool variantAware) const;
    static bool isSystemLocation(const RunningApplication& app);
    void postRefresh();

    ListingSnapshot listing_;
    std::vector<Subscription> workspaceObserverTokens_;
    Subscription demoModeObserver_;
    ScheduledWork refreshTimer_;
    long fastRefreshTickCount_ = 0;
    bool hasStartedAdaptiveRefresh_ = false;
    bool isUIVisible_ = false;
    std::vector<Subscription> visibilityCancellable_;

    // Kept alive while the monitor lives; deferred work holds it weakly.
    std::shared_ptr<ProcessMonitor*> self_ = std::make_shared<ProcessMonitor*>(this);
};

} // namespace orvo
