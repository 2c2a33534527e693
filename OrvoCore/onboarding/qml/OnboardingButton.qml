import QtQuick
import QtQuick.Controls.Fusion
import Orvo.Style

// The onboarding flow's buttons: a filled one in an accent colour, or a quiet outlined one.
Button {
    id: root

    property color accent: Theme.systemColor("blue")
    property bool filled: true

    // Return presses the focused button as Space does.
    function activate() { root.clicked() }

    implicitWidth: Math.max(200, contentItem.implicitWidth + 32)
    implicitHeight: 44
    scale: down ? 0.97 : 1.0
    Behavior on scale { NumberAnimation { duration: AppAnimation.press.duration; easing.type: AppAnimation.press.type } }

    contentItem: Text {
        text: root.text
        font.pixelSize: Theme.subheadlineSize
        font.weight: Font.DemiBold
        color: root.filled ? Theme.selectedText : Theme.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 12
        color: root.filled ? root.accent : Theme.wash(0.1, 0.05)
        border.width: root.filled ? 0 : 1
        border.color: Theme.wash(0.2, 0.15)
        opacity: root.enabled ? 1 : 0.5
        // The keyboard's focus, drawn around the button.
        Rectangle {
            objectName: "focusRing"
            anchors.fill: parent
            anchors.margins: -4
            radius: 15
            color: Theme.clear
            border.width: 2
            border.color: Theme.selection
            visible: root.visualFocus
        }
    }
}
