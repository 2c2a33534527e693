import QtQuick
import QtQuick.Controls.Fusion
import Orvo.Style

// The onboarding flow's buttons: a filled one in an accent colour, or a quiet outlined one.
Button {
    id: root

    property color accent: Style.systemColor("blue", false)
    property bool filled: true
    property bool dark: false

    // Return presses the focused button as Space does.
    function activate() { root.clicked() }

    implicitWidth: Math.max(200, contentItem.implicitWidth + 32)
    implicitHeight: 44
    scale: down ? 0.97 : 1.0
    Behavior on scale { NumberAnimation { duration: 160; easing.type: Easing.OutQuad } }

    contentItem: Text {
        text: root.text
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: root.filled ? "white" : Style.text(root.dark)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 12
        color: root.filled ? root.accent : (root.dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.05))
        border.width: root.filled ? 0 : 1
        border.color: root.dark ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(0, 0, 0, 0.15)
        opacity: root.enabled ? 1 : 0.5
        // The keyboard's focus, drawn around the button.
        Rectangle {
            objectName: "focusRing"
            anchors.fill: parent
            anchors.margins: -4
            radius: 15
            color: "transparent"
            border.width: 2
            border.color: Style.selection(root.dark)
            visible: root.visualFocus
        }
    }
}
