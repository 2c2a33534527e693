import QtQuick
import Orvo.Style

// One desktop's tab: a capsule, filled while selected, tinted while hovered; the text is primary
// for the desktop shown now on its display.
Item {
    id: root

    property string title
    property bool isSelected: false
    property bool isCurrent: false
    property bool dark: false
    signal activated()

    implicitWidth: label.implicitWidth + 28
    implicitHeight: label.implicitHeight + 12

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.isSelected ? (root.dark ? Qt.rgba(0.42, 0.42, 0.45, 0.95) : Style.secondary(false, 1.6))
             : hover.hovered ? Style.secondary(root.dark, 0.3) : "transparent"
        border.width: root.isSelected ? 1 : 0
        border.color: Style.white(0.1)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.title
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: root.isSelected ? Font.DemiBold : Font.Normal
        color: root.isSelected ? "white" : root.isCurrent ? Style.primary(root.dark) : Style.secondary(root.dark)
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.activated() }
}
