/*
 * Hands a view's key presses, clicks and button actions to a ShortcutRecorder, and tells the view
 * through changed() when the recorder's state has moved. The bridge holds no recording state: its
 * getters ask the recorder each time. Qt key, modifier and button codes are translated here, so
 * the recorder sees the stored forms. It keeps a reference, so the recorder must outlive it.
 */
#include "switcherpanel/ShortcutRecorderBridge.h"

#include "platform/CoreBundle.h"
#include "switcher/ShortcutKeys.h"
#include "switcher/ShortcutRecorder.h"

namespace orvo {

ShortcutRecorderBridge::ShortcutRecorderBridge(ShortcutRecorder& recorder, QObject* parent) : QObject(parent), recorder_(recorder)
{
    subscription_ = recorder_.changed.subscribe([this] { Q_EMIT changed(); });
}

ShortcutRecorderBridge::~ShortcutRecorderBridge() = default;

bool ShortcutRecorderBridge::isRecording() const { return recorder_.isRecording(); }
QString ShortcutRecorderBridge::displayText() const { return recorder_.displayText(); }
bool ShortcutRecorderBridge::canConfirm() const { return recorder_.canConfirm(); }
bool ShortcutRecorderBridge::showsMouseTrigger() const { return recorder_.showsMouseTrigger(); }

QString ShortcutRecorderBridge::text(const QString& key) const { return localizedString(key); }
void ShortcutRecorderBridge::start() { recorder_.start(); }
void ShortcutRecorderBridge::confirm() { recorder_.confirm(); }
void ShortcutRecorderBridge::cancel() { recorder_.cancel(); }
void ShortcutRecorderBridge::clear() { recorder_.clear(); }

void ShortcutRecorderBridge::handleKey(int key, int modifiers)
{
    // A modifier pressed by itself changes the held flags and is not a key of the shortcut, so it
    // goes to flagsChanged() instead of keyDown().
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        handleModifiers(modifiers);
        return;
    default: break;
    }
    recorder_.keyDown(shortcutkeys::fromQtKey(key), shortcutkeys::fromQtModifiers(modifiers));
}

void ShortcutRecorderBridge::handleModifiers(int modifiers) { recorder_.flagsChanged(shortcutkeys::fromQtModifiers(modifiers)); }

std::int64_t ShortcutRecorderBridge::storedButton(int qtButton)
{
    switch (qtButton) {
    case Qt::LeftButton: return 0;
    case Qt::RightButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::BackButton: return 3;
    case Qt::ForwardButton: return 4;
    default: break;
    }
    // ExtraButton3 and on are single bits above ForwardButton.
    std::int64_t number = 5;
    // Doubling the bit walks the buttons in step with number: ExtraButton3 (0x20) gives 5,
    // ExtraButton4 (0x40) gives 6, ExtraButton24 gives 26. A value with several bits set matches
    // none and ends as -1.
    for (int bit = Qt::ExtraButton3; bit != 0 && bit <= Qt::ExtraButton24; bit <<= 1, ++number)
        if (qtButton == bit)
            return number;
    return -1;
}

bool ShortcutRecorderBridge::handleMouse(int button, int modifiers)
{
    if (!acceptsMouseButtons_)
        return false;
    const std::int64_t number = storedButton(button);
    // An unknown button (-1) is refused before the recorder is asked.
    return number >= 0 && recorder_.mouseDown(number, shortcutkeys::fromQtModifiers(modifiers));
}

} // namespace orvo
