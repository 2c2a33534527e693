import QtQuick
import Orvo.Style.Symbols

// One symbol of the icon set, drawn in one colour: `size` points square, by default the height of
// a font of `pointSize`. The image is loaded at a size from these alone, so a layout that
// stretches the item does not change what is loaded; the symbol stays centred at its size. Each
// symbol in each colour and size is drawn once for the whole program and shared by every view.
Item {
    id: root

    property string name
    property real pointSize: 13
    property real size: Math.round(pointSize * 1.2)
    // Transparent draws the symbol as it is in the set.
    property color color: "transparent"
    // The image's, for a caller that waits for the symbol to be drawn.
    readonly property int status: image.status

    implicitWidth: size
    implicitHeight: size

    Image {
        id: image
        anchors.centerIn: parent
        width: root.size
        height: root.size
        source: root.name.length > 0 ? SymbolImages.source(root.name, root.color) : ""
        sourceSize.width: Math.round(root.size * 2)
        sourceSize.height: Math.round(root.size * 2)
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }
}
