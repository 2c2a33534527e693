import QtQuick
import QtQuick.Controls.impl
import "SettingsStyle.js" as Style

// One symbol of the icon set, drawn in a single colour at the size of a font of `pointSize`. The
// image is loaded at a size from the point size alone, so a control that stretches the symbol does
// not change what is loaded.
Item {
    id: root

    property string name
    property real pointSize: 13
    property alias color: image.color

    implicitWidth: Math.round(pointSize * 1.2)
    implicitHeight: implicitWidth

    ColorImage {
        id: image
        anchors.centerIn: parent
        width: root.implicitWidth
        height: root.implicitHeight
        source: root.name.length > 0 ? Style.symbol(root.name) : ""
        sourceSize: Qt.size(root.implicitWidth * 2, root.implicitHeight * 2)
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }
}
