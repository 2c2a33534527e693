#pragma once

#include "platform/RunningApplication.h"
#include "platform/Signal.h"
#include "vocabulary/ActivityHistoryEvent.h"

#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace orvo {

class AutoQuitEngine;
class ProcessMonitor;
class UserSettings;
class Workspace;

// Starts the short countdown of an instant-task application when it loses focus: its idle clock in
// the engine restarts at that moment and, once per spell in the background, a history event says
// the instant task started. The engine's passes do the quitting. Main thread only.
class InstantTaskMonitor final {
public:
    // Refers to the engine without owning it. Observes the workspace for its whole life.
    InstantTaskMonitor(std::shared_ptr<UserSettings> settings, ProcessMonitor& processMonitor, AutoQuitEngine* engine,
                       Workspace& workspace);
    InstantTaskMonitor(const InstantTaskMonitor&) = delete;
    InstantTaskMonitor& operator=(const InstantTaskMonitor&) = delete;

    // Replaced by the root object together with its own.
    std::shared_ptr<UserSettings> settings;
    std::function<void(const ActivityHistoryEvent&)> activityHistoryRecorder;

    // Instant-task applications that lost focus and have not been activated since.
    const std::set<QString>& scheduledBundleIds() const { return scheduledBundleIds_; }

private:
    void handleDeactivation(const RunningApplicationRef& app);

    ProcessMonitor& processMonitor_;
    std::weak_ptr<AutoQuitEngine*> engine_;
    std::set<QString> scheduledBundleIds_;
    std::vector<Subscription> observers_;
    std::shared_ptr<InstantTaskMonitor*> self_ = std::make_shared<InstantTaskMonitor*>(this);
};

} // namespace orvo
