import QtQuick
import QtQuick.Shapes

// The popover's glass: a translucent panel in place of the system's blur, a diagonal glaze from
// the top-leading to the bottom-trailing corner (white at 0.15 × intensity, clear, white at
// 0.05 × intensity) and rounded corners. It takes no pointer events.
Item {
    id: root

    property real cornerRadius: 16
    property real intensity: 0.8
    property bool dark: false
    // Drawn without see-through (a desktop without compositing shows it black).
    property bool opaque: false

    readonly property string outline: {
        const w = width, h = height, r = Math.min(cornerRadius, w / 2, h / 2)
        return "M" + r + ",0 L" + (w - r) + ",0 A" + r + "," + r + " 0 0,1 " + w + "," + r
             + " L" + w + "," + (h - r) + " A" + r + "," + r + " 0 0,1 " + (w - r) + "," + h
             + " L" + r + "," + h + " A" + r + "," + r + " 0 0,1 0," + (h - r)
             + " L0," + r + " A" + r + "," + r + " 0 0,1 " + r + ",0 Z"
    }

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillColor: root.dark ? Qt.rgba(0.15, 0.15, 0.16, root.opaque ? 1 : 0.97) : Qt.rgba(0.93, 0.93, 0.94, root.opaque ? 1 : 0.97)
            PathSvg { path: root.outline }
        }
        ShapePath {
            strokeWidth: -1
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: root.width; y2: root.height
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.15 * root.intensity) }
                GradientStop { position: 0.5; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0.05 * root.intensity) }
            }
            PathSvg { path: root.outline }
        }
        ShapePath {
            strokeWidth: 1
            strokeColor: root.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.1)
            fillColor: "transparent"
            PathSvg { path: root.outline }
        }
    }
}
