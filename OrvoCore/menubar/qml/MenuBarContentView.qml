import QtQuick
import QtQuick.Controls.Fusion
import Orvo.Style as OrvoStyle
import Orvo.Style

// The menu-bar popover: the shell with the application list, the usage tip or the control that
// quits the selected applications, and the footer. Everything it shows and does goes through
// `bridge` (a MenuBarPopoverBridge); this file is layout and animation.
Item {
    id: root
    objectName: "menuBarContent"

    // Untyped: the bridges are not registered with QML, so they stay free of it.
    required property var bridge
    // The scenes to turn on or off from the header (a SceneSwitchBridge); none hides the control.
    property var sceneSwitch: null
    // The desktop's, as the host reads it.
    property bool dark: systemPalette.window.hslLightness < 0.5
    // Follows the desktop's palette unless the host says otherwise.
    property bool darkAppearance: dark
    // Animations, marquees and timers run only while the popover is on screen.
    readonly property bool active: bridge.values.visible === true

    // The popover's size: 300 wide, as high as its content between 80 and 600.
    readonly property real popoverHeight: Math.max(80, Math.min(600, implicitHeight))
    // A dialog takes the keys (Escape closes it, not the popover).
    readonly property bool dialogOpen: warning.opened
    readonly property bool anyMenuOpen: root.bridge.values.menuPid !== 0 || shell.footerMenuOpen || shell.sceneMenuOpen

    implicitWidth: 300
    implicitHeight: Math.max(shell.implicitHeight, warning.opened ? warning.implicitHeight + 24 : 0)
    width: 300

    SystemPalette { id: systemPalette }

    // Every display text; re-read when the interface language changes.
    function tr(key) { return Theme.tr(key) }

    OrvoMenuBarShell {
        id: shell
        objectName: "shell"
        width: parent.width
        height: implicitHeight
        dark: root.darkAppearance
        tr: root.tr
        searchText: root.bridge.values.searchText
        onSearchEdited: text => root.bridge.setValue("searchText", text)
        showOnboardingMenuItem: root.bridge.values.showOnboardingMenuItem
        helperInstalled: root.bridge.values.helperInstalled
        showHiddenApps: root.bridge.values.showHiddenApps
        showBackgroundApps: root.bridge.values.showBackgroundApps
        updateAvailable: root.bridge.values.updateAvailable
        actions: root.bridge.actions
        canOpenSettings: root.bridge.values.canOpenSettings === true
        canOpenAbout: root.bridge.values.canOpenAbout === true
        canOpenOnboarding: root.bridge.values.canOpenOnboarding === true
        canOpenMaintenance: root.bridge.values.canOpenMaintenance === true
        canCheckForUpdates: root.bridge.values.canCheckForUpdates === true
        compositing: root.bridge.values.compositing !== false
        menuOrigin: (anchor, size) => root.bridge.menuOrigin(anchor, size)
        onFooterMenuOpenChanged: root.bridge.setValue("footerMenuOpen", footerMenuOpen || sceneMenuOpen)
        onSceneMenuOpenChanged: root.bridge.setValue("footerMenuOpen", footerMenuOpen || sceneMenuOpen)
        scenes: root.sceneSwitch ? root.sceneSwitch.scenes : []
        onSceneChosen: id => root.sceneSwitch.toggle(id)

        listContent: AppListView {
            id: list
            objectName: "appList"
            width: shell.width
            model: root.bridge.apps
            count: root.bridge.values.appCount
            dark: root.darkAppearance
            onRowActivated: pid => root.bridge.activateOrHide(pid)
            onRowSelectToggled: pid => root.bridge.toggleSelect(pid)
            onRowQuitRequested: pid => root.bridge.requestQuit(pid)
            onRowQuitPointerMoved: pid => root.bridge.quitButtonPointerMoved(pid)
            onRowMoreHovered: (pid, hovered) => root.bridge.setMoreHovered(pid, hovered)
            active: root.active
            reduceMotion: root.bridge.values.reduceMotion === true
            maximumHeight: 450
            emptyText: root.tr("No apps found")
            highlightedIndex: root.bridge.values.highlightedIndex ?? -1
        }

        centerContent: Item {
            width: shell.width
            height: root.bridge.values.centerContent === "none" ? 0 : root.bridge.values.centerContent === "tip" ? Math.max(22, tipLine.implicitHeight + 4) : 22

            // The selection's quit control.
            Rectangle {
                id: quitSelection
                objectName: "quitSelectionButton"
                visible: root.bridge.values.centerContent === "quitSelection"
                anchors.centerIn: parent
                width: quitRow.implicitWidth + 24
                height: quitRow.implicitHeight + 8
                radius: height / 2
                color: Style.systemColor("red", root.darkAppearance)

                Row {
                    id: quitRow
                    anchors.centerIn: parent
                    spacing: 4
                    OrvoStyle.Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "power"
                        pointSize: 11
                        color: "white"
                    }
                    Text {
                        objectName: "quitSelectionText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.bridge.values.quitSelectionText
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.bridge.quitSelection()
                }
            }

            // The usage tip, between the footer's two buttons, whole: it wraps rather than being cut.
            Text {
                id: tipLine
                objectName: "tipLine"
                visible: root.bridge.values.centerContent === "tip"
                // Clear of the gear and the menu button at either end of the footer.
                x: 44
                width: parent.width - 88
                anchors.verticalCenter: parent.verticalCenter
                text: Style.oneLine(root.bridge.values.currentTip || "")
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                maximumLineCount: 4
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 10
                color: Style.secondary(root.darkAppearance)
                opacity: root.bridge.values.tipHovered ? 0.8 : 0.5
                onVisibleChanged: if (visible) root.bridge.tipLineShown()

                HoverHandler {
                    onHoveredChanged: root.bridge.setValue("tipHovered", hovered)
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.bridge.clickTip()
                }
            }
        }
    }

    // While a menu is open, a click anywhere in the popover closes it and goes no further.
    MouseArea {
        objectName: "menuDismissArea"
        anchors.fill: parent
        visible: root.anyMenuOpen
        acceptedButtons: Qt.AllButtons
        onPressed: mouse => {
            mouse.accepted = true
            root.bridge.closeMenus()
            shell.footerMenuOpen = false
            shell.sceneMenuOpen = false
        }
    }

    // The open row's action menu, right under (or above) its "more" button, placed before it shows.
    readonly property bool rowMenuWanted: root.bridge.values.menuPid !== 0 && root.active && root.Window.window !== null
                                          && root.Window.window.visible
    onRowMenuWantedChanged: {
        if (!rowMenuWanted) {
            rowMenu.dismiss()
            root.bridge.setMenuHovered(false)
            return
        }
        const row = list.rowItem(root.bridge.values.menuPid)
        if (row) {
            const origin = root.bridge.menuOrigin(row.moreButtonRect(), Qt.size(rowMenu.width, rowMenu.height))
            rowMenu.x = origin.x
            rowMenu.y = origin.y
        }
        rowMenu.visible = true
    }
    MenuWindow {
        id: rowMenu
        objectName: "rowMenu"
        visible: false
        entries: root.bridge.values.menuItems || []
        dark: root.darkAppearance
        compositing: root.bridge.values.compositing !== false
        onPointerNearChanged: root.bridge.setMenuHovered(pointerNear)
        onChosen: action => root.bridge.chooseMenuItem(action)
    }

    Connections {
        target: root.bridge
        ignoreUnknownSignals: true
        function onCloseMenusRequested() {
            shell.footerMenuOpen = false
            shell.sceneMenuOpen = false
        }
    }
    // Shown again: the search field has the keyboard.
    readonly property bool shown: root.bridge.values.visible === true
    onShownChanged: if (shown) shell.focusSearch()
    Component.onCompleted: shell.focusSearch()

    // The warning before a system component is put on the blacklist.
    Dialog {
        id: warning
        objectName: "systemAppWarning"
        property int pid: 0
        property string message
        property string cancelText
        property string confirmText
        modal: true
        x: 12
        y: 12
        width: root.width - 24
        padding: 14
        closePolicy: Popup.CloseOnEscape

        background: Rectangle {
            radius: 10
            color: root.darkAppearance ? "#2c2c2e" : "#ffffff"
            border.width: 1
            border.color: Style.primary(root.darkAppearance, 0.15)
        }
        header: Text {
            objectName: "warningTitle"
            text: Style.oneLine(warning.title)
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.bold: true
            color: Style.primary(root.darkAppearance)
            wrapMode: Text.Wrap
            padding: 14
            bottomPadding: 0
        }
        contentItem: Text {
            objectName: "warningMessage"
            text: warning.message
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: Style.primary(root.darkAppearance, 0.8)
            wrapMode: Text.Wrap
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            spacing: 8
            padding: 14
            topPadding: 0
            Button {
                objectName: "warningConfirm"
                text: warning.confirmText
                onClicked: { warning.close(); root.bridge.confirmBlacklist(warning.pid) }
            }
            Button {
                objectName: "warningCancel"
                text: warning.cancelText
                onClicked: warning.close()
            }
        }
    }

    Connections {
        target: root.bridge
        ignoreUnknownSignals: true
        function onSystemAppBlacklistConfirmationRequested(pid, title, message, cancelText, confirmText) {
            warning.pid = pid
            warning.title = title
            warning.message = message
            warning.cancelText = cancelText
            warning.confirmText = confirmText
            warning.open()
        }
    }
}
