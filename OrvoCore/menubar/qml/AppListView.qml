import QtQuick
import Orvo.Style as OrvoStyle
import Orvo.Style

// The list of running applications: one row per shown application, each followed by a divider
// indented 36 points, or the empty state. With 9 or more rows it scrolls, with a visible
// scroll bar; the caller limits its height.
Item {
    id: root

    // The rows (a list model with the row roles) and their number.
    property var model: null
    property int count: model ? model.count : 0
    property bool active: true
    property bool reduceMotion: false
    // Rows drawn from values only: no hover, buttons, menu or quit feedback.
    property bool presented: false
    property real maximumHeight: 450
    property string emptyText: Theme.tr("No apps found")
    // The keyboard's row, kept in view.
    property int highlightedIndex: -1

    // What the user does with a live row, by its process identifier.
    signal rowActivated(int pid)
    signal rowSelectToggled(int pid)
    signal rowQuitRequested(int pid)
    signal rowQuitPointerMoved(int pid)
    signal rowMoreHovered(int pid, bool hovered)
    signal rowMoreClicked(int pid)

    // The live row of a process identifier, or null. Only rows in or near the view exist.
    function rowItem(pid) {
        for (let i = 0; i < flick.count; ++i) {
            const entry = flick.itemAtIndex(i)
            const row = entry ? entry.rowItem : null
            if (row && row.r && row.r.pid === pid)
                return row
        }
        return null
    }

    // The row whose "more" button lies under a point (global coordinates), or 0.
    function moreButtonAt(point) {
        for (let i = 0; i < flick.count; ++i) {
            const entry = flick.itemAtIndex(i)
            const row = entry ? entry.rowItem : null
            // The button shows only on the hovered row and the one whose menu is open.
            if (!row || !row.r || !row.r.pid || !row.moreButtonRect || !(row.isHovered || row.r.isMenuOpen))
                continue
            const rect = row.moreButtonRect()
            if (rect.width > 0 && point.x >= rect.x && point.x < rect.x + rect.width
                    && point.y >= rect.y && point.y < rect.y + rect.height)
                return row.r.pid
        }
        return 0
    }

    // The keyboard's row is kept in view; the list makes it first if it was not yet.
    onHighlightedIndexChanged: {
        if (highlightedIndex >= 0 && highlightedIndex < count && root.scrolls)
            flick.positionViewAtIndex(highlightedIndex, ListView.Contain)
    }

    readonly property bool scrolls: count >= 9
    // Every row is a 40-point row and its divider; the list's padding is 4 points above and below.
    readonly property real rowPitch: 41
    readonly property real contentImplicitHeight: count === 0 ? 4 + 100 + 4 + 1 : 4 + count * rowPitch + 4 + 1

    // Rows let go of the model before the list goes, so none reads a row that is gone.
    Component.onDestruction: flick.model = null

    implicitWidth: 300
    implicitHeight: Math.min(contentImplicitHeight, maximumHeight)
    height: implicitHeight

    // On the list's own item, which the list fills: its position is the list's.
    HoverHandler { id: listHover }

    // Rows are made as they come into view (and a couple beyond, so a short scroll finds them
    // ready), not all at once: reopening a long list made every row again before it drew.
    ListView {
        id: flick
        objectName: "listFlickable"
        anchors.fill: parent
        model: root.model
        interactive: root.scrolls
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: false
        cacheBuffer: 2 * root.rowPitch
        clip: true

        // The pointer over the list, in the rows' coordinates (-1: none). Each row is hovered by
        // where the pointer is now: a row that slides away under a still pointer leaves its hover
        // (and its quit button) to the row that slid in.
        readonly property real pointerY: listHover.hovered ? listHover.point.position.y + contentY : -1

        delegate: Column {
            id: entry
            required property var model
            required property int index
            width: ListView.view ? ListView.view.width : 0
            // The list's top padding rides on its first row, so that scroll positions start at 0.
            topPadding: index === 0 ? 4 : 0

            readonly property var rowItem: rowLoader.item

            // A removed row lets go of its roles at once (its index turns -1), so
            // nothing reads them while the delegate waits to be destroyed.
            Loader {
                id: rowLoader
                width: parent.width
                height: 40
                active: entry.index >= 0
                sourceComponent: root.presented ? presentedRow : liveRow
                property var rowData: entry.index >= 0 ? entry.model : null
                property bool rowHovered: flick.pointerY >= entry.y + entry.topPadding
                                          && flick.pointerY < entry.y + entry.topPadding + height
            }

            Rectangle {
                objectName: "rowDivider"
                x: 36
                width: parent.width - 36
                height: 1
                color: Theme.primaryAt(0.1)
            }
        }

        footer: Item {
            width: ListView.view ? ListView.view.width : 0
            height: (root.count === 0 ? 4 + 100 : 0) + 4 + 1

            Item {
                objectName: "emptyState"
                visible: root.count === 0
                y: 4
                width: parent.width
                height: visible ? 100 : 0

                Column {
                    anchors.centerIn: parent
                    spacing: 8
                    OrvoStyle.Symbol {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "magnifyingglass"
                        pointSize: Theme.hugeSymbolSize
                        color: Theme.secondaryAt(0.5)
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: root.emptyText
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.footnoteSize
                        color: Theme.secondary
                    }
                }
            }
        }
    }

    // On the list itself, not its rows: it stays put as they scroll, and the wheel over it goes on
    // to the list.
    OrvoStyle.ListScrollBar {
        objectName: "listScrollBar"
        parent: flick
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        flickable: flick
        visible: root.scrolls
    }

    Component {
        id: liveRow
        AnimatedAppRow {
            objectName: "row:" + rowData?.name
            row: rowData
            isHovered: rowHovered
            onActivated: pid => root.rowActivated(pid)
            onSelectToggled: pid => root.rowSelectToggled(pid)
            onQuitRequested: pid => root.rowQuitRequested(pid)
            onQuitPointerMoved: pid => root.rowQuitPointerMoved(pid)
            onMoreHovered: (pid, hovered) => root.rowMoreHovered(pid, hovered)
            onMoreClicked: pid => root.rowMoreClicked(pid)
            active: root.active
            reduceMotion: root.reduceMotion
        }
    }

    Component {
        id: presentedRow
        OrvoPresentedAppRowBody {
            objectName: "row:" + rowData?.name
            active: root.active
            iconSource: rowData.iconSource || ""
            iconOpacity: rowData.iconOpacity
            iconGrayscale: rowData.iconGrayscale
            showBaseRing: rowData.showBaseRing
            ringHasProgress: rowData.ringHasProgress
            ringProgress: rowData.ringProgress
            ringColor: rowData.ringColor
            ringLabel: rowData.ringLabel || ""
            ringProtected: rowData.ringProtected
            name: rowData.name || ""
            failureReason: rowData.failureReason || ""
            isHidden: rowData.isHidden
            badgeIcon: rowData.badgeIcon || ""
            badgeColor: rowData.badgeColor
            badgeEmphasis: rowData.badgeEmphasis || "normal"
            badgeHelpText: rowData.badgeHelpText || ""
            resourceText: rowData.resourceText || ""
        }
    }
}
