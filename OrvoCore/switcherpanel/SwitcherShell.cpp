/*
 * Builds the window switcher and the proxy shortcuts over the application's state and connects
 * them by callbacks. The controller comes first, then the model that calls back into it, the
 * bridge over both, and the panel that the controller shows. Key simulation and the hotkey manager
 * follow, the manager triggering simulated keystrokes. Construction only wires things up; start()
 * sets up the shortcuts and publishes the hooks that other code calls. The destructor takes those
 * hooks back before the objects behind them go.
 */
#include "switcherpanel/SwitcherShell.h"

#include "appcore/AppState.h"
#include "appcore/ProxyTriggerIntent.h"
#include "autoquit/AutoQuitEngine.h"
#include "helperclient/HelperToolClient.h"
#include "presentation/AppIconSources.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "platform/GlobalButtonGrab.h"
#include "platform/GlobalClickMonitor.h"
#include "platform/GlobalKeyGrab.h"
#include "platform/KeySimulator.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "settings/UserSettings.h"
#include "switcher/GlobalHotkeyManager.h"
#include "switcher/KeySimulation.h"
#include "switcher/ShortcutRecorder.h"
#include "switcher/SwitcherLog.h"
#include "switcher/WindowHUDController.h"
#include "switcher/WindowSwitcherModel.h"
#include "switcherpanel/WindowSwitcherBridge.h"
#include "windows/WindowManager.h"

