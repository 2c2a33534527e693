#pragma once

#include "platform/GlobalClickMonitor.h"
#include "platform/Observable.h"
#include "platform/Signal.h"
#include "settings/MouseTrigger.h"

#include <QString>

#include <memory>

#include <cstdint>
#include <functional>
#include <optional>

namespace orvo {

class NotificationCenter;

// A stored shortcut: a key with modifiers, or a mouse button with modifiers (never both).
struct RecordedShortcut {
    std::optional<std::uint16_t> keyCode;
    std::optional<std::uint64_t> modifiers;
    std::optional<MouseTrigger> mouseTrigger;
    bool operator==(const RecordedShortcut&) const = default;
};

// Records one global shortcut for whoever edits it (the switcher's, the menu-bar panel's, a rule's
// proxy key). While recording, the application's global shortcuts are off, so pressing an existing
// one reaches the recorder. Nothing is written until the user confirms. A recording still running
// when the recorder goes ends there, and the shortcuts come back. While recording, a middle, back or
// forward click anywhere on the screen is taken too (the click monitor), when the desktop lets us
// see it ("trusted": an X11 display with XTEST and an EWMH window manager).
class ShortcutRecorder {
public:
    // Posted by the menu-bar panel's shortcut set-up; {"registered": false} shows the warning row.
    static constexpr const char* kMenuBarRegistrationNotification = "MenuBarPopoverHotKeyRegistration";

    struct Services {
        Published<bool>* isRecordingShortcut = nullptr;
        std::function<RecordedShortcut()> read;
        std::function<void(const RecordedShortcut&)> write;
        // Clicks elsewhere on the screen while recording; none: only clicks in our own windows.
        GlobalClickMonitor* clickMonitor = nullptr;
        std::function<bool()> isTrusted;
        // Where the menu-bar panel says whether its shortcut is held; none: never shown.
        NotificationCenter* notifications = nullptr;
        // A shortcut that can only be a key: clicks elsewhere are not watched.
        bool keysOnly = false;
    };

    // What a recorder made without its own click monitor, trust or notification center uses: the
    // running program's desktop, set while the switcher runs (none in tests unless they set it).
    // Recorders already made take them when they are set.
    struct DesktopDefaults {
        std::function<std::unique_ptr<GlobalClickMonitor>()> makeClickMonitor;
        std::function<bool()> isTrusted;
        NotificationCenter* notifications = nullptr;
    };
    static void setDesktopDefaults(std::optional<DesktopDefaults> defaults);

    explicit ShortcutRecorder(Services services);
    ~ShortcutRecorder();
    ShortcutRecorder(const ShortcutRecorder&) = delete;
    ShortcutRecorder& operator=(const ShortcutRecorder&) = delete;

    void start();
    // A key pressed while recording (stored code, event flags); modifier keys come as flagsChanged.
    void keyDown(std::uint16_t keyCode, std::uint64_t eventFlags);
    void flagsChanged(std::uint64_t eventFlags);
    // A mouse button pressed while recording; plain left and right clicks are not captured (they
    // press the recorder's own buttons).
    bool mouseDown(std::int64_t buttonNumber, std::uint64_t eventFlags);
    bool canConfirm() const { return tempKeyCode_ || tempMouseTrigger_; }
    void confirm();
    void cancel();
    // Removes the stored shortcut (idle state).
    void clear();

    bool isRecording() const { return recording_; }
    // Reads the trust again (the view was shown, the application became active).
    void refreshTrust();
    bool isTrusted() const { return trusted_; }
    // The last word of the menu-bar panel's shortcut set-up was that it could not be held.
    bool menuBarRegistrationFailed() const { return menuBarRegistrationFailed_; }
    // What the control shows: idle, the stored shortcut ("" when none); recording, what was
    // captured so far ("" before anything).
    QString displayText() const;
    bool showsMouseTrigger() const;
    Signal<> changed;

private:
    void stop();
    void adoptDesktopDefaults();
    void observeMenuBarRegistration();
    void globalClick(std::int64_t buttonNumber, std::uint64_t eventFlags);

    Services services_;
    std::unique_ptr<GlobalClickMonitor> ownClickMonitor_;
    bool recording_ = false;
    std::optional<std::uint16_t> tempKeyCode_;
    std::optional<std::uint64_t> tempModifiers_;
    std::optional<MouseTrigger> tempMouseTrigger_;
    bool trusted_ = false;
    bool menuBarRegistrationFailed_ = false;
    Subscription registration_;
    bool observingRegistration_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
