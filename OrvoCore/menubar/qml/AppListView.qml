import QtQuick
import QtQuick.Controls.Fusion
import "qrc:/Orvo/Style/qml" as OrvoStyle
import "qrc:/Orvo/Style/qml/Style.js" as Style

// The list of running applications: one row per shown application, each followed by a divider
// indented 36 points, or the empty state. With 9 or more rows it scrolls, with a visible
// scroll bar; the caller limits its height.
Item {
    id: root

    // The rows (a list model with the row roles) and their number.
    property var model: null
    property int count: model ? model.count : 0
    property var bridge: null
    property bool dark: false
    property bool active: true
    property bool reduceMotion: false
    // Rows drawn from values only: no hover, buttons, menu or quit feedback.
    property bool presented: false
    property real maximumHeight: 450
    property string emptyText: "No apps found"
    // The keyboard's row, kept in view.
    property int highlightedIndex: -1

    // The live row of a process identifier, or null.
    function rowItem(pid) {
        for (let i = 0; i < rows.count; ++i) {
            const entry = rows.itemAt(i)
            const row = entry ? entry.rowItem : null
            if (row && row.r && row.r.pid === pid)
                return row
        }
        return null
    }

    onHighlightedIndexChanged: {
        const entry = highlightedIndex >= 0 ? rows.itemAt(highlightedIndex) : null
        if (!entry || !root.scrolls)
            return
        const top = entry.y + body.topPadding
        if (top < flick.contentY)
            flick.contentY = top
        else if (top + entry.height > flick.contentY + flick.height)
            flick.contentY = top + entry.height - flick.height
    }

    readonly property bool scrolls: count >= 9

    // Rows let go of the model before the list goes, so none reads a row that is gone.
    Component.onDestruction: rows.model = null

    implicitWidth: 300
    implicitHeight: Math.min(content.implicitHeight, maximumHeight)
    height: implicitHeight

    Flickable {
        id: flick
        objectName: "listFlickable"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight
        interactive: root.scrolls
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            objectName: "listScrollBar"
            policy: root.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            visible: root.scrolls
        }

        Column {
            id: content
            width: flick.width

            Column {
                id: body
                objectName: "listBody"
                width: parent.width
                topPadding: 4
                bottomPadding: 4

                Repeater {
                    id: rows
                    objectName: "rowRepeater"
                    model: root.model
                    delegate: Column {
                        id: entry
                        required property var model
                        required property int index
                        width: body.width

                        readonly property var rowItem: rowLoader.item

                        // A removed row lets go of its roles at once (its index turns -1), so
                        // nothing reads them while the delegate waits to be destroyed.
                        Loader {
                            id: rowLoader
                            width: parent.width
                            active: entry.index >= 0
                            sourceComponent: root.presented ? presentedRow : liveRow
                            property var rowData: entry.index >= 0 ? entry.model : null
                        }

                        Rectangle {
                            objectName: "rowDivider"
                            x: 36
                            width: parent.width - 36
                            height: 1
                            color: Style.primary(root.dark, 0.1)
                        }
                    }
                }

                Item {
                    objectName: "emptyState"
                    visible: root.count === 0
                    width: parent.width
                    height: visible ? 100 : 0

                    Column {
                        anchors.centerIn: parent
                        spacing: 8
                        OrvoStyle.Symbol {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: "magnifyingglass"
                            pointSize: 24
                            color: Style.secondary(root.dark, 0.5)
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: root.emptyText
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            color: Style.secondary(root.dark)
                        }
                    }
                }
            }

            Item { width: parent.width; height: 1 }
        }
    }

    Component {
        id: liveRow
        AnimatedAppRow {
            objectName: "row:" + rowData?.name
            row: rowData
            bridge: root.bridge
            dark: root.dark
            active: root.active
            reduceMotion: root.reduceMotion
        }
    }

    Component {
        id: presentedRow
        OrvoPresentedAppRowBody {
            objectName: "row:" + rowData?.name
            dark: root.dark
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