namespace orvo {

namespace {
// The panel's window is made when the switcher first shows: until then nothing of Qt Quick is
// loaded for it.
class PanelMadeOnFirstShow final : public SwitcherPanel {
public:
    PanelMadeOnFirstShow(SwitcherShell::PanelFactory make, WindowSwitcherBridge& bridge, WindowHUDController& controller)
        : make_(std::move(make)), bridge_(bridge), controller_(controller)
    {
    }
    void showPanel(bool followMouse) override
    {
        // A factory that returns nothing is asked again at the next show; without a factory the
        // call does nothing. The other methods never make the window.
        if (!panel_ && make_)
            panel_ = make_(bridge_, controller_);
        if (panel_)
            panel_->showPanel(followMouse);
    }
    void hidePanel() override
    {
        if (panel_)
            panel_->hidePanel();
    }
    // A panel not made yet counts as hidden.
    bool isPanelVisible() const override { return panel_ && panel_->isPanelVisible(); }

private:
    SwitcherShell::PanelFactory make_;
    WindowSwitcherBridge& bridge_;
    WindowHUDController& controller_;
    std::unique_ptr<SwitcherPanel> panel_;
};
} // namespace

SwitcherShell::SwitcherShell(AppState& state, PanelFactory makePanel) : state_(state)
{
    // The desktop's windows and input come from the layers the services were built over: one
    // window server for the list, the rules and the switcher.
    const AppPlatformLayers none;
    // A default set of layers stands in when the state has none, so the checks below test each
    // factory without testing the pointer first.
    const AppPlatformLayers& platform = state_.platformLayers() ? *state_.platformLayers() : none;
    windowServer_ = state_.windowServer();

    WindowHUDController::Services controllerServices;
    // Pointers to the state's own observables, not copies of their values: the state must outlive
    // the controller.
    controllerServices.settings = &state_.settings;
    controllerServices.isRecordingShortcut = &state_.isRecordingShortcut;
    if (platform.keyGrab)
        controllerServices.keyGrab = platform.keyGrab();
    if (platform.buttonGrab)
        controllerServices.buttonGrab = platform.buttonGrab();
    if (!controllerServices.keyGrab)
        qCWarning(log::windowHUD(), "the window switcher's shortcut, the proxy shortcuts and key simulation need an X11 session");
    // Looks the manager up at each call, so one that is missing now or goes away later is simply
    // skipped.
    controllerServices.refreshWindows = [&state] {
        if (state.windowManager)
            state.windowManager->refresh();
    };
    controller_ = std::make_unique<WindowHUDController>(std::move(controllerServices));
    // Shortcut recorders (wherever the settings place them) see clicks in other applications
    // through the display, and hear whether the menu-bar panel's shortcut is held.
    ShortcutRecorder::DesktopDefaults recorderDefaults;
    recorderDefaults.makeClickMonitor = platform.clickMonitor;
    recorderDefaults.isTrusted = [] { return Workspace::shared().hasWindowManagerAndKeySimulation(); };
    recorderDefaults.notifications = &NotificationCenter::defaultCenter();
    ShortcutRecorder::setDesktopDefaults(std::move(recorderDefaults));
    // Whoever shows the shortcut (the settings) hears whether it is held, taken or untypable.
    statusSub_ = controller_->hotKeyStatusChanged.subscribe([this] {
        const auto status = controller_->hotKeyStatus();
        // Indexed by the status's numeric value, so the names must stay in the order of the
        // HotKeyStatus enumerators.
        const char* const names[] = {"off", "registered", "taken", "unavailable"};
        NotificationCenter::defaultCenter().post(QString::fromLatin1(kHotKeyRegistrationNotification), {},
                                                 {{QStringLiteral("registered"), status == WindowHUDController::HotKeyStatus::registered},
                                                  {QStringLiteral("status"), QString::fromLatin1(names[int(status)])}});
    });

    WindowSwitcherModel::Services modelServices;
    modelServices.manager = state_.windowManager;
    // The model's callbacks capture this raw pointer, so none of them may run after controller_ is
    // destroyed.
    auto* controller = controller_.get();
    modelServices.closePanel = [controller] { controller->close(); };
    modelServices.suppressAutoDismiss = [controller](double seconds) { controller->suppressAutoDismiss(seconds); };
    modelServices.beginSpaceSwitchTransaction = [controller](double timeout) { return controller->beginSpaceSwitchTransaction(timeout); };
    modelServices.endSpaceSwitchTransaction = [controller](const QUuid& id, const QString& reason) {
        controller->endSpaceSwitchTransaction(id, reason);
    };
    modelServices.activeSpaceChanged = [controller] { controller->activeSpaceChanged(); };
    auto server = windowServer_;
    // Without a window server the answer is 0, which the model takes as no focused window.
    modelServices.activeWindow = [server] { return server ? server->activeWindow() : 0u; };
    modelServices.notifyAppInteraction = [&state](const QString& bundleId) {
        if (state.autoQuitEngine)
            state.autoQuitEngine->notifyAppInteraction(bundleId);
    };
    // "Quit" asks the application as the user's quit does; only "Force Quit" kills.
    modelServices.quitProcess = [](pid_t pid) {
        const auto app = Workspace::shared().runningApplication(pid);
        // False when the process is no longer found, as well as when terminate() itself reports
        // failure.
        return app && app->terminate();
    };
    modelServices.helperInstalled = [] { return HelperToolClient::shared().isInstalled(); };
    model_ = std::make_unique<WindowSwitcherModel>(std::move(modelServices));
    bridge_ = std::make_unique<WindowSwitcherBridge>(*model_, controller_.get());
    // Rows name their icons before the panel's window first exists.
    bridge_->setIconSource([](const QString& bundleId) {
        return AppIconSources::liveSource(bundleId, AppIconSources::iconRevision());
    });
    // Holds references to the bridge and the controller, which is why the destructor drops the
    // panel before the bridge.
    panel_ = std::make_unique<PanelMadeOnFirstShow>(std::move(makePanel), *bridge_, *controller_);
    controller_->setPanel(panel_.get());
    if (state_.windowManager)
        loading_ = state_.windowManager->isLoading.subscribeAfterChange([this](const bool& loading) { bridge_->setLoading(loading); });

    KeySimulation::Services simulation;
    // The shell keeps the simulator in a member because KeySimulation gets only a plain pointer,
    // null when the platform offers none.
    if (platform.keySimulator)
        simulator_ = platform.keySimulator();
    simulation.simulator = simulator_.get();
    simulation.runningApplications = [](const QString& bundleId) { return Workspace::shared().runningApplications(bundleId); };
    simulation.activeWindowOwner = [server]() -> pid_t {
        if (!server)
            return 0;
        const auto window = server->activeWindow();
        // Asks for an owner only when a window is focused; otherwise the process id is 0.
        return window ? server->ownerOf(window) : 0;
    };
    simulation.launch = ProxyTriggerIntent::environment().launchApplication;
    // Suspends the proxy shortcuts and the switcher's own together. hotkeys_ is created after this
    // service, hence the check; the controller already exists.
    simulation.suspendHotKeys = [this](bool suspended) {
        if (hotkeys_)
            hotkeys_->setSuspended(suspended);
        controller_->setSuspended(suspended);
    };
    keySimulation_ = std::make_unique<KeySimulation>(std::move(simulation));

    GlobalHotkeyManager::Services hotkeyServices;
    hotkeyServices.settings = [&state] { return state.settings.get(); };
    hotkeyServices.makeGrab = platform.keyGrab;
    auto* simulationPtr = keySimulation_.get();
    std::weak_ptr<bool> alive = alive_;
    hotkeyServices.simulate = [simulationPtr, alive](std::uint16_t keyCode, std::uint64_t modifiers, QString bundleId, std::function<void()> done) {
        // The lambda is a coroutine without captures: its parameters are copied into the
        // coroutine's frame and last across the co_await, while captures would go with the
        // temporary lambda.
        [](KeySimulation* sim, std::weak_ptr<bool> alive, std::uint16_t keyCode, std::uint64_t modifiers, QString bundleId,
           std::function<void()> done) -> QCoro::Task<void> {
            // The last argument is launchIfNeeded: a proxy shortcut may start its application.
            co_await sim->simulateKeystroke(keyCode, modifiers, bundleId, true);
            // The shell may have gone while the keystroke was under way. alive then no longer
            // locks and done is not called.
            if (alive.lock() && done)
                done();
        }(simulationPtr, alive, keyCode, modifiers, std::move(bundleId), std::move(done));
    };
    hotkeys_ = std::make_unique<GlobalHotkeyManager>(std::move(hotkeyServices));
}

SwitcherShell::~SwitcherShell()
{
    *alive_ = false;
    // The hooks below hold raw pointers to hotkeys_ and keySimulation_, so they are cleared while
    // both still exist.
    ShortcutRecorder::setDesktopDefaults(std::nullopt);
    state_.onHotkeysEnabledChanged = nullptr;
    ProxyTriggerIntent::environment().simulateKeystroke = nullptr;
    panel_.reset();
    bridge_.reset();
}

// Follows the rules of the current settings object. Assigning rules_ replaces the subscription to
// the previous object, and without settings it becomes an empty one.
void SwitcherShell::bindRules()
{
    const auto settings = state_.settings.get();
    auto* hotkeys = hotkeys_.get();
    rules_ = settings ? settings->appConfigs.subscribeAfterChange([hotkeys, alive = std::weak_ptr<bool>(alive_)](const auto&) {
        // Posted so that updateHotkeys() runs after the change notification has returned, not
        // inside it. The weak pointer covers a shell destroyed before the posted call runs.
        Scheduler::main().post([hotkeys, alive] {
            if (alive.lock())
                hotkeys->updateHotkeys();
        });
    })
                      : Subscription{};
}

// Call once construction is complete: it sets up the switcher's shortcut, follows the rules, then
// starts the proxy shortcuts.
void SwitcherShell::start()
{
    controller_->setupHotKey();
    bindRules();
    // A replaced settings object brings other rules without an appConfigs change, so the shortcuts
    // are updated here directly as well as rebound.
    settingsReplaced_ = state_.settings.subscribeAfterChange([this](const auto&) {
        bindRules();
        hotkeys_->updateHotkeys();
    });
    auto* hotkeys = hotkeys_.get();
    state_.onHotkeysEnabledChanged = [hotkeys](bool enabled) { hotkeys->isEnabled = enabled; };
    // The hook above reports only later changes, so the starting value is read here, before
    // start(): proxy shortcuts begin disabled while a shortcut is being recorded.
    hotkeys_->isEnabled = !state_.isRecordingShortcut.get();
    hotkeys_->start();
    auto* simulation = keySimulation_.get();
    // Lets proxy triggers from elsewhere use the same KeySimulation as the shortcuts, with the
    // caller choosing whether to launch.
    ProxyTriggerIntent::environment().simulateKeystroke = [simulation](std::uint16_t keyCode, std::uint64_t modifiers, QString bundleId,
                                                                       bool launchIfNeeded) -> QCoro::Task<void> {
        co_await simulation->simulateKeystroke(keyCode, modifiers, bundleId, launchIfNeeded);
    };
}

} // namespace orvo
