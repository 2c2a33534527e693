import QtQuick
import QtQuick.Controls.Fusion
import Orvo.Style
import Orvo.Style as OrvoStyle

// The window switcher's card: desktop tabs, the search field, the windows of the chosen desktop
// and the key hints. It shows and acts only through `bridge` (a WindowSwitcherBridge); keys typed
// into the search field reach the bridge first (arrows, Return, Escape, Super+W, Super+Q).
Item {
    id: root

    required property var bridge
    property bool dark: false

    function t(key) { return root.bridge.text(key) }
    // The row menu (one for all rows).
    readonly property alias rowMenu: rowMenu

    width: 380
    implicitWidth: 380
    implicitHeight: card.implicitHeight
    height: implicitHeight

    Rectangle {
        id: card
        objectName: "card"
        width: 380
        implicitHeight: column.implicitHeight
        height: implicitHeight
        radius: 12
        color: root.dark ? Qt.rgba(0.16, 0.16, 0.17, 0.97) : Qt.rgba(0.97, 0.97, 0.97, 0.97)
        border.width: 1
        border.color: root.dark ? Style.white(0.12) : Qt.rgba(0, 0, 0, 0.12)

        Column {
            id: column
            width: parent.width
            spacing: 0

            // Header: desktop tabs and the search row.
            Column {
                width: parent.width
                spacing: 8
                topPadding: 8
                bottomPadding: 12

                Item {
                    id: tabBar
                    objectName: "tabBar"
                    visible: root.bridge.tabBarVisible
                    width: parent.width
                    height: visible ? 36 : 0
                    readonly property bool paging: tabsView.contentWidth > width - 16 + 1

                    Row {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 8
                        PageButton {
                            visible: tabBar.paging
                            symbol: "‹"
                            enabled: tabsView.contentX > 0
                            onActivated: tabsView.contentX = Math.max(0, tabsView.contentX - tabsView.width * 0.9)
                        }
                        ListView {
                            id: tabsView
                            objectName: "tabsView"
                            width: tabBar.width - 16 - (tabBar.paging ? 2 * (20 + 8) : 0)
                            height: parent.height
                            orientation: ListView.Horizontal
                            spacing: 6
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            model: root.bridge.tabs
                            Behavior on contentX { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
                            delegate: Loader {
                                required property var modelData
                                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                                sourceComponent: modelData.isDisplayHeader ? displayHeader : spaceTab
                                Component {
                                    id: displayHeader
                                    Text {
                                        text: "🖥 " + modelData.title
                                        textFormat: Text.PlainText
                                        font.pixelSize: 10
                                        color: Style.secondary(root.dark)
                                        leftPadding: 4
                                        rightPadding: 4
                                    }
                                }
                                Component {
                                    id: spaceTab
                                    SpaceTabButton {
                                        title: modelData.title
                                        isSelected: modelData.isSelected
                                        isCurrent: modelData.isCurrent
                                        dark: root.dark
                                        onActivated: root.bridge.selectSpace(modelData.spaceID)
                                    }
                                }
                            }
                        }
                        PageButton {
                            visible: tabBar.paging
                            symbol: "›"
                            enabled: tabsView.contentX < tabsView.contentWidth - tabsView.width - 1
                            onActivated: tabsView.contentX = Math.min(tabsView.contentWidth - tabsView.width, tabsView.contentX + tabsView.width * 0.9)
                        }
                    }
                }

                Rectangle {
                    objectName: "searchRow"
                    x: 16
                    width: parent.width - 32
                    height: 44
                    radius: 10
                    color: Style.secondary(root.dark, 0.24)
                    border.width: 1
                    border.color: Style.primary(root.dark, 0.05)

                    OrvoStyle.Symbol {
                        id: magnifier
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: "magnifyingglass"
                        pointSize: 14
                        color: Style.secondary(root.dark)
                    }
                    TextField {
                        id: search
                        objectName: "searchField"
                        anchors.left: magnifier.right
                        anchors.leftMargin: 12
                        anchors.right: busy.visible ? busy.left : parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        focus: true
                        background: null
                        font.pixelSize: 17
                        color: Style.primary(root.dark)
                        placeholderText: root.t("Search windows...")
                        placeholderTextColor: Style.secondary(root.dark)
                        rightPadding: text.length > 0 ? 24 : 0
                        text: root.bridge.searchText
                        onTextEdited: root.bridge.searchText = text
                        Keys.onPressed: function (event) {
                            if (root.bridge.handleKey(event.key, event.modifiers, event.text, event.nativeScanCode))
                                event.accepted = true
                        }
                        OrvoStyle.Symbol {
                            objectName: "clearButton"
                            visible: search.text.length > 0
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            name: "xmark.circle.fill"
                            pointSize: 12
                            color: Style.secondary(root.dark)
                            TapHandler {
                                onTapped: {
                                    root.bridge.clearSearch()
                                    search.forceActiveFocus()
                                }
                            }
                        }
                    }
                    BusyIndicator {
                        id: busy
                        visible: root.bridge.isLoading
                        running: visible
                        width: 18
                        height: 18
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }

            // The windows, or the empty state.
            ListView {
                id: list
                objectName: "windowList"
                width: parent.width
                height: root.bridge.rowCount > 0 ? Math.min(root.bridge.listHeight, contentHeight) : 0
                visible: root.bridge.rowCount > 0
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: root.bridge.rows
                currentIndex: root.bridge.selectedIndex
                highlightFollowsCurrentItem: false
                reuseItems: true
                onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Center)
                delegate: WindowRowView {
                    required property int index
                    width: list.width
                    dark: root.dark
                    menuOpen: root.bridge.menuRow === index
                    onClicked: root.bridge.clickRow(index)
                    onMenuRequested: root.bridge.openRowMenu(index)
                    onMenuButtonHovered: function (hovered) {
                        if (hovered)
                            root.bridge.menuButtonEntered(index)
                        else
                            root.bridge.menuButtonExited(index)
                    }
                }
            }
            Column {
                objectName: "emptyState"
                visible: root.bridge.rowCount === 0
                width: parent.width
                topPadding: 60
                bottomPadding: 60
                spacing: 16
                OrvoStyle.Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "app.dashed"
                    pointSize: 40
                    color: Style.secondary(root.dark, 0.6)
                }
                Text {
                    width: parent.width - 32
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.t("WindowList.empty")
                    textFormat: Text.PlainText
                    font.pixelSize: 17
                    color: Style.secondary(root.dark)
                }
            }

            // Key hints.
            // Wraps where a language's hints do not fit on one line.
            Flow {
                objectName: "footer"
                width: parent.width
                padding: 8
                leftPadding: 12
                rightPadding: 12
                spacing: 12
                Repeater {
                    model: [["↑↓", root.t("Select")], ["↩", root.t("Switch")],
                            [root.t("⌘W "), root.t("Close")], [root.t("⌘Q "), root.t("Quit")]]
                    Text {
                        required property var modelData
                        text: modelData[0] + " " + modelData[1]
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: Style.secondary(root.dark)
                    }
                }
            }
        }
    }

    // One menu for every row: rows stay cheap to create. It opens when the pointer rests on a
    // row's menu button, under that button, with the entries the bridge gives for that row.
    readonly property Item menuRowItem: root.bridge.menuRow >= 0 ? list.itemAtIndex(root.bridge.menuRow) : null
    readonly property bool pointerNearMenu: menuZone.hovered || rowMenu.hoveredEntries > 0
                                            || (menuRowItem !== null && menuRowItem.pointerNearButton)
    onPointerNearMenuChanged: root.bridge.setPointerNearMenu(pointerNearMenu)

    Connections {
        target: root.bridge
        function onRowMenuOpenRequested(index) {
            const row = list.itemAtIndex(index)
            if (!row) {
                root.bridge.rowMenuClosed()
                return
            }
            root.bridge.setPointerNearMenu(root.pointerNearMenu)
            rowMenu.popup(row.menuAnchor, 0, row.menuAnchor.height)
        }
        function onRowMenuCloseRequested() { rowMenu.close() }
    }

    Menu {
        id: rowMenu
        objectName: "rowMenu"
        modal: false
        dim: false
        // Entries under the pointer (they take the hover before the menu's margin sees it).
        property int hoveredEntries: 0
        onAboutToShow: hoveredEntries = 0
        onClosed: {
            root.bridge.rowMenuClosed()
            // Typing goes on into the search field.
            search.forceActiveFocus()
        }
        // The entries are made afresh for each opening.
        Instantiator {
            model: root.bridge.menuItems
            onObjectAdded: function (index, object) { rowMenu.insertItem(index, object) }
            onObjectRemoved: function (index, object) {
                for (let i = 0; i < rowMenu.count; ++i)
                    if (rowMenu.itemAt(i) === object) {
                        rowMenu.takeItem(i)
                        return
                    }
            }
            delegate: MenuItem {
                id: entry
                required property var modelData
                required property int index
                objectName: modelData.divider ? "menuDivider" : "menuEntry"
                enabled: !modelData.divider
                text: modelData.divider ? "" : modelData.title
                height: modelData.divider ? 9 : implicitHeight
                onTriggered: root.bridge.chooseMenuItem(index)
                onHoveredChanged: rowMenu.hoveredEntries = Math.max(0, rowMenu.hoveredEntries + (hovered ? 1 : -1))
                contentItem: Item {
                    implicitWidth: entry.modelData.divider ? 0 : entryRow.implicitWidth
                    implicitHeight: entry.modelData.divider ? 1 : entryRow.implicitHeight
                    Rectangle {
                        visible: entry.modelData.divider
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 1
                        color: Style.secondary(root.dark, 0.3)
                    }
                    Row {
                        id: entryRow
                        visible: !entry.modelData.divider
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        OrvoStyle.Symbol {
                            visible: entry.modelData.symbol.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            name: entry.modelData.symbol
                            pointSize: 11
                            color: entry.modelData.destructive ? Style.systemColor("red", root.dark) : Style.primary(root.dark)
                            Accessible.name: entry.text
                        }
                        Text {
                            objectName: "menuEntryTitle"
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.text
                            textFormat: Text.PlainText
                            font: entry.font
                            color: entry.modelData.destructive ? Style.systemColor("red", root.dark) : Style.primary(root.dark)
                        }
                    }
                }
            }
        }
        background: Rectangle {
            implicitWidth: 200
            radius: 6
            color: root.dark ? "#2b2b2d" : "#ffffff"
            border.width: 1
            border.color: root.dark ? Style.white(0.12) : Qt.rgba(0, 0, 0, 0.15)
            // Moving the pointer a little past the menu's edge does not close it.
            Item {
                anchors.fill: parent
                anchors.margins: -5
                HoverHandler { id: menuZone }
            }
        }
    }

    component PageButton: Rectangle {
        id: pageButton
        property string symbol
        signal activated()
        width: 20
        height: 20
        radius: 10
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        opacity: enabled ? 1 : 0.3
        color: Style.secondary(root.dark, 0.3)
        Text {
            anchors.centerIn: parent
            text: pageButton.symbol
            font.bold: true
            font.pixelSize: 12
            color: Style.secondary(root.dark)
        }
        TapHandler { onTapped: if (pageButton.enabled) pageButton.activated() }
    }
}
