import QtQuick

// The area of a menu button on which resting opens its menu: the button grown by 12 points on
// every side. The popover bridge times the rest (0.35 s), opens the menu and, while it is open,
// counts this area as near it. It takes no clicks: they reach the views below.
Item {
    id: root

    // The row the menu belongs to, and the bridge that times and opens it.
    property int pid: 0
    property var bridge: null
    readonly property bool hovered: hover.hovered

    HoverHandler {
        id: hover
        onHoveredChanged: if (root.bridge) root.bridge.setMoreHovered(root.pid, hovered)
    }
    // A row taken away under the pointer stops its rest.
    Component.onDestruction: if (hover.hovered && root.bridge) root.bridge.setMoreHovered(root.pid, false)
}
