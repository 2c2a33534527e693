// The interface module's entry: every window of Orvo's interface, for the program that loads it.
#include "InterfaceWindows.h"

#include "demo/DemoCaptureWindows.h"
#include "demo/DemoModeManager.h"
#include "demotoast/DemoToastWindow.h"
#include "menubar/MenuBarContentWindow.h"
#include "menubar/MenuBarHintWindow.h"
#include "onboarding/OnboardingWindow.h"
#include "settingswindow/SettingsWindow.h"
#include "style/ViewHost.h"
#include "switcherpanel/SpaceFeedbackWindow.h"
#include "switcherpanel/SwitcherPanelWindow.h"

#include <QQuickView>
#include <QQuickWindow>

// The QML modules are static: importing their plugins by name links them in, views and all (the
// style imports its own). One import for each interface module the build declares, and the
// headers of every module's host.
#include "InterfaceModulePlugins.h"

namespace orvo {

namespace {

class ModuleWindows final : public InterfaceWindows {
public:
    std::unique_ptr<MenuBarWindow> makeMenuBarWindow(AppState& state, MenuBarWindow::Kind kind) override
    {
        return std::make_unique<MenuBarContentWindow>(state, kind);
    }
    std::unique_ptr<MenuBarHint> makeMenuBarHint() override { return std::make_unique<MenuBarHintWindow>(); }
    std::unique_ptr<SwitcherPanel> makeSwitcherPanel(WindowSwitcherBridge& bridge, WindowHUDController& controller) override
    {
        return std::make_unique<SwitcherPanelWindow>(bridge, controller);
    }
    std::unique_ptr<SpaceFeedbackPanel> showSpaceFeedback(const QString& displayID, const QString& label) override
    {
        return SpaceFeedbackWindow::show(displayID, label);
    }
    void showSettingsWindow(std::optional<SettingsTab> tab) override { orvo::showSettingsWindow(tab); }
    void show(ShellWindow window) override
    {
        switch (window) {
#define ORVO_SHOW_HOSTED(id, show, ...)                                                                                \
    case ShellWindow::id:                                                                                              \
        orvo::show();                                                                                                  \
        return;
#define ORVO_SHOWN_BY_THE_SHELL(id, ...)                                                                               \
    case ShellWindow::id:                                                                                              \
        return;
            ORVO_SHELL_WINDOWS(ORVO_SHOW_HOSTED, ORVO_SHOWN_BY_THE_SHELL)
#undef ORVO_SHOW_HOSTED
#undef ORVO_SHOWN_BY_THE_SHELL
        }
    }
    void showOnboardingWindow(std::function<void()> onComplete, std::function<void()> onClosed) override
    {
        orvo::showOnboardingWindow(systemOnboardingDesktop(), std::move(onComplete), std::move(onClosed));
    }
    void closeOnboardingWindow() override { orvo::closeOnboardingWindow(); }
    void showStartupBlockedWindow(const StartupBlockReason& reason, std::function<void()> help, std::function<void()> quit,
                                  bool takeFocus) override
    {
        orvo::showStartupBlockedWindow(reason, std::move(help), std::move(quit), takeFocus);
    }
    void closeStartupBlockedWindow() override { orvo::closeStartupBlockedWindow(); }
    void showPermissionRescueWindow(std::function<void()> quit, std::function<void()> resume) override
    {
        orvo::showPermissionRescueWindow(std::move(quit), std::move(resume));
    }
    void closePermissionRescueWindow() override { orvo::closePermissionRescueWindow(); }
    void showSettingsMigrationWindow(const SettingsMigrationCandidate& defaultCandidate,
                                     const std::vector<SettingsMigrationCandidate>& alternatives, bool manual,
                                     std::function<bool(const QString&)> onImport, std::function<void()> onDecline,
                                     std::function<void()> onClosed) override
    {
        orvo::showSettingsMigrationWindow(defaultCandidate, alternatives, manual, std::move(onImport), std::move(onDecline),
                                          std::move(onClosed));
    }
    void raiseSettingsMigrationWindow() override { orvo::raiseSettingsMigrationWindow(); }
    void closeSettingsMigrationWindow() override { orvo::closeSettingsMigrationWindow(); }
    bool isSettingsMigrationWindowOpen() const override { return orvo::isSettingsMigrationWindowOpen(); }
    void showHelperToolInstallWindow(const QVariantMap& userInfo) override { orvo::showHelperToolInstallWindow(userInfo); }
};

} // namespace

} // namespace orvo

extern "C" Q_DECL_EXPORT orvo::InterfaceWindows* orvo_interface_windows()
{
    // Before the first Quick window: without a GPU the software scene graph draws the first frame
    // sooner.
    orvo::MenuBarContentWindow::chooseSceneGraphBackend();
    // Demo captures photograph a Quick window by rendering its scene alone.
    orvo::setDemoQuickWindowGrabber([](QWindow* window) -> std::optional<QImage> {
        if (auto* quick = qobject_cast<QQuickWindow*>(window))
            return quick->grabWindow();
        return std::nullopt;
    });
    // A window a batch opened goes as the program closes it, not as a user would.
    orvo::setDemoWindowCloser([](QWindow* window) {
        if (auto* view = qobject_cast<QQuickView*>(window))
            orvo::ViewHost::dismiss(view);
        else
            window->close();
    });
    // The toast a demo capture shows once its pictures are saved.
    // Made once and kept to the end, past the application (nothing of it runs at exit).
    static auto* demoToast = new orvo::DemoToastWindow(orvo::DemoModeManager::shared());
    Q_UNUSED(demoToast);
    static orvo::ModuleWindows windows;
    return &windows;
}
