import QtQuick
import Orvo.Style
import QtQuick.Shapes

// The popover's glass: a translucent panel in place of the system's blur, a diagonal glaze from
// the top-leading to the bottom-trailing corner (white at 0.15 × intensity, clear, white at
// 0.05 × intensity) and rounded corners. It takes no pointer events.
Item {
    id: root

    property real cornerRadius: 16
    property real intensity: 0.8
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
            fillColor: Theme.glassFill(root.opaque ? 1 : 0.97)
            PathSvg { path: root.outline }
        }
        ShapePath {
            strokeWidth: -1
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: root.width; y2: root.height
                GradientStop { position: 0; color: Theme.white(0.15 * root.intensity) }
                GradientStop { position: 0.5; color: Theme.clear }
                GradientStop { position: 1; color: Theme.white(0.05 * root.intensity) }
            }
            PathSvg { path: root.outline }
        }
        ShapePath {
            strokeWidth: 1
            strokeColor: Theme.wash(0.08, 0.1)
            fillColor: Theme.clear
            PathSvg { path: root.outline }
        }
    }
}
