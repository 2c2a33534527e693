import QtQuick
import Orvo.Style

// The window switcher's panel: its card fed by its bridge (a WindowSwitcherBridge). Keys typed in
// the search field reach the bridge first (arrows, Return, Escape, the panel's own shortcut...).
WindowListBody {
    id: root

    required property var bridge
    property bool dark: false

    Binding { target: Theme; property: "dark"; value: root.dark }

    tabs: root.bridge.tabs
    tabBarVisible: root.bridge.tabBarVisible
    searchText: root.bridge.searchText
    rows: root.bridge.rows
    rowCount: root.bridge.rowCount
    selectedIndex: root.bridge.selectedIndex
    listHeight: root.bridge.listHeight
    isLoading: root.bridge.isLoading
    menuRow: root.bridge.menuRow
    menuItems: root.bridge.menuItems

    onSearchEdited: text => root.bridge.searchText = text
    onSearchCleared: root.bridge.clearSearch()
    onKeyPressed: event => event.accepted = root.bridge.handleKey(event.key, event.modifiers, event.text, event.nativeScanCode, event.isAutoRepeat)
    onRowClicked: index => root.bridge.clickRow(index)
    onRowMenuRequested: index => root.bridge.openRowMenu(index)
    onMenuButtonEntered: index => root.bridge.menuButtonEntered(index)
    onMenuButtonExited: index => root.bridge.menuButtonExited(index)
    onSpaceChosen: spaceID => root.bridge.selectSpace(spaceID)
    onMenuEntryChosen: index => root.bridge.chooseMenuItem(index)
    onRowMenuClosed: root.bridge.rowMenuClosed()
    onPointerNearMenuReported: near => root.bridge.setPointerNearMenu(near)

    Connections {
        target: root.bridge
        function onRowMenuOpenRequested(index) { root.openRowMenu(index) }
        function onRowMenuCloseRequested() { root.closeRowMenu() }
        function onListRestarted() { root.scrollToTop() }
    }
}
