import QtQuick
import QtQuick.Controls.Fusion
import Orvo.Style
import Orvo.Style as OrvoStyle

// Records one global shortcut: idle, the stored shortcut with edit and clear buttons (or "Click to
// Record"); recording, a box that takes the next key with modifiers, with confirm and cancel (the
// owner takes a click with modifiers anywhere in the window as a mouse shortcut). Below, a warning
// while clicks in other applications cannot be seen, and while the menu-bar panel's shortcut could
// not be held. Plain values in, the user's requests out.
Column {
    id: root

    property bool isRecording: false
    // The shortcut as text ("Alt+W"), the one being recorded while recording.
    property string displayText
    property bool canConfirm: false
    // Off for a shortcut that can only be a key.
    property bool acceptsMouseButtons: true
    // Clicks in other applications can be seen.
    property bool isTrusted: true
    property bool menuBarRegistrationFailed: false

    signal startRequested()
    signal clearRequested()
    signal confirmRequested()
    signal cancelRequested()
    // A key went down while recording, with the modifiers held and the keyboard's key (the
    // event's native scan code, 0 when it has none).
    signal keyPressed(int key, int modifiers, int nativeScanCode)
    // The modifiers held changed (a modifier key went up).
    signal modifiersHeld(int modifiers)

    spacing: Theme.spacingSmall

    Row {
        objectName: "mainRow"
        spacing: 8

        Button {
            objectName: "recordButton"
            visible: !root.isRecording && root.displayText.length === 0
            width: Math.max(120, implicitWidth)
            text: Theme.tr("Click to Record")
            Accessible.name: Theme.tr("Record Shortcut")
            onClicked: {
                root.startRequested()
                box.forceActiveFocus()
            }
        }

        Rectangle {
            objectName: "chip"
            visible: !root.isRecording && root.displayText.length > 0
            width: chipText.implicitWidth + 16
            height: chipText.implicitHeight + 8
            radius: Theme.radiusSmall
            color: Theme.fieldBackground
            border.width: 1
            border.color: Theme.secondaryAt(0.6)
            Text {
                id: chipText
                anchors.centerIn: parent
                text: root.displayText
                textFormat: Text.PlainText
                font.family: "monospace"
                color: Theme.primary
            }
        }
        ToolButton {
            objectName: "editButton"
            visible: !root.isRecording && root.displayText.length > 0
            display: AbstractButton.IconOnly
            icon.source: Theme.symbol("pencil")
            icon.color: Theme.primary
            icon.width: 16
            icon.height: 16
            Accessible.name: Theme.tr("Edit Shortcut")
            ToolTip.text: Theme.tr("Edit Shortcut")
            ToolTip.visible: hovered
            onClicked: {
                root.startRequested()
                box.forceActiveFocus()
            }
        }
        ToolButton {
            objectName: "clearButton"
            visible: !root.isRecording && root.displayText.length > 0
            display: AbstractButton.IconOnly
            icon.source: Theme.symbol("trash")
            icon.color: Theme.systemColor("red")
            icon.width: 16
            icon.height: 16
            Accessible.name: Theme.tr("Clear Shortcut")
            ToolTip.text: Theme.tr("Clear Shortcut")
            ToolTip.visible: hovered
            onClicked: root.clearRequested()
        }

        Rectangle {
            id: box
            objectName: "captureBox"
            visible: root.isRecording
            focus: visible
            width: Math.max(180, boxText.implicitWidth + 16)
            height: boxText.implicitHeight + 8
            radius: Theme.radiusSmall
            color: Theme.fieldBackground
            border.width: 2
            border.color: Theme.systemColor("blue")
            Text {
                id: boxText
                anchors.centerIn: parent
                text: root.displayText.length > 0 ? root.displayText
                      : Theme.tr(root.acceptsMouseButtons ? "Press key or mouse button..." : "Press a key...")
                textFormat: Text.PlainText
                font.family: "monospace"
                color: root.displayText.length > 0 ? Theme.primary : Theme.secondary
            }
            // Every key is the shortcut while recording, Escape and Return included.
            Keys.onPressed: function (event) {
                root.keyPressed(event.key, event.modifiers, event.nativeScanCode)
                event.accepted = true
            }
            Keys.onReleased: function (event) {
                root.modifiersHeld(event.modifiers)
                event.accepted = true
            }
        }
        ToolButton {
            objectName: "confirmButton"
            visible: root.isRecording
            enabled: root.canConfirm
            display: AbstractButton.IconOnly
            icon.source: Theme.symbol("checkmark.circle.fill")
            icon.color: Theme.systemColor("green")
            icon.width: 16
            icon.height: 16
            Accessible.name: Theme.tr("Confirm Shortcut")
            onClicked: root.confirmRequested()
        }
        ToolButton {
            objectName: "cancelButton"
            visible: root.isRecording
            display: AbstractButton.IconOnly
            icon.source: Theme.symbol("xmark.circle.fill")
            icon.color: Theme.secondary
            icon.width: 16
            icon.height: 16
            Accessible.name: Theme.tr("Cancel Shortcut")
            onClicked: root.cancelRequested()
        }
    }

    Row {
        objectName: "permissionRow"
        // The trust is about clicks elsewhere: a recorder of keys alone has no use for it.
        visible: !root.isTrusted && root.acceptsMouseButtons
        spacing: 4
        OrvoStyle.Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "exclamationmark.triangle"
            pointSize: Theme.footnoteSize
            color: Theme.systemColor("orange")
            Accessible.ignored: true
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: Theme.tr("Accessibility Permissions Missing")
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: Theme.systemColor("orange")
            HoverHandler { id: permissionHover }
            ToolTip.visible: permissionHover.hovered
            ToolTip.text: Theme.tr("Clicks in other applications need an X11 session with XTEST and a window manager.")
        }
    }

    Row {
        objectName: "unavailableRow"
        visible: root.menuBarRegistrationFailed
        spacing: Theme.spacingSmall
        Accessible.role: Accessible.StaticText
        Accessible.name: Theme.tr("Global Shortcut")
        Accessible.description: Theme.tr("Unavailable")
        OrvoStyle.Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "exclamationmark.triangle"
            pointSize: Theme.footnoteSize
            color: Theme.systemColor("orange")
            Accessible.ignored: true
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: Theme.tr("Global Shortcut") + ":"
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: Theme.primary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: Theme.tr("Unavailable")
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: Theme.systemColor("orange")
        }
    }
}
