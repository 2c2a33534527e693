#pragma once

#include "platform/Observable.h"
#include "platform/Signal.h"
#include "settings/MouseTrigger.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace orvo {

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
// when the recorder goes ends there, and the shortcuts come back.
class ShortcutRecorder {
public:
    struct Services {
        Published<bool>* isRecordingShortcut = nullptr;
        std::function<RecordedShortcut()> read;
        std::function<void(const RecordedShortcut&)> write;
    };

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
    // What the control shows: idle, the stored shortcut ("" when none); recording, what was
    // captured so far ("" before anything).
    QString displayText() const;
    bool showsMouseTrigger() const;
    Signal<> changed;

private:
    void stop();

    Services services_;
    bool recording_ = false;
    std::optional<std::uint16_t> tempKeyCode_;
    std::optional<std::uint64_t> tempModifiers_;
    std::optional<MouseTrigger> tempMouseTrigger_;
};

} // namespace orvo
