import QtQuick
import Orvo.Style
import Orvo.Style.Glass

// The popover's glass: a translucent panel in place of the system's blur, a diagonal glaze from
// the top-leading to the bottom-trailing corner (white at 0.15 × intensity, clear, white at
// 0.05 × intensity), rounded corners and a one-point line just inside the edge at half its
// strength. It takes no pointer events. Drawn once for each size and shown in strips: the rows'
// countdowns change small parts of the window every second, and what lies under them is drawn
// again for each.
GlassPane {
    id: root

    property real cornerRadius: 16
    property real intensity: 0.8
    // Drawn without see-through (a desktop without compositing shows it black).
    property bool opaque: false

    radius: Math.min(cornerRadius, width / 2, height / 2)
    fill: Theme.glassFill(root.opaque ? 1 : 0.97)
    glazeStart: Theme.white(0.15 * root.intensity)
    glazeMiddle: Theme.clear
    glazeEnd: Theme.white(0.05 * root.intensity)
    edge: Theme.wash(0.04, 0.05)
}
