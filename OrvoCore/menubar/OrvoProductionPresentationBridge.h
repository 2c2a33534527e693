#pragma once

#include "presentation/OrvoPresentationActionSink.h"

#include <QStringList>

#include <functional>

namespace orvo {

class AppState;

// The update check as the popover needs it (whoever owns the updater fills it in).
struct MenuBarUpdater {
    std::function<bool()> hasAvailableUpdate;
    std::function<void()> checkForUpdates;
};

// The live sink of the popover: turns each menu action into its effect on the running system
// (a settings flag, a graceful manual quit, a window's request to the shell, an update check, or
// our own termination). Settings and onboarding actions are ignored. Main thread only.
class OrvoProductionPresentationBridge final : public OrvoPresentationActionSink {
public:
    OrvoProductionPresentationBridge(AppState& appState, MenuBarUpdater updaterProvider);

    void send(const OrvoPresentationAction& action) override;

    // Asks our own application to quit; replaceable so that tests stay alive.
    static void setTerminateHandler(std::function<void()> handler);

private:
    void handleMenuAction(const OrvoMenuBarAction& action);
    // Quits every running application carrying one of the identifiers, in the monitor's order,
    // one after another, gracefully; returns before the first quit.
    void quitApplications(const QStringList& bundleIdentifiers);

    AppState& appState_;
    MenuBarUpdater updaterProvider_;
};

} // namespace orvo
