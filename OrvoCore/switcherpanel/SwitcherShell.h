#pragma once

#include "platform/Signal.h"

#include <functional>

#include <memory>

namespace orvo {

class AppState;
class GlobalHotkeyManager;
class KeySimulation;
class KeySimulator;
class SwitcherPanel;
class WindowHUDController;
class WindowServer;
class WindowSwitcherBridge;
class WindowSwitcherModel;

// The window switcher and the hot keys in the running program: the switcher's shortcut and mouse
// trigger, its panel, the per-application proxy shortcuts and the keystrokes they (and the proxy
// trigger intent) send. Built once the background services run; gone before they are.
class SwitcherShell {
public:
    // Posted whenever the switcher's shortcut is taken, given up or found taken ("registered": Bool,
    // "status": "off", "registered", "taken" or "unavailable").
    static constexpr const char* kHotKeyRegistrationNotification = "WindowSwitcherHotKeyRegistration";

    // Makes the panel's window on the switcher's first show (the program loads the interface module
    // then); without it the switcher shows nothing.
    using PanelFactory = std::function<std::unique_ptr<SwitcherPanel>(WindowSwitcherBridge&, WindowHUDController&)>;

    SwitcherShell(AppState& state, PanelFactory makePanel);
    ~SwitcherShell();
    SwitcherShell(const SwitcherShell&) = delete;
    SwitcherShell& operator=(const SwitcherShell&) = delete;

    // Installs the triggers and the proxy shortcuts, and hands the keystroke to the intent.
    void start();

    WindowHUDController& controller() { return *controller_; }
    WindowSwitcherModel& model() { return *model_; }
    SwitcherPanel& panel() { return *panel_; }
    GlobalHotkeyManager& hotkeys() { return *hotkeys_; }

private:
    void bindRules();

    AppState& state_;
    std::shared_ptr<WindowServer> windowServer_;
    std::unique_ptr<WindowHUDController> controller_;
    std::unique_ptr<WindowSwitcherModel> model_;
    std::unique_ptr<WindowSwitcherBridge> bridge_;
    std::unique_ptr<SwitcherPanel> panel_;
    std::unique_ptr<KeySimulator> simulator_;
    std::unique_ptr<KeySimulation> keySimulation_;
    std::unique_ptr<GlobalHotkeyManager> hotkeys_;
    Subscription settingsReplaced_, rules_, loading_, statusSub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
