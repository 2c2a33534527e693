import QtQuick
import QtQuick.Controls.impl
import "Style.js" as Style

// One symbol of our icon set, drawn in a single colour at the size of a font of `pointSize`.
ColorImage {
    id: root

    property string name
    property real pointSize: 13

    width: Math.round(pointSize * 1.2)
    height: width
    source: name.length > 0 ? Style.symbol(name) : ""
    sourceSize: Qt.size(width * 2, height * 2)
    fillMode: Image.PreserveAspectFit
    smooth: true
    mipmap: true
}
