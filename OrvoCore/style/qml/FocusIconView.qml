import QtQuick
import Orvo.Style
import Orvo.Style.Symbols
import "Style.js" as Style

// A scene's icon: a square tile in the scene's colour with a soft gradient and, centred on it, the
// white glyph of its icon name. The glyph and its size follow from the name alone; a colour name
// outside the palette draws blue. Every measure is a fraction of `size`.
Item {
    id: root

    property string iconName
    property string colorName
    property real size: 24

    readonly property var glyph: SymbolImages.focusGlyph(root.iconName)
    readonly property color tint: SymbolImages.focusColor(root.colorName, Theme.dark)
    // The symbol the tile shows (for tests and callers that wait for it to be drawn).
    readonly property string glyphName: root.glyph.symbol
    readonly property int status: glyphView.status

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Rectangle {
        anchors.fill: parent
        radius: root.size * root.glyph.cornerRadius
        antialiasing: true
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.lighter(root.tint, 1.14) }
            GradientStop { position: 1; color: root.tint }
        }
    }

    Symbol {
        id: glyphView
        anchors.centerIn: parent
        name: root.glyph.symbol
        size: root.size * root.glyph.scale
        color: Style.white(1)
    }
}
