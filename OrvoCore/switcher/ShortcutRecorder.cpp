#include "switcher/ShortcutRecorder.h"

#include "switcher/ShortcutKeys.h"
#include "switcher/SwitcherLog.h"

namespace orvo {

ShortcutRecorder::ShortcutRecorder(Services services) : services_(std::move(services)) {}

ShortcutRecorder::~ShortcutRecorder()
{
    if (recording_) {
        stop();
        if (services_.isRecordingShortcut)
            *services_.isRecordingShortcut = false;
    }
}

void ShortcutRecorder::start()
{
    if (services_.isRecordingShortcut)
        *services_.isRecordingShortcut = true;
    recording_ = true;
    tempKeyCode_.reset();
    tempModifiers_.reset();
    tempMouseTrigger_.reset();
    qCInfo(log::hotKeys(), "⏺️ [Recording] Started. Listening for Mouse/Key events...");
    changed.emit();
}

void ShortcutRecorder::keyDown(std::uint16_t keyCode, std::uint64_t eventFlags)
{
    if (!recording_ || keyCode == shortcutkeys::kNoKey)
        return;
    const std::uint64_t flags = eventFlags & shortcutkeys::kModifierMask;
    qCInfo(log::hotKeys(), "⌨️ [Recording] Key Down: %u, Flags: %llu", unsigned(keyCode), static_cast<unsigned long long>(flags));
    tempKeyCode_ = keyCode;
    tempModifiers_ = flags;
    tempMouseTrigger_.reset();
    changed.emit();
}

void ShortcutRecorder::flagsChanged(std::uint64_t eventFlags)
{
    // Modifiers show live until a key comes; releasing them after it changes nothing.
    if (!recording_ || tempKeyCode_)
        return;
    tempModifiers_ = eventFlags & shortcutkeys::kModifierMask;
    changed.emit();
}

bool ShortcutRecorder::mouseDown(std::int64_t buttonNumber, std::uint64_t eventFlags)
{
    const std::uint64_t flags = eventFlags & shortcutkeys::kModifierMask;
    if (!recording_ || (buttonNumber <= 1 && flags == 0))
        return false;
    tempMouseTrigger_ = MouseTrigger{buttonNumber, flags};
    tempKeyCode_.reset();
    tempModifiers_.reset();
    changed.emit();
    return true;
}

void ShortcutRecorder::confirm()
{
    if (!recording_)
        return;
    if (tempMouseTrigger_ && services_.write)
        services_.write({std::nullopt, std::nullopt, tempMouseTrigger_});
    else if (tempKeyCode_ && services_.write)
        services_.write({tempKeyCode_, tempModifiers_, std::nullopt});
    stop();
    if (services_.isRecordingShortcut)
        *services_.isRecordingShortcut = false;
    changed.emit();
}

void ShortcutRecorder::cancel()
{
    if (!recording_)
        return;
    stop();
    if (services_.isRecordingShortcut)
        *services_.isRecordingShortcut = false;
    changed.emit();
}

void ShortcutRecorder::clear()
{
    if (services_.write)
        services_.write({});
    changed.emit();
}

void ShortcutRecorder::stop()
{
    recording_ = false;
    tempKeyCode_.reset();
    tempModifiers_.reset();
    tempMouseTrigger_.reset();
    qCInfo(log::hotKeys(), "⏹️ [Recording] Stopped.");
}

bool ShortcutRecorder::showsMouseTrigger() const
{
    if (recording_)
        return tempMouseTrigger_.has_value();
    return services_.read && services_.read().mouseTrigger.has_value();
}

QString ShortcutRecorder::displayText() const
{
    if (recording_) {
        if (tempMouseTrigger_)
            return tempMouseTrigger_->displayName();
        if (tempKeyCode_)
            return shortcutkeys::displayText(*tempKeyCode_, tempModifiers_.value_or(0));
        if (tempModifiers_ && *tempModifiers_ != 0)
            return shortcutkeys::modifierSymbols(*tempModifiers_);
        return {};
    }
    const RecordedShortcut stored = services_.read ? services_.read() : RecordedShortcut{};
    // Both handed in: the mouse trigger is shown.
    if (stored.mouseTrigger)
        return stored.mouseTrigger->displayName();
    if (stored.keyCode)
        return shortcutkeys::displayText(*stored.keyCode, stored.modifiers.value_or(0));
    return {};
}

} // namespace orvo
