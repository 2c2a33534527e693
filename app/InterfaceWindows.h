#pragma once

#include "appcore/StartupReadinessCoordinator.h"
#include "menubar/MenuBarWindow.h"
#include "portability/SettingsMigrationCoordinator.h"
#include "settingswindow/SettingsTabTitle.h"
#include "switcher/WindowHUDController.h"
#include "vocabulary/ShellWindow.h"
#include "windows/SpaceFeedback.h"

#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class AppState;
class WindowSwitcherBridge;

// Every window of Orvo's interface, as the interface module (the shared library that holds all
// that needs Qt Quick) hands them to the program. The program itself links no Qt Quick: it loads
// the module on the first window it shows and reaches the windows only through this table.
class InterfaceWindows {
public:
    // The module's entry point: extern "C" InterfaceWindows* orvo_interface_windows().
    static constexpr const char* entryPoint = "orvo_interface_windows";

    virtual ~InterfaceWindows() = default;

    // The popover or the HUD panel, and the hint bubble, for the tray icon's controller.
    virtual std::unique_ptr<MenuBarWindow> makeMenuBarWindow(AppState& state, MenuBarWindow::Kind kind) = 0;
    virtual std::unique_ptr<MenuBarHint> makeMenuBarHint() = 0;
    // The window switcher's panel.
    virtual std::unique_ptr<SwitcherPanel> makeSwitcherPanel(WindowSwitcherBridge& bridge, WindowHUDController& controller) = 0;
    // The feedback panel of a desktop switch, shown at once.
    virtual std::unique_ptr<SpaceFeedbackPanel> showSpaceFeedback(const QString& displayID, const QString& label) = 0;

    virtual void showSettingsWindow(std::optional<SettingsTab> tab) = 0;
    // A window the table (vocabulary/ShellWindow.h) declares HOSTED, through its host; any other
    // does nothing.
    virtual void show(ShellWindow window) = 0;
    // Onboarding over what the desktop says about the permissions it asks for.
    virtual void showOnboardingWindow(std::function<void()> onComplete, std::function<void()> onClosed) = 0;
    virtual void closeOnboardingWindow() = 0;
    virtual void showStartupBlockedWindow(const StartupBlockReason& reason, std::function<void()> help, std::function<void()> quit,
                                          bool takeFocus) = 0;
    virtual void closeStartupBlockedWindow() = 0;
    virtual void showPermissionRescueWindow(std::function<void()> quit, std::function<void()> resume) = 0;
    virtual void closePermissionRescueWindow() = 0;
    virtual void showHelperToolInstallWindow(const QVariantMap& userInfo) = 0;
    // The offer to import an earlier edition's settings.
    virtual void showSettingsMigrationWindow(const SettingsMigrationCandidate& defaultCandidate,
                                             const std::vector<SettingsMigrationCandidate>& alternatives, bool manual,
                                             std::function<bool(const QString&)> onImport, std::function<void()> onDecline,
                                             std::function<void()> onClosed) = 0;
    virtual void raiseSettingsMigrationWindow() = 0;
    virtual void closeSettingsMigrationWindow() = 0;
    virtual bool isSettingsMigrationWindowOpen() const = 0;
};

} // namespace orvo
