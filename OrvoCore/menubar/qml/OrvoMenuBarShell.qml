import QtQuick
import Orvo.Style as OrvoStyle
import Orvo.Style

// The popover's layout, drawn from its properties: the search header, the list, a divider and
// the footer with the settings button, the centre content and the footer menu. Every click leaves
// through `actions` (the footer's action sink); the shell changes nothing itself.
Item {
    id: root

    // The shown values, one entry per field of the popover's field table: searchText,
    // footerEntries (the footer menu as the C++ side makes it: [{kind: "action" | "divider",
    // titleKey, icon, action, invoke, argument}]; choosing one calls `actions[invoke](argument)`),
    // updateAvailable, canOpenSettings (absent: the settings window exists) and compositing (the
    // desktop composites windows, else the glass and menus are drawn opaque; absent: it does).
    property var values: ({})
    // The list and the footer's middle, supplied whole by the caller.
    property Item listContent: null
    property Item centerContent: null
    // Where a menu of that size opens from its button (global coordinates); the live popover keeps
    // it inside the screen.
    property var menuOrigin: function (anchor, size) { return Qt.point(anchor.x, anchor.y + anchor.height + 2) }
    // The footer menu is open.
    property bool footerMenuOpen: false
    // Invokables openSettings() and those the footer entries name (openWindow(id),
    // setHiddenApps(bool), setBackgroundApps(bool), checkForUpdates(), terminate()).
    property var actions: null

    // Typed, so that a new map re-evaluates only what reads a value that changed.
    readonly property string searchText: root.values?.searchText ?? ""
    readonly property bool updateAvailable: root.values?.updateAvailable === true
    readonly property bool canOpenSettings: root.values?.canOpenSettings !== false
    readonly property bool compositing: root.values?.compositing !== false

    // The scenes the header's control turns on and off: [{sceneId, name, iconName, colorName,
    // isActive}]; none hides the control.
    property var scenes: []
    property bool sceneMenuOpen: false
    readonly property var activeScene: {
        for (const scene of (root.scenes || []))
            if (scene.isActive)
                return scene
        return null
    }

    // An edit of a value (searchText); the shell shows what `values` says next.
    signal edited(string key, var value)
    signal sceneChosen(string id)

    implicitWidth: 300
    implicitHeight: column.implicitHeight + 2

    // The footer menu's entries, titled in the interface's language.
    readonly property var menuEntries: (root.values?.footerEntries ?? []).map(entry => entry.kind === "divider" ? entry
        : Object.assign({}, entry, { title: Theme.tr(entry.titleKey) }))

    function focusSearch() { header.focusField() }

    function perform(action) {
        if (!actions)
            return
        if (action === "openSettings") {
            actions.openSettings()
            return
        }
        const entry = root.menuEntries.find(e => e.action === action)
        if (!entry || typeof actions[entry.invoke] !== "function")
            return
        if (entry.argument === undefined)
            actions[entry.invoke]()
        else
            actions[entry.invoke](entry.argument)
    }

    LiquidGlass {
        anchors.fill: parent
        cornerRadius: 16
        intensity: 0.8
        opaque: !root.compositing
    }

    Column {
        id: column
        width: parent.width

        HeaderView {
            id: header
            objectName: "header"
            width: parent.width
            searchText: root.searchText
            onEdited: text => root.edited("searchText", text)
            showScenes: (root.scenes || []).length > 0
            activeScene: root.activeScene
            sceneHelp: root.activeScene ? root.activeScene.name : Theme.tr("Focus Modes")
            onSceneButtonClicked: root.sceneMenuOpen = !root.sceneMenuOpen
        }

        Item {
            id: listSlot
            objectName: "listSlot"
            width: parent.width
            height: root.listContent ? root.listContent.height : 0
            children: root.listContent ? [root.listContent] : []
        }

        Rectangle {
            objectName: "footerDivider"
            width: parent.width
            height: 1
            color: Theme.primaryAt(0.1)
        }

        Item {
            id: footer
            objectName: "footer"
            width: parent.width
            height: Math.max(footerRow.implicitHeight, centerSlot.height) + 20

            Item {
                id: centerSlot
                objectName: "centerSlot"
                anchors.centerIn: parent
                width: parent.width
                height: root.centerContent ? root.centerContent.height : 0
                children: root.centerContent ? [root.centerContent] : []
            }

            // The gear at the start and the menu button at the end, 16 in from either side.
            Item {
                id: footerRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.topMargin: 10
                anchors.bottomMargin: 10
                implicitHeight: menuButton.height

                Item {
                    id: settingsButton
                    objectName: "settingsButton"
                    visible: root.canOpenSettings
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    OrvoStyle.Symbol {
                        anchors.centerIn: parent
                        name: "gearshape"
                        pointSize: Theme.calloutSize
                        color: Theme.secondary
                    }
                    HoverHandler { id: settingsHover }
                    OrvoStyle.PlainToolTip {
                        objectName: "settingsHelp"
                        visible: settingsHover.hovered
                        text: Theme.tr("Settings...")
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.perform("openSettings")
                    }
                }

                Item {
                    id: menuButton
                    objectName: "menuButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    OrvoStyle.Symbol {
                        anchors.centerIn: parent
                        name: "ellipsis.circle"
                        pointSize: Theme.calloutSize
                        color: Theme.secondary
                    }
                    Rectangle {
                        objectName: "updateDot"
                        visible: root.updateAvailable
                        width: 8
                        height: 8
                        radius: 4
                        x: parent.width - width + 2
                        y: -2
                        color: Theme.systemColor("red")
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.footerMenuOpen = !root.footerMenuOpen
                    }
                }
            }
        }
    }

    // The footer menu, in a window of its own above (or below) the menu button: never with an
    // entry under the pointer that opened it. It closes when an entry is chosen or the popover
    // closes (Escape and clicks elsewhere through the caller).
    readonly property bool footerMenuWanted: root.footerMenuOpen && root.Window.window !== null && root.Window.window.visible
    onFooterMenuWantedChanged: {
        if (!footerMenuWanted) {
            root.footerMenu?.dismiss()
            return
        }
        footerMenuLoader.active = true
        const menu = root.footerMenu
        const p = menuButton.mapToGlobal(0, 0)
        const origin = root.menuOrigin(Qt.rect(p.x, p.y, menuButton.width, menuButton.height), Qt.size(menu.widthFor(root.menuEntries), menu.height))
        menu.x = origin.x
        menu.y = origin.y
        menu.present()
    }
    // The scenes' menu, under the header's scene control: choosing the scene that is on turns it
    // off, choosing another turns that one on.
    readonly property bool sceneMenuWanted: root.sceneMenuOpen && root.Window.window !== null && root.Window.window.visible
    onSceneMenuWantedChanged: {
        if (!sceneMenuWanted) {
            root.sceneMenu?.dismiss()
            return
        }
        sceneMenuLoader.active = true
        const menu = root.sceneMenu
        const anchor = header.sceneButtonRect()
        const origin = root.menuOrigin(anchor, Qt.size(menu.widthFor(root.sceneEntries), menu.height))
        menu.x = origin.x
        menu.y = origin.y
        menu.present()
    }
    // "Off" first, checked while no scene is on; choosing it turns off the one that is.
    readonly property var sceneEntries: {
        const activeId = root.activeScene ? root.activeScene.sceneId : ""
        const entries = []
        entries.push({ kind: "action", title: Theme.tr("Off"), icon: "", checked: activeId === "", action: activeId })
        for (const scene of (root.scenes || []))
            entries.push({ kind: "scene", title: scene.name, sceneIcon: scene.iconName, colorName: scene.colorName,
                           checked: scene.isActive, action: scene.sceneId })
        return entries
    }
    // Each menu's window is made when it first opens (most popovers open none) and kept while
    // the popover lives.
    readonly property MenuWindow sceneMenu: sceneMenuLoader.item as MenuWindow
    Loader {
        id: sceneMenuLoader
        active: false
        sourceComponent: MenuWindow {
            objectName: "sceneMenu"
            visible: false
            transientParent: root.Window.window
            entries: root.sceneEntries
            compositing: root.compositing
            onChosen: id => {
                root.sceneMenuOpen = false
                if (id !== "")
                    root.sceneChosen(id)
            }
        }
    }
    readonly property MenuWindow footerMenu: footerMenuLoader.item as MenuWindow
    Loader {
        id: footerMenuLoader
        active: false
        sourceComponent: MenuWindow {
            objectName: "footerMenu"
            visible: false
            transientParent: root.Window.window
            entries: root.menuEntries
            compositing: root.compositing
            onChosen: action => {
                root.footerMenuOpen = false
                root.perform(action)
            }
        }
    }
}
