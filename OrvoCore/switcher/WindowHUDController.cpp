/*
 * Runs the window switcher's panel and the two grabs that toggle it, a keyboard shortcut and a
 * mouse button. setupHotKey subscribes once to the settings and the recording flag; a change posts
 * a later pass in which registerHotKey or setupMouseTap drops the old grab and builds one from the
 * current settings. A triggered grab ends in toggle. Losing the focus closes the panel unless
 * suppressAutoDismissUntil_ is still ahead, a deadline shared by showing, explicit suppression and
 * space-switch transactions, which hide the panel during a switch and bring it back.
 */
#include "switcher/WindowHUDController.h"

#include "settings/UserSettings.h"
#include "switcher/ShortcutKeys.h"
#include "switcher/SwitcherLog.h"

#include <algorithm>

namespace orvo {

namespace {
// After each showing, focus changes caused by the showing itself do not dismiss the panel.
constexpr double kHudShowSuppression = 0.45;
// Long enough for the first frame of the panel.
constexpr double kHudRefreshDelay = 0.1;
} // namespace

WindowHUDController::WindowHUDController(Services services) : services_(std::move(services))
{
    // The key grab moves into the hot key here, so services_.keyGrab must not be used afterwards.
    globalHotKey_ = std::make_unique<GlobalHotKey>(kWindowSwitcherHotKeyId, std::move(services_.keyGrab));
}

WindowHUDController::~WindowHUDController()
{
    *alive_ = false;
    // Callbacks already posted hold only a weak reference to alive_, which expires with this
    // object, so they return without touching it.
    transactionTimeout_.cancel();
    if (services_.buttonGrab)
        services_.buttonGrab->release();
}

Scheduler& WindowHUDController::scheduler() const { return services_.scheduler ? *services_.scheduler : Scheduler::main(); }

std::shared_ptr<UserSettings> WindowHUDController::settings() const
{
    return services_.settings ? services_.settings->get() : nullptr;
}

void WindowHUDController::setupHotKey()
{
    // A second call only renews the grabs; the subscriptions are made once.
    if (!subscribed_) {
        subscribed_ = true;
        if (services_.settings)
            settingsReplaced_ = services_.settings->subscribeAfterChange([this](const auto&) {
                // A replaced settings object has fields of its own, so the field subscriptions
                // must be bound to it before the grabs are built again.
                bindSettings();
                reinstallLater(true, true);
            });
        // Both edges of the flag lead here: registerHotKey and setupMouseTap test it themselves,
        // so the same pass pauses the grabs when recording starts and restores them when it ends.
        if (services_.isRecordingShortcut)
            recording_ = services_.isRecordingShortcut->subscribeAfterChange([this](const bool&) { reinstallLater(true, true); });
        bindSettings();
    }
    registerHotKey();
    setupMouseTap();
}

void WindowHUDController::reinstallLater(bool keys, bool mouse)
{
    // In a later turn, so that a change of several fields at once ends in one pass.
    std::weak_ptr<bool> alive = alive_;
    // The pass reads the settings when it runs, not when it is posted. If the key code and then
    // the modifiers change in one turn, the grab is made with the final pair and not with a mix of
    // old and new.
    scheduler().post([this, alive, keys, mouse] {
        if (!alive.lock())
            return;
        if (keys)
            registerHotKey();
        if (mouse)
            setupMouseTap();
    });
}

void WindowHUDController::bindSettings()
{
    const auto later = [this](bool keys, bool mouse) { reinstallLater(keys, mouse); };
    const auto s = settings();
    // A change of key or modifiers renews only the keyboard grab and a change of trigger only the
    // mouse grab; the enabling switch affects both. Without settings the members are reset to
    // empty subscriptions.
    keyCode_ = s ? s->windowHUDKeyCode.subscribeAfterChange([later](const auto&) { later(true, false); }) : Subscription{};
    modifiers_ = s ? s->windowHUDModifiers.subscribeAfterChange([later](const auto&) { later(true, false); }) : Subscription{};
    mouseTrigger_ = s ? s->windowHUDMouseTrigger.subscribeAfterChange([later](const auto&) { later(false, true); }) : Subscription{};
    enabled_ = s ? s->enableWindowManager.subscribeAfterChange([later](const bool&) { later(true, true); }) : Subscription{};
}

void WindowHUDController::setHotKeyStatus(HotKeyStatus status)
{
    // Repeated passes with the same outcome emit nothing.
    if (status == hotKeyStatus_)
        return;
    hotKeyStatus_ = status;
    hotKeyStatusChanged.emit();
}

std::optional<std::pair<std::uint16_t, std::uint64_t>> WindowHUDController::shortcut() const
{
    const auto s = settings();
    if (!s || !s->windowHUDKeyCode.get())
        return std::nullopt;
    return std::make_pair(*s->windowHUDKeyCode.get(), s->windowHUDModifiers.get().value_or(0));
}

bool WindowHUDController::isOwnShortcut(const std::function<bool(std::uint16_t)>& isKey, std::uint64_t eventFlags) const
{
    const auto s = settings();
    if (!s || !s->enableWindowManager.get())
        return false;
    const auto own = shortcut();
    // Both sides are masked, so Caps Lock does not spoil the match: a stored Option, 0x80000,
    // equals an event's 0x90000 once 0x10000 is masked off. isKey decides on the key, so the
    // caller chooses how codes are compared.
    return own && (own->second & shortcutkeys::kModifierMask) == (eventFlags & shortcutkeys::kModifierMask) && isKey(own->first);
}

void WindowHUDController::registerHotKey()
{
    // Released before any check, so each return below leaves no old grab behind.
    globalHotKey_->unregister();
    const auto s = settings();
    if (!s || !s->enableWindowManager.get()) {
        qCInfo(log::windowHUD(), "🛑 [Keyboard] Window Manager disabled.");
        setHotKeyStatus(HotKeyStatus::off);
        return;
    }
    if (services_.isRecordingShortcut && services_.isRecordingShortcut->get()) {
        qCInfo(log::windowHUD(), "⏸️ [Keyboard] Recording in progress. Hotkey paused.");
        setHotKeyStatus(HotKeyStatus::off);
        return;
    }
    const auto key = shortcut();
    if (!key) {
        qCInfo(log::windowHUD(), "⚠️ [Keyboard] No KeyCode configured.");
        setHotKeyStatus(HotKeyStatus::off);
        return;
    }
    // The status is left as it was, because the release is temporary and setSuspended(false)
    // registers again.
    if (suspended_)
        return;
    const auto [keyCode, flags] = *key;
    qCInfo(log::windowHUD(), "⌨️ [Keyboard] Grabbing the global shortcut %s: KeyCode=%u, ModifierFlags=%llu",
           qUtf8Printable(shortcutkeys::displayText(keyCode, flags)), unsigned(keyCode), static_cast<unsigned long long>(flags));
    std::weak_ptr<bool> alive = alive_;
    const auto result = globalHotKey_->registerKey(keyCode, flags, [this, alive] {
        if (!alive.lock())
            return;
        qCInfo(log::windowHUD(), "🚀 [Keyboard] Shortcut triggered!");
        toggle();
    });
    qCInfo(log::windowHUD(), "✅ [Keyboard] Global shortcut grab attempted.");
    switch (result) {
    case GlobalKeyGrab::Result::grabbed: setHotKeyStatus(HotKeyStatus::registered); break;
    case GlobalKeyGrab::Result::taken: setHotKeyStatus(HotKeyStatus::taken); break;
    case GlobalKeyGrab::Result::unavailable: setHotKeyStatus(HotKeyStatus::unavailable); break;
    }
}

void WindowHUDController::setupMouseTap()
{
    // mouseHeld_ becomes true again only after a successful grab, whereas mouseStatus_ keeps its
    // former value on the returns that neither refuse nor try a trigger.
    mouseHeld_ = false;
    if (services_.buttonGrab)
        services_.buttonGrab->release();
    const auto s = settings();
    if (!s || !s->enableWindowManager.get() || (services_.isRecordingShortcut && services_.isRecordingShortcut->get()))
        return;
    const auto trigger = s->windowHUDMouseTrigger.get();
    if (!trigger || suspended_)
        return;
    const std::uint64_t modifiers = trigger->modifiers & shortcutkeys::kModifierMask;
    // A plain left or right click would take the mouse away from every application.
    if ((trigger->buttonNumber == 0 || trigger->buttonNumber == 1) && modifiers == 0) {
        qCWarning(log::windowHUD(), "🚫 [WindowHUD] Mouse trigger refused: button %lld without modifiers would take every click",
                  static_cast<long long>(trigger->buttonNumber));
        mouseStatus_ = GlobalButtonGrab::Result::unavailable;
        return;
    }
    if (!services_.buttonGrab)
        return;
    qCInfo(log::windowHUD(), "🖱️ [WindowHUD] Configuring Mouse Tap: Button %lld + Mods %llu", static_cast<long long>(trigger->buttonNumber),
           static_cast<unsigned long long>(trigger->modifiers));
    std::weak_ptr<bool> alive = alive_;
    mouseStatus_ = services_.buttonGrab->grab(trigger->buttonNumber, modifiers, [this, alive] {
        // Posted, so toggle runs in a turn of its own and not inside the grab's callback.
        scheduler().post([this, alive] {
            if (!alive.lock())
                return;
            qCInfo(log::windowHUD(), "🖱️ [EventTap] Mouse Down Matched! Suppressing sequence & Toggling HUD.");
            toggle();
        });
    });
    mouseHeld_ = mouseStatus_ == GlobalButtonGrab::Result::grabbed;
    if (mouseHeld_)
        qCInfo(log::windowHUD(), "✅ [WindowHUD] Mouse Event Tap Installed (Stateful suppression)");
    else
        qCWarning(log::windowHUD(), "🚨 [WindowHUD] Failed to grab the mouse trigger: %s",
                  mouseStatus_ == GlobalButtonGrab::Result::taken ? "another application holds it" : "no X11 display");
}

void WindowHUDController::setSuspended(bool suspended)
{
    // Calls do not nest: one false ends the suspension however many times true came before. Passes
    // posted meanwhile see suspended_ and grab nothing, and resuming reads the settings as they
    // are then.
    if (suspended == suspended_)
        return;
    suspended_ = suspended;
    if (suspended) {
        globalHotKey_->unregister();
        if (services_.buttonGrab)
            services_.buttonGrab->release();
        return;
    }
    registerHotKey();
    setupMouseTap();
}

void WindowHUDController::toggle()
{
    if (isShown())
        close();
    else
        show();
}

void WindowHUDController::show()
{
    if (!panel_)
        return;
    // Set before showPanel, since showing can itself move the focus. A panel shown at 10.0 s
    // ignores deactivation until 10.45 s.
    suppressAutoDismissUntil_ = scheduler().now() + kHudShowSuppression;
    const auto s = settings();
    qCInfo(log::windowHUD(), "[WindowHUD] show");
    panel_->showPanel(s && s->windowHUDFollowMouse.get());
    // The panel first shows the list it has; the new pass follows once it is on screen.
    if (services_.refreshWindows) {
        std::weak_ptr<bool> alive = alive_;
        scheduler().after(kHudRefreshDelay, [this, alive] {
            if (alive.lock() && services_.refreshWindows)
                services_.refreshWindows();
        });
    }
    shown.emit();
}

void WindowHUDController::close()
{
    if (panel_)
        panel_->hidePanel();
}

void WindowHUDController::panelDeactivated()
{
    if (!isShown())
        return;
    // Only the loss of focus respects the deadline; it is compared on the scheduler's clock, the
    // same one that set it.
    if (scheduler().now() < suppressAutoDismissUntil_) {
        qCInfo(log::windowHUD(), "[WindowHUD] resign-active suppressed (space switching)");
        return;
    }
    qCInfo(log::windowHUD(), "[WindowHUD] auto-close on window resign key");
    close();
}

void WindowHUDController::clickedOutside()
{
    // The deadline is not consulted here, so a click outside closes the panel even just after it
    // was shown.
    if (!isShown())
        return;
    qCInfo(log::windowHUD(), "[WindowHUD] Auto-dismiss: Global click detected");
    close();
}

void WindowHUDController::suppressAutoDismiss(double seconds)
{
    // Replaces the deadline and does not extend it: 0.1 right after a showing shortens the 0.45
    // set there.
    suppressAutoDismissUntil_ = scheduler().now() + seconds;
    qCInfo(log::windowHUD(), "[WindowHUD] Suppressing auto-dismiss for %s s", qUtf8Printable(QString::number(seconds, 'f', 1)));
}

QUuid WindowHUDController::beginSpaceSwitchTransaction(double timeout)
{
    // One transaction is open at a time. Ending the old one first brings back a panel it had
    // hidden, so isShown below sees it and the new transaction takes over the duty to restore it.
    if (!transactionID_.isNull())
        endSpaceSwitchTransaction(transactionID_, QStringLiteral("replace"));
    const QUuid id = QUuid::createUuid();
    transactionID_ = id;
    transactionHidPanel_ = isShown();
    // A timeout of 2 suppresses for 2 s and one of 0.3 for 0.6 s. If the timer ends the
    // transaction at 0.3 s, the deadline is set anew to 0.45 s after that.
    suppressAutoDismissUntil_ = scheduler().now() + std::max(timeout, 0.6);
    if (transactionHidPanel_)
        panel_->hidePanel();
    qCInfo(log::windowHUD(), "[WindowHUD][SwitchTx] begin id=%s hiddenWindows=%d", qUtf8Printable(id.toString(QUuid::WithoutBraces).toUpper()),
           int(transactionHidPanel_));
    std::weak_ptr<bool> alive = alive_;
    // The timer carries its own id, so one that belongs to a replaced transaction cannot end the
    // current one.
    transactionTimeout_ = scheduler().after(timeout, [this, alive, id] {
        if (alive.lock())
            endSpaceSwitchTransaction(id, QStringLiteral("timeout"));
    });
    return id;
}

void WindowHUDController::endSpaceSwitchTransaction(const QUuid& id, const QString& reason)
{
    // The caller, the timeout and the space change may each try to end the transaction; the first
    // one does, and later attempts find no matching id.
    if (transactionID_.isNull() || transactionID_ != id)
        return;
    transactionTimeout_.cancel();
    suppressAutoDismissUntil_ = scheduler().now() + kHudShowSuppression;
    // The flag is copied and the state cleared before the panel is shown, so a call that comes
    // back in during showPanel finds no open transaction.
    const bool restore = transactionHidPanel_;
    transactionID_ = QUuid();
    transactionHidPanel_ = false;
    // Only a panel this transaction hid comes back. Unlike show, this neither refreshes the
    // windows nor emits shown.
    if (restore && panel_) {
        const auto s = settings();
        panel_->showPanel(s && s->windowHUDFollowMouse.get());
    }
    qCInfo(log::windowHUD(), "[WindowHUD][SwitchTx] end id=%s reason=%s restoredWindows=%d",
           qUtf8Printable(id.toString(QUuid::WithoutBraces).toUpper()), qUtf8Printable(reason), int(restore));
}

void WindowHUDController::activeSpaceChanged()
{
    // The switch has happened, so the panel returns now without waiting for the timeout. Space
    // changes outside a transaction do nothing here.
    if (!transactionID_.isNull())
        endSpaceSwitchTransaction(transactionID_, QStringLiteral("active_space_changed"));
}

} // namespace orvo
