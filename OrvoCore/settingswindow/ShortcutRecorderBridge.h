#pragma once

#include "platform/Signal.h"
#include "presentation/FieldTable.h"

#include <QString>

#include <memory>
#include <vector>

namespace orvo {

class ShortcutRecorder;

// What the shortcut recorder's view (KeyRecordingBinder over KeyRecordingBody) binds to. Keys and
// mouse buttons come in as Qt reports them and are stored in the stored form. Needs only QtCore.
//
// QML: values: isRecording, displayText (in the interface language), canConfirm, showsMouseTrigger,
// acceptsMouseButtons, isTrusted (clicks in other applications can be recorded: an X11 display
// with XTEST and a window manager), menuBarRegistrationFailed (the menu-bar panel's shortcut could
// not be held); refreshTrust(), start(), confirm(), cancel(), clear(), handleKey(key, modifiers,
// nativeScanCode), handleModifiers(modifiers), handleMouse(button, modifiers).
class ShortcutRecorderBridge final : public FieldTable {
    Q_OBJECT

public:
    explicit ShortcutRecorderBridge(ShortcutRecorder& recorder, QObject* parent = nullptr);
    ~ShortcutRecorderBridge() override;

    bool isRecording() const;
    QString displayText() const;
    // Off for a shortcut that can only be a key: clicks are never taken as the shortcut.
    bool acceptsMouseButtons() const { return acceptsMouseButtons_; }
    void setAcceptsMouseButtons(bool accepts);
    // The view was shown: the trust is read again.
    Q_INVOKABLE void refreshTrust();

    Q_INVOKABLE void start();
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void clear();
    // A key press while recording; modifier keys only change the modifiers shown. The key is named
    // by the keyboard's key (the event's native scan code) in every layout, as the global shortcut
    // will find it: Alt and the key of K record Alt+K while a Cyrillic layout is in use.
    Q_INVOKABLE void handleKey(int key, int modifiers, quint32 nativeScanCode = 0);
    // Modifiers now held (a modifier key went up or down).
    Q_INVOKABLE void handleModifiers(int modifiers);
    // True when the click was taken as the shortcut (it goes no further).
    Q_INVOKABLE bool handleMouse(int button, int modifiers);

    // The stored number of a Qt mouse button: left 0, right 1, middle 2, back 3, forward 4, then on.
    static std::int64_t storedButton(int qtButton);

protected:
    // While recording: a click anywhere in the application with a modifier held, or with a button
    // other than left and right, is the shortcut, and goes no further.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchApplicationClicks(bool on);

    ShortcutRecorder& recorder_;
    Subscription subscription_;
    Subscription language_;
    bool acceptsMouseButtons_ = true;
    QMetaObject::Connection activation_;
    bool watchingClicks_ = false;
};

} // namespace orvo
