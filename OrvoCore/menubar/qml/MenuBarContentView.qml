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
    appCount: root.bridge.values.appCount ?? 0
    searchText: root.bridge.values.searchText ?? ""
    showOnboardingMenuItem: root.bridge.values.showOnboardingMenuItem === true
    helperInstalled: root.bridge.values.helperInstalled === true
    showHiddenApps: root.bridge.values.showHiddenApps === true
    showBackgroundApps: root.bridge.values.showBackgroundApps === true
    updateAvailable: root.bridge.values.updateAvailable === true
    actions: root.bridge.actions
    canOpenSettings: root.bridge.values.canOpenSettings === true
    canOpenAbout: root.bridge.values.canOpenAbout === true
    canOpenOnboarding: root.bridge.values.canOpenOnboarding === true
    canOpenMaintenance: root.bridge.values.canOpenMaintenance === true
    canCheckForUpdates: root.bridge.values.canCheckForUpdates === true
    compositing: root.bridge.values.compositing !== false
    menuOrigin: (anchor, size) => root.bridge.menuOrigin(anchor, size)
    scenes: root.sceneSwitch ? root.sceneSwitch.scenes : []
    active: root.bridge.values.visible === true
    reduceMotion: root.bridge.values.reduceMotion === true
    highlightedIndex: root.bridge.values.highlightedIndex ?? -1
    centerContent: root.bridge.values.centerContent ?? "none"
    quitSelectionText: root.bridge.values.quitSelectionText ?? ""
    currentTip: root.bridge.values.currentTip ?? ""
    tipHovered: root.bridge.values.tipHovered === true
    menuPid: root.bridge.values.menuPid ?? 0
    menuItems: root.bridge.values.menuItems || []

    onSearchEdited: text => root.bridge.setValue("searchText", text)
    onSceneChosen: id => root.sceneSwitch.toggle(id)
    onFooterMenuToggled: open => root.bridge.setValue("footerMenuOpen", open)
    onRowActivated: pid => root.bridge.activateOrHide(pid)
    onRowSelectToggled: pid => root.bridge.toggleSelect(pid)
    onRowQuitRequested: pid => root.bridge.requestQuit(pid)
    onRowQuitPointerMoved: pid => root.bridge.quitButtonPointerMoved(pid)
    onRowMoreHovered: (pid, hovered) => root.bridge.setMoreHovered(pid, hovered)
    onRowMoreClicked: pid => root.bridge.clickMore(pid)
    onQuitSelectionRequested: root.bridge.quitSelection()
    onTipShown: root.bridge.tipLineShown()
    onTipClicked: root.bridge.clickTip()
    onTipHoverChanged: hovered => root.bridge.setValue("tipHovered", hovered)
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
