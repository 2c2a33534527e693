import QtQuick
import QtQuick.Controls
import "Style.js" as Style

// Turns the area under it into a menu that opens by itself once the pointer has rested on it for
// 0.35 s and closes again when the pointer has left both the area and the menu. It takes no
// clicks: they reach the views below.
Item {
    id: root

    // [{kind: "action"|"divider", title, icon, destructive, action}]
    property var items: []
    property bool dark: false
    readonly property bool menuOpen: menu.opened

    signal menuVisibilityChanged(bool visible)
    signal triggered(string action)

    function open() {
        if (menu.opened)
            return
        menuVisibilityChanged(true)
        if (!items || items.length === 0) {
            menuVisibilityChanged(false)
            return
        }
        menu.popup(root, 0, root.height)
    }

    HoverHandler {
        id: hover
        onHoveredChanged: hovered ? restTimer.restart() : restTimer.stop()
    }

    Timer {
        id: restTimer
        objectName: "hoverMenuDelay"
        interval: 350
        onTriggered: root.open()
    }

    // The menu runs while the pointer wanders; it closes after two checks with the pointer on
    // neither the area nor the menu.
    Timer {
        id: leaveCheck
        interval: 250
        repeat: true
        running: menu.opened
        property int misses: 0
        onRunningChanged: misses = 0
        onTriggered: {
            if (hover.hovered || menuHover.hovered) {
                misses = 0
            } else if (++misses >= 2) {
                menu.close()
            }
        }
    }

    Menu {
        id: menu
        objectName: "rowMenu"
        onClosed: root.menuVisibilityChanged(false)

        background: Rectangle {
            implicitWidth: 200
            radius: 6
            color: root.dark ? "#2c2c2e" : "#f6f6f6"
            border.width: 1
            border.color: Style.primary(root.dark, 0.12)
            HoverHandler { id: menuHover }
        }

        Instantiator {
            model: root.items
            delegate: MenuEntry {
                entry: modelData
                dark: root.dark
                onChosen: action => root.triggered(action)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
