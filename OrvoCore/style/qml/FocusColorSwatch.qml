import QtQuick
import Orvo.Style
import Orvo.Style.Symbols
import "Style.js" as Style

// One colour of the scenes' palette as a round swatch, ringed in white while it is the chosen one.
Item {
    id: root

    property string colorName
    property bool selected: false
    property real size: 32

    readonly property color tint: SymbolImages.focusColor(root.colorName, Theme.dark)

    implicitWidth: size
    implicitHeight: size

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: root.tint
        border.width: root.selected ? 3 : 0
        border.color: Style.white(0.8)
    }
}
