/*
 * Converts keys, modifiers and mouse buttons from Qt's codes to stored ones, hands them to a
 * ShortcutRecorder, and republishes the recorder's state as values for a view. The recorder holds
 * the recording state and is kept by reference, so it must outlive the bridge. Each change it
 * signals refreshes the values and switches an application-wide event filter to match
 * isRecording(). Clicks seen by that filter and clicks passed in directly both go through
 * handleMouse().
 */
#include "settingswindow/ShortcutRecorderBridge.h"

#include "platform/LanguageChanges.h"
#include "platform/x11/X11KeyPresses.h"
#include "switcher/ShortcutKeys.h"
#include "switcher/ShortcutRecorder.h"

#include <QGuiApplication>
#include <QMouseEvent>

namespace orvo {

ShortcutRecorderBridge::ShortcutRecorderBridge(ShortcutRecorder& recorder, QObject* parent) : FieldTable(parent), recorder_(recorder)
{
    // Capturing r by reference refers to the recorder itself, not to this local name, so the
    // lambdas remain usable after the constructor returns.
    auto& r = recorder_;
    declareFields({
        shown("isRecording", [&r] { return QVariant(r.isRecording()); }),
        shown("displayText", [&r] { return QVariant(r.displayText()); }),
        shown("canConfirm", [&r] { return QVariant(r.canConfirm()); }),
        shown("showsMouseTrigger", [&r] { return QVariant(r.showsMouseTrigger()); }),
        shown("acceptsMouseButtons", [this] { return QVariant(acceptsMouseButtons_); }),
        shown("isTrusted", [&r] { return QVariant(r.isTrusted()); }),
        shown("menuBarRegistrationFailed", [&r] { return QVariant(r.menuBarRegistrationFailed()); }),
    });
    subscription_ = recorder_.changed.subscribe([this] {
        // Called on every change of the recorder, not just at start and stop; repeats cost nothing
        // because watchApplicationClicks() ignores a state it already has.
        watchApplicationClicks(recorder_.isRecording());
        refreshValues();
    });
    // Key names in the shown shortcut follow the interface language.
    language_ = observeLanguageChanges([this] { refreshValues(); });
    // Coming back to the application may follow a change of session or window manager.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        activation_ = QObject::connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                recorder_.refreshTrust();
        });
}

ShortcutRecorderBridge::~ShortcutRecorderBridge() { watchApplicationClicks(false); }

void ShortcutRecorderBridge::watchApplicationClicks(bool on)
{
    auto* app = QCoreApplication::instance();
    // Without an application object the flag stays as it was, so a later call can still install
    // the filter.
    if (on == watchingClicks_ || !app)
        return;
    watchingClicks_ = on;
    if (on)
        app->installEventFilter(this);
    else
        app->removeEventFilter(this);
}

bool ShortcutRecorderBridge::eventFilter(QObject* watched, QEvent* event)
{
    // Each press reaches the application's filter once per object on its way; the window's is enough.
    if (event->type() == QEvent::MouseButtonPress && watched->isWindowType()) {
        const auto* press = static_cast<QMouseEvent*>(event);
        // Returning true stops the event here, so the click that became the shortcut does not also
        // press what lies under it. A click not taken goes on as usual.
        if (handleMouse(int(press->button()), int(press->modifiers())))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

void ShortcutRecorderBridge::setAcceptsMouseButtons(bool accepts)
{
    // The event filter is left alone: while recording it may stay installed, and handleMouse()
    // turns the clicks down.
    acceptsMouseButtons_ = accepts;
    refreshValues();
}

void ShortcutRecorderBridge::refreshTrust() { recorder_.refreshTrust(); }
bool ShortcutRecorderBridge::isRecording() const { return recorder_.isRecording(); }
QString ShortcutRecorderBridge::displayText() const { return recorder_.displayText(); }

void ShortcutRecorderBridge::start() { recorder_.start(); }
void ShortcutRecorderBridge::confirm() { recorder_.confirm(); }
void ShortcutRecorderBridge::cancel() { recorder_.cancel(); }
void ShortcutRecorderBridge::clear() { recorder_.clear(); }

void ShortcutRecorderBridge::handleKey(int key, int modifiers, quint32 nativeScanCode)
{
    // A modifier pressed alone must not reach keyDown() as the shortcut's key, so these keys pass
    // on only the modifier state.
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
    recorder_.keyDown(keypresses::storedKeyCode(key, nativeScanCode), shortcutkeys::fromQtModifiers(modifiers));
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
    // The number equals the position of the button's bit: ExtraButton3 is 0x20 and gives 5, 0x40
    // gives 6, and ExtraButton24, 0x04000000, gives 26. No button, or several combined, matches no
    // single bit and ends at -1.
    for (int bit = Qt::ExtraButton3; bit != 0 && bit <= int(Qt::ExtraButton24); bit <<= 1, ++number)
        if (qtButton == bit)
            return number;
    return -1;
}

bool ShortcutRecorderBridge::handleMouse(int button, int modifiers)
{
    if (!acceptsMouseButtons_)
        return false;
    const std::int64_t number = storedButton(button);
    // An unknown button (-1) never reaches the recorder; for the others the recorder decides
    // whether the click is taken.
    return number >= 0 && recorder_.mouseDown(number, shortcutkeys::fromQtModifiers(modifiers));
}

} // namespace orvo

#include "moc_ShortcutRecorderBridge.cpp"
