import QtQuick
import Orvo.Style

// The popover's and the HUD panel's window: its body fed by the popover's bridge (a
// MenuBarPopoverBridge) and the scenes' (a SceneSwitchBridge, or none, which hides the control).
MenuBarContentBody {
    id: root

    // Untyped: the bridges are not registered with QML, so they stay free of it.
    required property var bridge
    property var sceneSwitch: null
    property bool dark: false

    Binding { target: Theme; property: "dark"; value: root.dark }

    apps: root.bridge.apps
    values: root.bridge.values
    actions: root.bridge.actions
    menuOrigin: (anchor, size) => root.bridge.menuOrigin(anchor, size)
    scenes: root.sceneSwitch ? root.sceneSwitch.values.scenes : []

    onEdited: (key, value) => root.bridge.setValue(key, value)
    onSceneChosen: id => root.sceneSwitch.toggle(id)
    onRowActivated: pid => root.bridge.activateOrHide(pid)
    onRowSelectToggled: pid => root.bridge.toggleSelect(pid)
    onRowQuitRequested: pid => root.bridge.requestQuit(pid)
    onRowQuitPointerMoved: pid => root.bridge.quitButtonPointerMoved(pid)
    onRowMoreHovered: (pid, hovered) => root.bridge.setMoreHovered(pid, hovered)
    onRowMoreClicked: pid => root.bridge.clickMore(pid)
    onQuitSelectionRequested: root.bridge.quitSelection()
    onTipShown: root.bridge.tipLineShown()
    onTipClicked: root.bridge.clickTip()
    onMenusDismissed: root.bridge.closeMenus()
    onRowMenuHovered: hovered => root.bridge.setMenuHovered(hovered)
    onRowMenuItemChosen: action => root.bridge.chooseMenuItem(action)
    onBlacklistConfirmed: pid => root.bridge.confirmBlacklist(pid)

    Connections {
        target: root.bridge
        ignoreUnknownSignals: true
        function onCloseMenusRequested() { root.closeFooterMenus() }
        function onSystemAppBlacklistConfirmationRequested(pid, title, message, cancelText, confirmText) {
            root.askToBlacklist(pid, title, message, cancelText, confirmText)
        }
    }
}
