#pragma once

#include "demo/DemoCapture.h"
#include "platform/Observable.h"
#include "vocabulary/AppInfo.h"

#include <QString>

#include <vector>

namespace orvo {

class ProcessMonitor;

// Demo mode: while it is on, the interface shows sample data instead of the real applications.
// For now it is always off and has no scenarios; the demo tools fill it in.
class DemoModeManager : public ObservableObject {
public:
    // Posted on the default notification center, without an object, whenever demo mode is switched
    // or its scenario changes.
    static const QString stateChangedNotificationName;

    static DemoModeManager& shared();
    // Tests install their own; nullptr restores the built-in one.
    static void setShared(DemoModeManager* manager);
    // Makes the monitor list the shared manager's sample rows while demo mode is on.
    static void driveListing(ProcessMonitor& monitor);

    DemoModeManager() = default;
    virtual ~DemoModeManager() = default;

    Published<bool> isDemoModeActive{*this, false};
    // The capture waiting for a window to show its scenario; none when no capture waits.
    Published<std::optional<DemoCaptureRenderRequest>> activeCaptureRequest{*this, std::nullopt};
    // Which request a window has acknowledged.
    DemoCaptureRenderCoordinator renderCoordinator;

    // Makes a new request the active one, then publishes it (which wakes the windows).
    DemoCaptureRenderRequest issueCaptureRequest(const QUuid& id, DemoScenario scenario);
    // What a window showing `surface` does whenever the active request changes: acknowledge it.
    void acknowledgeActiveCaptureRequest(DemoCaptureSurface surface);

    // The rows of the current scenario, in display order. Sample rows are built from plain values
    // and carry no process of their own: nothing may signal them.
    virtual std::vector<AppInfo> getMockAppsForCurrentScenario() const { return {}; }
};

} // namespace orvo
