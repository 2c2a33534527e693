import QtQuick
import Orvo.Style

// One desktop's tab: a capsule, filled while selected, tinted while hovered; the text is primary
// for the desktop shown now on its display.
Item {
    id: root

    property string title
    property bool isSelected: false
    property bool isCurrent: false
    signal activated()

    implicitWidth: label.implicitWidth + 28
    implicitHeight: label.implicitHeight + 12

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.isSelected ? (Theme.dark ? Theme.tabSelection : Theme.secondaryAt(1.6))
             : hover.hovered ? Theme.secondaryAt(0.3) : Theme.clear
        border.width: root.isSelected ? 1 : 0
        border.color: Theme.white(0.1)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.title
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySize
        font.weight: root.isSelected ? Font.DemiBold : Font.Normal
        color: root.isSelected ? Theme.selectedText : root.isCurrent ? Theme.primary : Theme.secondary
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.activated() }
}
