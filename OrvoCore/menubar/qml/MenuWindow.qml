pragma ComponentBehavior: Bound
import QtQuick
import Orvo.Style

// A menu of the popover in a window of its own, so that it can open beside its button whatever
// the popover's height, and on top of the rows without handing them the pointer. It never takes
// the keyboard focus: Escape reaches the popover, which closes the menu first.
Window {
    id: root

    // [{kind: "action"|"divider", title, icon, destructive, action}]
    property var entries: []
    // Opaque when the desktop does not composite: see-through pixels would show black.
    property bool compositing: true
    // The pointer is on the menu or within 5 points of it.
    readonly property bool pointerNear: nearArea.hovered

    readonly property int entryHeight: 26
    readonly property int dividerHeight: 9

    signal chosen(string action)

    // Between present() and dismiss(): the entries' items exist only then.
    property bool presented: false

    // Shows it with its entries made at once, before its first frame.
    function present() {
        presented = true
        visible = true
    }
    // Hides it now, also when the popover it belongs to is already hidden (a window of a hidden
    // transient parent only notes a plain `visible = false`), and lets its entries' items go.
    function dismiss() {
        visible = false
        hide()
        presented = false
    }

    flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: Theme.clear
    // Both from the entries themselves, so that an owner can place the menu for entries it is about
    // to show, before the column has laid them out (it asks widthFor). The texts are measured only
    // for a menu presented: a hidden menu of many scenes measures none.
    width: presented ? widthFor(root.entries || []) : minimumMenuWidth
    height: heightFor(root.entries || [])
    readonly property int minimumMenuWidth: 200

    function widthFor(list) {
        const titles = []
        for (const entry of list)
            if (entry.kind !== "divider")
                titles.push(Theme.oneLine(entry.title))
        return Math.round(Math.min(320, Math.max(root.minimumMenuWidth, Theme.widestText(metrics.font, titles) + 56)))
    }
    function heightFor(list) {
        let sum = 0
        for (const entry of list)
            sum += entry.kind === "divider" ? root.dividerHeight : root.entryHeight
        return Math.round(sum + 10)
    }

    // Only its font: the widths are asked of Theme.widestText.
    FontMetrics { id: metrics; font.pixelSize: Theme.bodySize }

    Rectangle {
        id: panel
        objectName: "menuPanel"
        anchors.fill: parent
        radius: root.compositing ? 6 : 0
        color: Theme.menuBackground
        border.width: 1
        border.color: root.compositing ? Theme.primaryAt(0.12) : Theme.menuBorder

        HoverHandler { id: nearArea }

        Column {
            id: column
            x: 5
            y: 5
            width: root.width - 10

            // Made while the menu is presented: a hidden menu of many scenes costs no items, and
            // a change of its entries meanwhile rebuilds nothing.
            Repeater {
                model: root.presented ? root.entries : []
                delegate: MenuEntry {
                    required property var modelData
                    width: column.width
                    entry: modelData
                    height: isDivider ? root.dividerHeight : root.entryHeight
                    onChosen: action => root.chosen(action)
                }
            }
        }
    }
}
