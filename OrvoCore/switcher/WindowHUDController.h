#pragma once

#include "platform/GlobalButtonGrab.h"
#include "platform/GlobalKeyGrab.h"
#include "platform/Observable.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "switcher/GlobalHotKey.h"

#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class UserSettings;

// The window of the switcher as the controller drives it. The window centres itself on the screen
// under the pointer (or on the pointer), takes the keyboard while shown and gives it back when
// hidden; it tells the controller when it loses the focus.
class SwitcherPanel {
public:
    virtual ~SwitcherPanel() = default;
    virtual void showPanel(bool followMouse) = 0;
    virtual void hidePanel() = 0;
    virtual bool isPanelVisible() const = 0;
};

// The one controller of the window switcher: its triggers (a global shortcut, default Alt+W, and
// an optional mouse button with modifiers, both following the settings and pausing while a
// shortcut is recorded), showing and hiding the panel, dismissing it when the user turns elsewhere,
// and the desktop-switch transactions during which the panel steps aside. Main thread only.
class WindowHUDController {
public:
    struct Services {
        Published<std::shared_ptr<UserSettings>>* settings = nullptr; // the application's live settings
        Published<bool>* isRecordingShortcut = nullptr;
        std::unique_ptr<GlobalKeyGrab> keyGrab;
        std::unique_ptr<GlobalButtonGrab> buttonGrab;
        Scheduler* scheduler = nullptr; // nullptr: Scheduler::main()
        std::function<void()> refreshWindows; // asks the window list for a new pass
    };

    // Where the shortcut stands, for the interface to tell the user.
    enum class HotKeyStatus { off, registered, taken, unavailable };

    explicit WindowHUDController(Services services);
    ~WindowHUDController();
    WindowHUDController(const WindowHUDController&) = delete;
    WindowHUDController& operator=(const WindowHUDController&) = delete;

    void setPanel(SwitcherPanel* panel) { panel_ = panel; }

    // Subscribes to the settings (once) and installs both triggers.
    void setupHotKey();
    void registerHotKey();
    void setupMouseTap();
    // Lets go of the shortcut and the mouse button while a keystroke of ours is typed.
    void setSuspended(bool suspended);

    void toggle();
    void show();
    void close();
    bool isShown() const { return panel_ && panel_->isPanelVisible(); }
    // The panel lost the focus to another window or application.
    void panelDeactivated();
    // A click outside the panel: closes it at once.
    void clickedOutside();

    void suppressAutoDismiss(double seconds);
    QUuid beginSpaceSwitchTransaction(double timeout);
    void endSpaceSwitchTransaction(const QUuid& id, const QString& reason);
    // The desktop changed: ends the open transaction.
    void activeSpaceChanged();
    bool hasOpenTransaction() const { return !transactionID_.isNull(); }

    // The shortcut, as the settings hold it now (none: no keyboard trigger).
    std::optional<std::pair<std::uint16_t, std::uint64_t>> shortcut() const;
    // True when a key press in the panel is the switcher's own shortcut: isKey says whether the
    // pressed key is the one a shortcut on a stored key code is on.
    bool isOwnShortcut(const std::function<bool(std::uint16_t keyCode)>& isKey, std::uint64_t eventFlags) const;

    HotKeyStatus hotKeyStatus() const { return hotKeyStatus_; }
    GlobalButtonGrab::Result mouseTriggerStatus() const { return mouseStatus_; }
    bool hasMouseTrigger() const { return mouseHeld_; }
    Signal<> hotKeyStatusChanged;
    // Emitted after the panel was shown by the controller (for measuring and tests).
    Signal<> shown;

private:
    Scheduler& scheduler() const;
    std::shared_ptr<UserSettings> settings() const;
    void bindSettings();
    void reinstallLater(bool keys, bool mouse);
    void setHotKeyStatus(HotKeyStatus status);

    Services services_;
    SwitcherPanel* panel_ = nullptr;
    std::unique_ptr<GlobalHotKey> globalHotKey_;
    HotKeyStatus hotKeyStatus_ = HotKeyStatus::off;
    GlobalButtonGrab::Result mouseStatus_ = GlobalButtonGrab::Result::unavailable;
    bool mouseHeld_ = false;
    bool suspended_ = false;
    bool subscribed_ = false;
    Subscription settingsReplaced_, recording_, keyCode_, modifiers_, mouseTrigger_, enabled_;

    double suppressAutoDismissUntil_ = -1e18;
    QUuid transactionID_;
    bool transactionHidPanel_ = false;
    ScheduledWork transactionTimeout_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
