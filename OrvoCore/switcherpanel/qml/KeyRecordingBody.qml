import QtQuick
import QtQuick.Controls.Fusion
import Orvo.Style
import Orvo.Style as OrvoStyle

// Records one global shortcut through `bridge` (a ShortcutRecorderBridge): idle, the stored
// shortcut with edit and clear buttons (or "Click to Record"); recording, a box that takes the next
// key or a mouse button with modifiers, with confirm and cancel. Below, a warning while clicks in
// other applications cannot be seen, and while the menu-bar panel's shortcut could not be held.
Column {
    id: root

    required property var bridge
    property bool dark: false

    spacing: 4
    Component.onCompleted: root.bridge.refreshTrust()

    Row {
        objectName: "mainRow"
        spacing: 8

        Button {
            objectName: "recordButton"
            visible: !root.bridge.isRecording && root.bridge.displayText.length === 0
            width: Math.max(120, implicitWidth)
            text: root.bridge.text("Click to Record")
            Accessible.name: root.bridge.text("Record Shortcut")
            onClicked: {
                root.bridge.start()
                box.forceActiveFocus()
            }
        }

        Rectangle {
            objectName: "chip"
            visible: !root.bridge.isRecording && root.bridge.displayText.length > 0
            width: chipText.implicitWidth + 16
            height: chipText.implicitHeight + 8
            radius: 4
            color: root.dark ? "#1e1e1e" : "white"
            border.width: 1
            border.color: Style.secondary(root.dark, 0.6)
            Text {
                id: chipText
                anchors.centerIn: parent
                text: root.bridge.displayText
                textFormat: Text.PlainText
                font.family: "monospace"
                color: Style.primary(root.dark)
            }
        }
        ToolButton {
            objectName: "editButton"
            visible: !root.bridge.isRecording && root.bridge.displayText.length > 0
            text: "✎"
            ToolTip.text: root.bridge.text("Edit Shortcut")
            ToolTip.visible: hovered
            onClicked: {
                root.bridge.start()
                box.forceActiveFocus()
            }
        }
        ToolButton {
            objectName: "clearButton"
            visible: !root.bridge.isRecording && root.bridge.displayText.length > 0
            // No emoji font is needed: the symbol set draws it.
            display: AbstractButton.IconOnly
            icon.source: "qrc:/orvo/icons/trash.svg"
            icon.color: Style.systemColor("red", root.dark)
            icon.width: 16
            icon.height: 16
            ToolTip.text: root.bridge.text("Clear Shortcut")
            ToolTip.visible: hovered
            onClicked: root.bridge.clear()
        }

        Rectangle {
            id: box
            objectName: "captureBox"
            visible: root.bridge.isRecording
            focus: visible
            width: Math.max(180, boxText.implicitWidth + 16)
            height: boxText.implicitHeight + 8
            radius: 4
            color: root.dark ? "#1e1e1e" : "white"
            border.width: 2
            border.color: Style.systemColor("blue", root.dark)
            Text {
                id: boxText
                anchors.centerIn: parent
                text: root.bridge.displayText.length > 0 ? root.bridge.displayText
                      : root.bridge.text(root.bridge.acceptsMouseButtons ? "Press key or mouse button..." : "Press a key...")
                textFormat: Text.PlainText
                font.family: "monospace"
                color: root.bridge.displayText.length > 0 ? Style.primary(root.dark) : Style.secondary(root.dark)
            }
            // Every key is the shortcut while recording, Escape and Return included.
            Keys.onPressed: function (event) {
                root.bridge.handleKey(event.key, event.modifiers)
                event.accepted = true
            }
            Keys.onReleased: function (event) {
                root.bridge.handleModifiers(event.modifiers)
                event.accepted = true
            }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                onPressed: function (mouse) {
                    mouse.accepted = root.bridge.handleMouse(mouse.button, mouse.modifiers)
                }
            }
        }
        ToolButton {
            objectName: "confirmButton"
            visible: root.bridge.isRecording
            enabled: root.bridge.canConfirm
            display: AbstractButton.IconOnly
            icon.source: "qrc:/orvo/icons/checkmark.circle.fill.svg"
            icon.color: Style.systemColor("green", root.dark)
            icon.width: 16
            icon.height: 16
            Accessible.name: root.bridge.text("Confirm Shortcut")
            onClicked: root.bridge.confirm()
        }
        ToolButton {
            objectName: "cancelButton"
            visible: root.bridge.isRecording
            display: AbstractButton.IconOnly
            icon.source: "qrc:/orvo/icons/xmark.circle.fill.svg"
            icon.color: Style.secondary(root.dark)
            icon.width: 16
            icon.height: 16
            Accessible.name: root.bridge.text("Cancel Shortcut")
            onClicked: root.bridge.cancel()
        }
    }

    Row {
        objectName: "permissionRow"
        // The trust is about clicks elsewhere: a recorder of keys alone has no use for it.
        visible: !root.bridge.isTrusted && root.bridge.acceptsMouseButtons
        spacing: 4
        OrvoStyle.Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "exclamationmark.triangle"
            pointSize: 10
            color: Style.systemColor("orange", root.dark)
            Accessible.ignored: true
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.bridge.text("Accessibility Permissions Missing")
            font.pixelSize: 11
            color: Style.systemColor("orange", root.dark)
            HoverHandler { id: permissionHover }
            ToolTip.visible: permissionHover.hovered
            ToolTip.text: root.bridge.text("Clicks in other applications need an X11 session with XTEST and a window manager.")
        }
    }

    Row {
        objectName: "unavailableRow"
        visible: root.bridge.menuBarRegistrationFailed
        spacing: 4
        Accessible.role: Accessible.StaticText
        Accessible.name: root.bridge.text("Global Shortcut")
        Accessible.description: root.bridge.text("Unavailable")
        OrvoStyle.Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "exclamationmark.triangle"
            pointSize: 10
            color: Style.systemColor("orange", root.dark)
            Accessible.ignored: true
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.bridge.text("Global Shortcut") + ":"
            font.pixelSize: 11
            color: Style.primary(root.dark)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.bridge.text("Unavailable")
            font.pixelSize: 11
            color: Style.systemColor("orange", root.dark)
        }
    }
}
