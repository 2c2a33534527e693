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

    readonly property real radius: Math.min(cornerRadius, width / 2, height / 2)

    readonly property string outline: {
        const w = width, h = height, r = radius
        return "M" + r + ",0 L" + (w - r) + ",0 A" + r + "," + r + " 0 0,1 " + w + "," + r
             + " L" + w + "," + (h - r) + " A" + r + "," + r + " 0 0,1 " + (w - r) + "," + h
             + " L" + r + "," + h + " A" + r + "," + r + " 0 0,1 0," + (h - r)
             + " L0," + r + " A" + r + "," + r + " 0 0,1 " + r + ",0 Z"
    }

    // Fill and edge are rounded rectangles, whose corners are drawn once and reused: a path the
    // size of the window would be filled again under every small change, such as a countdown's
    // second. Only the diagonal glaze needs a path.
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Theme.glassFill(root.opaque ? 1 : 0.97)
    }

    Shape {
        anchors.fill: parent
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
    }

    // The edge: a one-point line centred on the outline shows only its inner half, which is what
    // a line just inside the edge at half its strength draws.
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Theme.clear
        border.width: 1
        border.color: Theme.wash(0.04, 0.05)
    }
}
