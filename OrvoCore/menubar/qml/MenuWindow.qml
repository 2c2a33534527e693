import QtQuick
import Orvo.Style

// A menu of the popover in a window of its own, so that it can open beside its button whatever
// the popover's height, and on top of the rows without handing them the pointer. It never takes
// the keyboard focus: Escape reaches the popover, which closes the menu first.
Window {
    id: root

    // [{kind: "action"|"divider", title, icon, destructive, action}]
    property var entries: []
    property bool dark: false
    // Opaque when the desktop does not composite: see-through pixels would show black.
    property bool compositing: true
    // The pointer is on the menu or within 5 points of it.
    readonly property bool pointerNear: nearArea.hovered

    signal chosen(string action)

    // Hides it now, also when the popover it belongs to is already hidden (a window of a hidden
    // transient parent only notes a plain `visible = false`).
    function dismiss() {
        visible = false
        hide()
    }

    flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: "transparent"
    width: Math.round(Math.min(320, Math.max(200, widestTitle() + 56)))
    height: Math.round(column.implicitHeight + 10)

    FontMetrics { id: metrics; font.pixelSize: 13 }

    function widestTitle() {
        let widest = 0
        for (const entry of (root.entries || []))
            if (entry.kind !== "divider")
                widest = Math.max(widest, metrics.advanceWidth(Style.oneLine(entry.title)))
        return widest
    }

    Rectangle {
        id: panel
        objectName: "menuPanel"
        anchors.fill: parent
        radius: root.compositing ? 6 : 0
        color: root.dark ? "#2c2c2e" : "#f6f6f6"
        border.width: 1
        border.color: root.compositing ? Style.primary(root.dark, 0.12) : (root.dark ? "#48484a" : "#c7c7cc")

        HoverHandler { id: nearArea }

        Column {
            id: column
            x: 5
            y: 5
            width: root.width - 10

            Repeater {
                model: root.entries
                delegate: MenuEntry {
                    required property var modelData
                    width: column.width
                    entry: modelData
                    dark: root.dark
                    onChosen: action => root.chosen(action)
                }
            }
        }
    }
}
