import QtQuick

// The shortcut recorder bound to its bridge (a ShortcutRecorderBridge), for the window view or the
// body that embeds it. Clicks with modifiers anywhere in the window reach the bridge on their own
// while it records.
KeyRecordingBody {
    id: root

    required property var bridge

    isRecording: root.bridge.values.isRecording
    displayText: root.bridge.values.displayText
    canConfirm: root.bridge.values.canConfirm
    acceptsMouseButtons: root.bridge.values.acceptsMouseButtons
    isTrusted: root.bridge.values.isTrusted
    menuBarRegistrationFailed: root.bridge.values.menuBarRegistrationFailed

    // Shown: the trust is read again.
    Component.onCompleted: root.bridge.refreshTrust()
    onStartRequested: root.bridge.start()
    onClearRequested: root.bridge.clear()
    onConfirmRequested: root.bridge.confirm()
    onCancelRequested: root.bridge.cancel()
    onKeyPressed: (key, modifiers, nativeScanCode) => root.bridge.handleKey(key, modifiers, nativeScanCode)
    onModifiersHeld: modifiers => root.bridge.handleModifiers(modifiers)
}
