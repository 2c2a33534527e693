import QtQuick

// The area of a menu button on which resting opens its menu: the button grown by 12 points on
// every side. It tells when the pointer comes and goes; the popover's owner times the rest (0.35 s),
// opens the menu and, while it is open, counts this area as near it. It takes no clicks: they
// reach the views below.
Item {
    id: root

    // The row the menu belongs to.
    property int pid: 0
    readonly property bool hovered: hover.hovered

    signal moreHovered(int pid, bool hovered)

    HoverHandler {
        id: hover
        onHoveredChanged: root.moreHovered(root.pid, hovered)
    }
    // A row taken away under the pointer stops its rest.
    Component.onDestruction: if (hover.hovered) root.moreHovered(root.pid, false)
}
