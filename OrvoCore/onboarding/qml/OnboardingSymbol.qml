import QtQuick
import QtQuick.Controls.impl

// One symbol of the icon set (qrc:/orvo/icons/<name>.svg), drawn in one colour at `size` points.
Item {
    id: root

    property string name
    property real size: 24
    property alias color: image.color

    implicitWidth: size
    implicitHeight: size

    ColorImage {
        id: image
        anchors.fill: parent
        source: root.name.length > 0 ? "qrc:/orvo/icons/" + root.name + ".svg" : ""
        sourceSize: Qt.size(root.size * 2, root.size * 2)
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
