import QtQuick
import Orvo.Style as OrvoStyle
import Orvo.Style

// The menu-bar popover (and the HUD panel's copy of it): the shell with the application list, the
// usage tip or the control that quits the selected applications, and the footer. Layout and
// animation only: what it shows comes in through `values` and its models, what the user does leaves
// through its signals (MenuBarContentView feeds it from the popover's bridge).
Item {
    id: root
    objectName: "menuBarContent"

    // The rows (a list model with the row roles).
    property var apps: null
    // The shown values, one entry per field of the popover's field table (MenuBarPopoverBridge):
    // the shell's (see OrvoMenuBarShell) and appCount, visible (animations, marquees and timers
    // run only while the popover is on screen; absent: it is), reduceMotion, highlightedIndex
    // (the keyboard's row; -1: none), centerContent (between the footer's buttons:
    // "quitSelection", "tip" or "none"), quitSelectionText, currentTip, tipHovered, menuPid (the
    // row whose action menu is open; 0: none) and menuItems (that menu's entries).
    property var values: ({})
    // The footer menu's sink (see OrvoMenuBarShell).
    property var actions: null
    // Where a menu of that size opens from its button (global coordinates).
    property var menuOrigin: function (anchor, size) { return Qt.point(anchor.x, anchor.y + anchor.height + 2) }
    // The scenes the header turns on and off; none hides the control.
    property var scenes: []

    // Typed, so that a new map re-evaluates only what reads a value that changed.
    readonly property int appCount: root.values?.appCount ?? 0
    readonly property bool active: root.values?.visible !== false
    readonly property bool reduceMotion: root.values?.reduceMotion === true
    readonly property int highlightedIndex: root.values?.highlightedIndex ?? -1
    readonly property string centerContent: root.values?.centerContent ?? "none"
    readonly property string quitSelectionText: root.values?.quitSelectionText ?? ""
    readonly property string currentTip: root.values?.currentTip ?? ""
    readonly property bool tipHovered: root.values?.tipHovered === true
    readonly property int menuPid: root.values?.menuPid ?? 0
    readonly property var menuItems: root.values?.menuItems || []
    readonly property bool compositing: root.values?.compositing !== false

    // An edit of a value (searchText; footerMenuOpen, the footer's or the scenes' menu opened or
    // closed; tipHovered); the body shows what `values` says next.
    signal edited(string key, var value)
    signal sceneChosen(string id)
    signal rowActivated(int pid)
    signal rowSelectToggled(int pid)
    signal rowQuitRequested(int pid)
    signal rowQuitPointerMoved(int pid)
    signal rowMoreHovered(int pid, bool hovered)
    signal rowMoreClicked(int pid)
    signal quitSelectionRequested()
    signal tipShown()
    signal tipClicked()
    // A click outside an open menu: every menu closes.
    signal menusDismissed()
    signal rowMenuHovered(bool hovered)
    signal rowMenuItemChosen(string action)
    signal blacklistConfirmed(int pid)

    // The popover's size: 300 wide, as high as its content between 80 and 600.
    readonly property real popoverHeight: Math.max(80, Math.min(600, implicitHeight))
    // A dialog takes the keys (Escape closes it, not the popover).
    readonly property SystemAppWarning shownWarning: warningLoader.item as SystemAppWarning
    readonly property bool dialogOpen: shownWarning?.opened === true
    readonly property bool anyMenuOpen: root.menuPid !== 0 || shell.footerMenuOpen || shell.sceneMenuOpen

    implicitWidth: 300
    implicitHeight: Math.max(shell.implicitHeight, dialogOpen ? shownWarning.implicitHeight + 24 : 0)
    width: 300

    // Closes the footer's and the scenes' menus (Escape, the popover closing).
    function closeFooterMenus() {
        shell.footerMenuOpen = false
        shell.sceneMenuOpen = false
    }

    // The warning before a system component is put on the blacklist; its confirmation leaves
    // through blacklistConfirmed(pid).
    function askToBlacklist(pid, title, message, cancelText, confirmText) {
        warningLoader.active = true
        const warning = warningLoader.item
        warning.pid = pid
        warning.title = title
        warning.message = message
        warning.cancelText = cancelText
        warning.confirmText = confirmText
        warning.open()
    }

    OrvoMenuBarShell {
        id: shell
        objectName: "shell"
        width: parent.width
        height: implicitHeight
        values: root.values
        onEdited: (key, value) => root.edited(key, value)
        actions: root.actions
        menuOrigin: root.menuOrigin
        onFooterMenuOpenChanged: root.edited("footerMenuOpen", footerMenuOpen || sceneMenuOpen)
        onSceneMenuOpenChanged: root.edited("footerMenuOpen", footerMenuOpen || sceneMenuOpen)
        scenes: root.scenes
        onSceneChosen: id => root.sceneChosen(id)

        listContent: AppListView {
            id: list
            objectName: "appList"
            width: shell.width
            model: root.apps
            count: root.appCount
            onRowActivated: pid => root.rowActivated(pid)
            onRowSelectToggled: pid => root.rowSelectToggled(pid)
            onRowQuitRequested: pid => root.rowQuitRequested(pid)
            onRowQuitPointerMoved: pid => root.rowQuitPointerMoved(pid)
            onRowMoreHovered: (pid, hovered) => root.rowMoreHovered(pid, hovered)
            onRowMoreClicked: pid => root.rowMoreClicked(pid)
            active: root.active
            reduceMotion: root.reduceMotion
            maximumHeight: 450
            highlightedIndex: root.highlightedIndex
        }

        centerContent: Item {
            width: shell.width
            height: root.centerContent === "none" ? 0 : 22

            // The selection's quit control.
            Rectangle {
                id: quitSelection
                objectName: "quitSelectionButton"
                visible: root.centerContent === "quitSelection"
                anchors.centerIn: parent
                width: quitRow.implicitWidth + 24
                height: quitRow.implicitHeight + 8
                radius: height / 2
                color: Theme.systemColor("red")

                Row {
                    id: quitRow
                    anchors.centerIn: parent
                    spacing: 4
                    OrvoStyle.Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "power"
                        pointSize: Theme.captionSize
                        color: Theme.white(1)
                    }
                    Text {
                        objectName: "quitSelectionText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.quitSelectionText
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.smallSize
                        font.weight: Font.DemiBold
                        color: Theme.white(1)
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.quitSelectionRequested()
                }
            }

            // The usage tip, between the footer's two buttons, on one line that scrolls to its
            // end while the pointer is over it.
            MarqueeText {
                id: tipLine
                objectName: "tipLine"
                visible: root.centerContent === "tip"
                // Clear of the gear and the menu button at either end of the footer.
                x: 44
                width: parent.width - 88
                anchors.verticalCenter: parent.verticalCenter
                text: root.currentTip
                font.pixelSize: Theme.footnoteSize
                color: Theme.secondary
                opacity: root.tipHovered ? 0.8 : 0.5
                alignment: Qt.AlignHCenter
                isHovered: root.tipHovered
                active: root.active
                onVisibleChanged: if (visible) root.tipShown()

                HoverHandler {
                    onHoveredChanged: root.edited("tipHovered", hovered)
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.tipClicked()
                }
            }
        }
    }

    // While a menu is open, a click anywhere in the popover closes it and goes no further; one on
    // a row's "more" button keeps that row's menu open (or opens it in place of the other).
    MouseArea {
        id: dismissArea
        objectName: "menuDismissArea"
        anchors.fill: parent
        visible: root.anyMenuOpen
        acceptedButtons: Qt.AllButtons
        onPressed: mouse => {
            mouse.accepted = true
            root.closeFooterMenus()
            const pid = mouse.button === Qt.LeftButton ? list.moreButtonAt(dismissArea.mapToGlobal(mouse.x, mouse.y)) : 0
            if (pid !== 0)
                root.rowMoreClicked(pid)
            else
                root.menusDismissed()
        }
    }

    // The open row's action menu, right under (or above) its "more" button, placed before it shows,
    // at the height its entries take. The row and its entries come in one change of the bridge, in
    // no set order: the menu is wanted once both have come, and placed again when either changes.
    readonly property bool rowMenuWanted: root.menuPid !== 0 && root.menuItems.length > 0 && root.active
                                          && root.Window.window !== null && root.Window.window.visible
    onRowMenuWantedChanged: {
        if (rowMenuWanted) {
            placeRowMenu()
            return
        }
        root.rowMenu?.dismiss()
        root.rowMenuHovered(false)
    }
    onMenuPidChanged: placeRowMenu()
    onMenuItemsChanged: placeRowMenu()
    function placeRowMenu() {
        if (!rowMenuWanted)
            return
        rowMenuLoader.active = true
        const menu = root.rowMenu
        const row = list.rowItem(root.menuPid)
        if (row) {
            const size = Qt.size(menu.widthFor(root.menuItems), menu.heightFor(root.menuItems))
            const origin = root.menuOrigin(row.moreButtonRect(), size)
            menu.x = origin.x
            menu.y = origin.y
        }
        menu.present()
    }
    // Made when a row's menu first opens, and kept while the popover lives.
    readonly property MenuWindow rowMenu: rowMenuLoader.item as MenuWindow
    Loader {
        id: rowMenuLoader
        active: false
        sourceComponent: MenuWindow {
            objectName: "rowMenu"
            visible: false
            transientParent: root.Window.window
            entries: root.menuItems
            compositing: root.compositing
            onPointerNearChanged: root.rowMenuHovered(pointerNear)
            onChosen: action => root.rowMenuItemChosen(action)
        }
    }

    // Shown again: the search field has the keyboard.
    onActiveChanged: if (active) shell.focusSearch()
    Component.onCompleted: shell.focusSearch()

    // The warning before a system component is put on the blacklist, made when first asked.
    Loader {
        id: warningLoader
        active: false
        source: "SystemAppWarning.qml"
        onLoaded: item.parent = root
    }
    Connections {
        target: warningLoader.item
        function onConfirmed(pid) { root.blacklistConfirmed(pid) }
        // The search field has the keyboard again.
        function onClosed() { shell.focusSearch() }
    }
}
