import QtQuick
import QtQuick.Controls.Fusion
import Orvo.Style
import Orvo.Style as OrvoStyle

// The window switcher's card: desktop tabs, the search field, the windows of the chosen desktop
// and the key hints. Plain values in, the user's keys, clicks and pointer out; keys typed into the
// search field go to the owner first (`keyPressed`: it accepts the event when it used the key).
Item {
    id: root

    // [{key, isDisplayHeader, title, spaceID, isSelected, isCurrent}]
    property var tabs: []
    property bool tabBarVisible: true
    property string searchText
    // The rows: a list model with title, appName, iconSource, isProtected, isBlacklisted,
    // isSelected, kind and countText.
    property var rows: null
    property int rowCount: 0
    property int selectedIndex: -1
    property real listHeight: 180
    property bool isLoading: false
    // The row whose menu is open (-1: none) and that menu's entries: title, symbol, destructive, divider.
    property int menuRow: -1
    property var menuItems: []

    signal searchEdited(string text)
    signal searchCleared()
    // A key in the search field; the owner sets `event.accepted` when it used it.
    signal keyPressed(var event)
    signal rowClicked(int index)
    signal rowMenuRequested(int index)
    signal menuButtonEntered(int index)
    signal menuButtonExited(int index)
    signal spaceChosen(string spaceID)
    signal menuEntryChosen(int index)
    signal rowMenuClosed()
    // Whether the pointer is within 12 points of the open menu's button or 5 of the menu.
    signal pointerNearMenuReported(bool near)

    // The row menu (one for all rows).
    readonly property alias rowMenu: rowMenu

    // Opens the row menu under row `index`'s menu button; a row not on screen closes it at once.
    function openRowMenu(index) {
        const row = list.itemAtIndex(index) as WindowRowView
        if (!row) {
            root.rowMenuClosed()
            return
        }
        root.pointerNearMenuReported(root.pointerNearMenu)
        rowMenu.popup(row.menuAnchor, 0, row.menuAnchor.height)
    }
    function closeRowMenu() { rowMenu.close() }
    // A panel shown afresh: the list from its first row, and the search kept from the last time
    // selected, so that typing starts a new one (a key that moves the cursor keeps it).
    function startAfresh() {
        list.positionViewAtBeginning()
        search.selectAll()
        search.forceActiveFocus()
    }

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
        color: Theme.hudBackground
        border.width: 1
        border.color: Theme.wash(0.12, 0.12)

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
                    visible: root.tabBarVisible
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
                            symbol: "chevron.left"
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
                            model: root.tabs
                            Behavior on contentX { NumberAnimation { duration: AppAnimation.scroll.duration; easing.type: AppAnimation.scroll.type } }
                            delegate: Loader {
                                id: tab
                                required property var modelData
                                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                                sourceComponent: tab.modelData.isDisplayHeader ? displayHeader : spaceTab
                                Component {
                                    id: displayHeader
                                    Row {
                                        objectName: "displayHeader"
                                        leftPadding: 4
                                        rightPadding: 4
                                        spacing: 3
                                        OrvoStyle.Symbol {
                                            anchors.verticalCenter: parent.verticalCenter
                                            name: "display"
                                            pointSize: Theme.footnoteSize
                                            color: Theme.secondary
                                        }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: Theme.oneLine(tab.modelData.title)
                                            textFormat: Text.PlainText
                                            font.pixelSize: Theme.footnoteSize
                                            color: Theme.secondary
                                        }
                                    }
                                }
                                Component {
                                    id: spaceTab
                                    SpaceTabButton {
                                        title: tab.modelData.title
                                        isSelected: tab.modelData.isSelected
                                        isCurrent: tab.modelData.isCurrent
                                        onActivated: root.spaceChosen(tab.modelData.spaceID)
                                    }
                                }
                            }
                        }
                        PageButton {
                            visible: tabBar.paging
                            symbol: "chevron.right"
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
                    color: Theme.secondaryAt(0.24)
                    border.width: 1
                    border.color: Theme.primaryAt(0.05)

                    OrvoStyle.Symbol {
                        id: magnifier
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: "magnifyingglass"
                        pointSize: Theme.calloutSize
                        color: Theme.secondary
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
                        font.pixelSize: Theme.headlineSize
                        color: Theme.primary
                        placeholderText: Theme.tr("Search windows...")
                        placeholderTextColor: Theme.secondary
                        rightPadding: text.length > 0 ? 24 : 0
                        text: root.searchText
                        onTextEdited: root.searchEdited(text)
                        Keys.onPressed: function (event) {
                            event.accepted = false
                            root.keyPressed(event)
                        }
                        OrvoStyle.Symbol {
                            objectName: "clearButton"
                            visible: search.text.length > 0
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            name: "xmark.circle.fill"
                            pointSize: Theme.smallSize
                            color: Theme.secondary
                            TapHandler {
                                onTapped: {
                                    root.searchCleared()
                                    search.forceActiveFocus()
                                }
                            }
                        }
                    }
                    // Made only while the windows load: the panel mostly opens without it.
                    Loader {
                        id: busy
                        active: root.isLoading
                        visible: active
                        width: 18
                        height: 18
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        sourceComponent: BusyIndicator {
                            objectName: "busyIndicator"
                            running: true
                        }
                    }
                }
            }

            // The windows, or the empty state.
            ListView {
                id: list
                objectName: "windowList"
                width: parent.width
                height: root.rowCount > 0 ? Math.min(root.listHeight, contentHeight) : 0
                visible: root.rowCount > 0
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: root.rows
                currentIndex: root.selectedIndex
                highlightFollowsCurrentItem: false
                // Only the rows on screen are made; the others as the list scrolls to them.
                cacheBuffer: 0
                reuseItems: true
                onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Center)
                delegate: WindowRowView {
                    required property int index
                    width: list.width
                    menuOpen: root.menuRow === index
                    onClicked: root.rowClicked(index)
                    onMenuRequested: root.rowMenuRequested(index)
                    onMenuButtonHovered: function (hovered) {
                        if (hovered)
                            root.menuButtonEntered(index)
                        else
                            root.menuButtonExited(index)
                    }
                }
            }
            Column {
                objectName: "emptyState"
                visible: root.rowCount === 0
                width: parent.width
                topPadding: 60
                bottomPadding: 60
                spacing: 16
                OrvoStyle.Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "app.dashed"
                    size: 48
                    color: Theme.secondaryAt(0.6)
                }
                Text {
                    width: parent.width - 32
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: Theme.tr("WindowList.empty")
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.headlineSize
                    color: Theme.secondary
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
                    model: [["arrow.up.arrow.down", Theme.tr("Select")], ["return", Theme.tr("Switch")],
                            ["xmark.square", Theme.tr("⌘W ").trim() + " " + Theme.tr("Close")],
                            ["power", Theme.tr("⌘Q ").trim() + " " + Theme.tr("Quit")]]
                    Row {
                        id: hint
                        required property var modelData
                        spacing: 4
                        OrvoStyle.Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: hint.modelData[0]
                            pointSize: Theme.captionSize
                            color: Theme.secondary
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: hint.modelData[1]
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.captionSize
                            color: Theme.secondary
                        }
                    }
                }
            }
        }
    }

    // One menu for every row: rows stay cheap to create. It opens when the pointer rests on a
    // row's menu button, under that button, with the entries the owner gives for that row.
    readonly property WindowRowView menuRowItem: root.menuRow >= 0 ? list.itemAtIndex(root.menuRow) as WindowRowView : null
    readonly property bool pointerNearMenu: rowMenu.marginHovered || rowMenu.hoveredEntries > 0
                                            || (menuRowItem !== null && menuRowItem.pointerNearButton)
    onPointerNearMenuChanged: root.pointerNearMenuReported(pointerNearMenu)

    Menu {
        id: rowMenu
        objectName: "rowMenu"
        modal: false
        dim: false
        // Entries under the pointer (they take the hover before the menu's margin sees it).
        property int hoveredEntries: 0
        // The pointer is on the menu or just past its edge.
        property bool marginHovered: false
        onAboutToShow: hoveredEntries = 0
        onClosed: {
            root.rowMenuClosed()
            // Typing goes on into the search field.
            search.forceActiveFocus()
        }
        // The entries are made afresh for each opening.
        Instantiator {
            model: root.menuItems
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
                onTriggered: root.menuEntryChosen(index)
                onHoveredChanged: rowMenu.hoveredEntries = Math.max(0, rowMenu.hoveredEntries + (hovered ? 1 : -1))
                contentItem: MenuEntryContent { entry: entry; entryData: entry.modelData }
            }
        }
        background: Rectangle {
            implicitWidth: 200
            radius: 6
            color: Theme.menuSurface
            border.width: 1
            border.color: Theme.wash(0.12, 0.15)
            // Moving the pointer a little past the menu's edge does not close it.
            Item {
                anchors.fill: parent
                anchors.margins: -5
                HoverHandler { onHoveredChanged: rowMenu.marginHovered = hovered }
            }
        }
    }

    // A row menu entry's look: its symbol and title, or a divider line.
    component MenuEntryContent: Item {
        id: content
        // The menu item it draws and that item's entry (title, symbol, destructive, divider).
        required property MenuItem entry
        required property var entryData
        implicitWidth: content.entryData.divider ? 0 : entryRow.implicitWidth
        implicitHeight: content.entryData.divider ? 1 : entryRow.implicitHeight
        Rectangle {
            visible: content.entryData.divider
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 1
            color: Theme.secondaryAt(0.3)
        }
        Row {
            id: entryRow
            visible: !content.entryData.divider
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            OrvoStyle.Symbol {
                visible: content.entryData.symbol.length > 0
                anchors.verticalCenter: parent.verticalCenter
                name: content.entryData.symbol
                pointSize: Theme.captionSize
                color: content.entryData.destructive ? Theme.systemColor("red") : Theme.primary
                Accessible.name: content.entry.text
            }
            Text {
                objectName: "menuEntryTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: content.entry.text
                textFormat: Text.PlainText
                font: content.entry.font
                color: content.entryData.destructive ? Theme.systemColor("red") : Theme.primary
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
        color: Theme.secondaryAt(0.3)
        OrvoStyle.Symbol {
            anchors.centerIn: parent
            name: pageButton.symbol
            pointSize: Theme.smallSize
            color: Theme.secondary
        }
        TapHandler { onTapped: if (pageButton.enabled) pageButton.activated() }
    }
}
