import QtQuick
import QtQuick.Controls.Fusion
import "qrc:/Orvo/Style/qml/Style.js" as Style

// Records one global shortcut through `bridge` (a ShortcutRecorderBridge): idle, the stored
// shortcut with edit and clear buttons (or "Click to Record"); recording, a box that takes the next
// key or a mouse button with modifiers, with confirm and cancel.
Row {
    id: root

    required property var bridge
    property bool dark: false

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
        text: "🗑"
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
            text: root.bridge.displayText.length > 0 ? root.bridge.displayText : root.bridge.text("Press key or mouse button...")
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
        text: "✔"
        Accessible.name: root.bridge.text("Confirm Shortcut")
        onClicked: root.bridge.confirm()
    }
    ToolButton {
        objectName: "cancelButton"
        visible: root.bridge.isRecording
        text: "✖"
        Accessible.name: root.bridge.text("Cancel Shortcut")
        onClicked: root.bridge.cancel()
    }
}
