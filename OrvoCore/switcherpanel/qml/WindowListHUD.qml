import QtQuick
import Orvo.Style

// The window switcher's panel: its card fed by its bridge (a WindowSwitcherBridge). Keys typed in
// the search field reach the bridge first (arrows, Return, Escape, the panel's own shortcut...).
WindowListBody {
    id: root

    required property var bridge
    property bool dark: false

    Binding { target: Theme; property: "dark"; value: root.dark }

    // The bridge's values, read once for every binding below each time they change.
    readonly property var values: root.bridge.values
    // The menu makes its entries afresh whenever it is handed a list: only a list that differs.
    property var menuEntries: []

    tabs: root.values.tabs
    tabBarVisible: root.values.tabBarVisible
    searchText: root.values.searchText
    rows: root.bridge.rows
    rowCount: root.values.rowCount
    selectedIndex: root.values.selectedIndex
    listHeight: root.values.listHeight
    isLoading: root.values.isLoading
    menuRow: root.values.menuRow
    menuItems: root.menuEntries

    onValuesChanged: {
        if (JSON.stringify(root.values.menuItems) !== JSON.stringify(root.menuEntries))
            root.menuEntries = root.values.menuItems
    }
    onSearchEdited: text => root.bridge.setValue("searchText", text)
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
        function onListRestarted() { root.startAfresh() }
    }
}
