import QtQuick
import Orvo.Style
import "AppAnimation.js" as AppAnimation

// A push button of a dialog's footer: its text in a raised box that answers the pointer. Tab gives
// it the keyboard focus, framed in the selection colour, and Space or Return then press it. Made of
// Qt Quick's own items, so a window that shows one loads no control library.
Item {
    id: root

    property string text
    readonly property bool hovered: pointer.containsMouse
    readonly property bool down: pointer.pressed

    signal clicked()

    implicitWidth: Math.max(80, label.implicitWidth + 2 * Theme.spacing)
    implicitHeight: Math.max(24, label.implicitHeight + 2 * Theme.spacingSmall)
    activeFocusOnTab: true
    Keys.onSpacePressed: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusSmall
        color: root.down ? Theme.wash(0.2, 0.12) : root.hovered ? Theme.wash(0.16, 0.06) : Theme.wash(0.12, 0.03)
        border.width: root.activeFocus ? 2 : 1
        border.color: root.activeFocus ? Theme.selection : Theme.wash(0.2, 0.25)
        Behavior on color { ColorAnimation { duration: AppAnimation.hoverIn.duration } }
    }

    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 2 * Theme.spacingSmall)
        text: root.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: Theme.bodySize
        color: Theme.text
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
}
