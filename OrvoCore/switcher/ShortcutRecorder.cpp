/*
 * Captures one shortcut as temporary values and hands it to the owner's write callback on confirm.
 * start raises the shared recording flag and starts the click monitor, key and mouse input then
 * overwrites the temporary values, and confirm or cancel goes through stop, which clears them. The
 * newest key or click replaces the one before it. A list of live recorders lets desktop defaults
 * that arrive late reach recorders already made; it has no lock, so recorders must be made,
 * destroyed and given defaults on one thread.
 */
#include "switcher/ShortcutRecorder.h"

#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "settings/ShortcutText.h"
#include "switcher/ShortcutKeys.h"
#include "switcher/SwitcherLog.h"

#include <vector>

namespace orvo {

namespace {
std::optional<ShortcutRecorder::DesktopDefaults>& recorderDesktopDefaults()
{
    static std::optional<ShortcutRecorder::DesktopDefaults> defaults;
    return defaults;
}

// Recorders made before the desktop's defaults were set (a settings window reopened at start)
// take them when they come.
std::vector<ShortcutRecorder*>& liveRecorders()
{
    static std::vector<ShortcutRecorder*> recorders;
    return recorders;
}
} // namespace

void ShortcutRecorder::setDesktopDefaults(std::optional<DesktopDefaults> defaults)
{
    // Stored before the loop, because each recorder reads the defaults back from there.
    recorderDesktopDefaults() = std::move(defaults);
    for (ShortcutRecorder* recorder : liveRecorders())
        recorder->adoptDesktopDefaults();
}

ShortcutRecorder::ShortcutRecorder(Services services) : services_(std::move(services))
{
    liveRecorders().push_back(this);
    trusted_ = services_.isTrusted && services_.isTrusted();
    adoptDesktopDefaults();
    observeMenuBarRegistration();
}

// Fills only the gaps. A service that is already set, by the owner or by earlier defaults, is
// kept, and clearing the defaults takes nothing away from a recorder that has them.
void ShortcutRecorder::adoptDesktopDefaults()
{
    const auto& defaults = recorderDesktopDefaults();
    if (!defaults)
        return;
    // ownClickMonitor_ owns the monitor made here, while services_ keeps the plain pointer that
    // start and stop use for either kind.
    if (!services_.clickMonitor && !services_.keysOnly && defaults->makeClickMonitor) {
        ownClickMonitor_ = defaults->makeClickMonitor();
        services_.clickMonitor = ownClickMonitor_.get();
    }
    if (!services_.isTrusted)
        services_.isTrusted = defaults->isTrusted;
    if (!services_.notifications)
        services_.notifications = defaults->notifications;
    // Tried again because the notification center may have arrived only now;
    // observingRegistration_ keeps it to one subscription.
    observeMenuBarRegistration();
    refreshTrust();
}

void ShortcutRecorder::observeMenuBarRegistration()
{
    if (services_.notifications && !observingRegistration_) {
        observingRegistration_ = true;
        registration_ = services_.notifications->addObserver(QString::fromLatin1(kMenuBarRegistrationNotification), [this](const Notification& n) {
            // Only a Boolean "registered" counts; anything else hides the row.
            const QVariant registered = n.userInfo.value(QStringLiteral("registered"));
            // {"registered": false} gives true here, while a missing value or the text "false"
            // gives false.
            const bool failed = registered.typeId() == QMetaType::Bool && !registered.toBool();
            if (failed == menuBarRegistrationFailed_)
                return;
            menuBarRegistrationFailed_ = failed;
            changed.emit();
        });
    }
}

ShortcutRecorder::~ShortcutRecorder()
{
    // Taken off the list first, so that setDesktopDefaults cannot reach a destroyed recorder. The
    // recording flag is written below, so the object it points to has to outlive the recorder.
    std::erase(liveRecorders(), this);
    *alive_ = false;
    if (recording_) {
        stop();
        if (services_.isRecordingShortcut)
            *services_.isRecordingShortcut = false;
    }
}

void ShortcutRecorder::start()
{
    // A WindowHUDController that watches the same flag gives up its grabs in a later scheduler
    // turn, not within this call.
    if (services_.isRecordingShortcut)
        *services_.isRecordingShortcut = true;
    recording_ = true;
    // Calling start during a recording begins again with nothing captured.
    tempKeyCode_.reset();
    tempModifiers_.reset();
    tempMouseTrigger_.reset();
    trusted_ = services_.isTrusted && services_.isTrusted();
    if (!trusted_)
        qCWarning(log::hotKeys(), "🚨 [Recording] No window control on this display (an EWMH window manager and XTEST are needed): clicks elsewhere may not be seen.");
    qCInfo(log::hotKeys(), "⏺️ [Recording] Started. Listening for Mouse/Key events...");
    // Started whatever the trust says: where the display lets us see clicks, they count.
    if (services_.clickMonitor && !services_.keysOnly) {
        // The click is handled in a later turn of the main scheduler, when the recorder may be
        // gone. The weak reference is checked there before any member is touched.
        std::weak_ptr<bool> alive = alive_;
        services_.clickMonitor->start([this, alive](std::int64_t button, std::uint64_t flags) {
            if (button < 2)
                return; // left and right clicks elsewhere are the user's own business
            qCInfo(log::hotKeys(), "🖱️ [Recording] Global Mouse: Button %lld", static_cast<long long>(button));
            Scheduler::main().post([this, alive, button, flags] {
                const auto live = alive.lock();
                if (live && *live)
                    globalClick(button, flags);
            });
        });
    }
    changed.emit();
}

void ShortcutRecorder::keyDown(std::uint16_t keyCode, std::uint64_t eventFlags)
{
    if (!recording_ || keyCode == shortcutkeys::kNoKey)
        return;
    const std::uint64_t flags = eventFlags & shortcutkeys::kModifierMask;
    qCInfo(log::hotKeys(), "⌨️ [Recording] Key Down: %u, Flags: %llu", unsigned(keyCode), static_cast<unsigned long long>(flags));
    // A key takes the place of a mouse trigger captured earlier, which keeps the two from being
    // written together.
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
    // After a captured click these modifiers are kept but not shown or written, since displayText
    // and confirm look at the mouse trigger first.
    tempModifiers_ = eventFlags & shortcutkeys::kModifierMask;
    changed.emit();
}

bool ShortcutRecorder::mouseDown(std::int64_t buttonNumber, std::uint64_t eventFlags)
{
    const std::uint64_t flags = eventFlags & shortcutkeys::kModifierMask;
    // Button 0 without modifiers returns false, button 0 with Command is captured, and button 2 is
    // captured either way. The test uses the masked flags, so Caps Lock does not count as a
    // modifier.
    if (!recording_ || (buttonNumber <= 1 && flags == 0))
        return false;
    qCInfo(log::hotKeys(), "🖱️ [Recording] Local Mouse: Button %lld, Mods: %llu", static_cast<long long>(buttonNumber),
           static_cast<unsigned long long>(eventFlags));
    tempMouseTrigger_ = MouseTrigger{buttonNumber, flags};
    tempKeyCode_.reset();
    tempModifiers_.reset();
    changed.emit();
    return true;
}

void ShortcutRecorder::globalClick(std::int64_t buttonNumber, std::uint64_t eventFlags)
{
    // The recording may have ended between the click and this turn.
    if (!recording_)
        return;
    tempMouseTrigger_ = MouseTrigger{buttonNumber, eventFlags & shortcutkeys::kModifierMask};
    tempKeyCode_.reset();
    tempModifiers_.reset();
    changed.emit();
}

void ShortcutRecorder::refreshTrust()
{
    // Without an isTrusted callback the answer is false.
    const bool trusted = services_.isTrusted && services_.isTrusted();
    if (trusted == trusted_)
        return;
    trusted_ = trusted;
    changed.emit();
}

void ShortcutRecorder::confirm()
{
    if (!recording_)
        return;
    // With only modifiers held, neither branch runs: the recording ends and the stored shortcut
    // stays as it was. The write comes before the recording flag drops, so that whoever registers
    // shortcuts again on that flag can find the new one.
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
    // An empty record stands for no shortcut. A running recording is not ended by this.
    if (services_.write)
        services_.write({});
    changed.emit();
}

// Leaves the recording flag and the changed signal to its callers: confirm and cancel do both,
// while the destructor only lowers the flag.
void ShortcutRecorder::stop()
{
    recording_ = false;
    tempKeyCode_.reset();
    tempModifiers_.reset();
    tempMouseTrigger_.reset();
    if (services_.clickMonitor)
        services_.clickMonitor->stop();
    qCInfo(log::hotKeys(), "⏹️ [Recording] Stopped.");
}

bool ShortcutRecorder::showsMouseTrigger() const
{
    // Checks the trigger before any key, as displayText does, so icon and text agree.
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
        // Holding Command alone shows just that modifier; releasing it brings 0 and the text is
        // empty again.
        if (tempModifiers_ && *tempModifiers_ != 0)
            return shortcutText(*tempModifiers_, {});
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
