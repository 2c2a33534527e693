import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style
import Orvo.Style as OrvoStyle

// The Activity History drawn from plain values: the week's three figures as cards, the filter bar,
// and the listed events as day headers and rows (a list model with the roles of
// ActivityHistoryListModel), or an empty state. Filters leave through `filterEdited(key, value)`,
// a card through `summaryMetricPicked`, "Clear Filters" through `clearFiltersRequested`, a row's
// header through `rowToggled(id)`; nothing changes here until the owner's values do. Only the rows
// in view are built, so a long history scrolls as a short one does.
ListView {
    id: root

    property var weeklySummary: ({})
    property var filters: ({})
    property bool hasActiveFilters: false
    property bool hasRecordedEvents: false
    property var rows: null
    property var metricOptions: []
    property var sectionOptions: []
    property var rangeOptions: []
    property var outcomeOptions: []

    signal filterEdited(string key, var value)
    signal summaryMetricPicked(string metric)
    signal clearFiltersRequested()
    signal rowToggled(string eventId)

    function filter(key) { return root.filters && root.filters[key] !== undefined ? root.filters[key] : "" }

    model: root.rows
    clip: true
    spacing: 10
    boundsBehavior: Flickable.StopAtBounds
    cacheBuffer: 400
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

    header: Item {
        width: root.width
        implicitHeight: top.implicitHeight + Theme.pagePadding + 18
        ColumnLayout {
            id: top
            x: Theme.pagePadding
            y: Theme.pagePadding
            width: parent.width - 2 * Theme.pagePadding
            spacing: 18

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "summaryHeading"
                    text: Theme.tr(root.weeklySummary.isCoverageComplete === false ? "Recent activity" : "This Week")
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.captionSize
                    font.weight: Font.DemiBold
                    color: Theme.secondaryText
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Repeater {
                        model: root.metricOptions
                        delegate: Rectangle {
                            id: card
                            required property var modelData
                            readonly property bool selected: root.filter("selectedSummaryMetric") === modelData.value
                            readonly property color tintColor: Theme.readableColor(modelData.tint)
                            objectName: "card_" + modelData.value
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            implicitHeight: Math.max(82, cardColumn.implicitHeight + 20)
                            radius: 12
                            color: selected ? Theme.withOpacity(tintColor, 0.14) : Theme.sectionBackground
                            border.width: 1
                            border.color: Theme.withOpacity(tintColor, selected ? 0.45 : 0.18)
                            Accessible.role: Accessible.Button
                            Accessible.name: Theme.tr(modelData.text)
                            Accessible.description: Theme.tr("Show matching activity")
                            ColumnLayout {
                                id: cardColumn
                                anchors.centerIn: parent
                                width: parent.width - 16
                                spacing: 4
                                OrvoStyle.Symbol {
                                    Layout.alignment: Qt.AlignHCenter
                                    name: card.modelData.symbol
                                    pointSize: Theme.bodySize
                                    color: card.tintColor
                                }
                                Text {
                                    objectName: "cardValue"
                                    Layout.alignment: Qt.AlignHCenter
                                    text: Number(root.weeklySummary[card.modelData.value] || 0).toLocaleString(Qt.locale(), "f", 0)
                                    textFormat: Text.PlainText
                                    font.pixelSize: Theme.title3Size
                                    font.weight: Font.DemiBold
                                    color: Theme.text
                                }
                                Text {
                                    Layout.fillWidth: true
                                    horizontalAlignment: Text.AlignHCenter
                                    text: Theme.tr(card.modelData.text)
                                    textFormat: Text.PlainText
                                    // Whole words: a word longer than a narrow card is drawn smaller.
                                    wrapMode: Text.WordWrap
                                    fontSizeMode: Text.HorizontalFit
                                    minimumPixelSize: Theme.tinySize
                                    font.pixelSize: Theme.captionSize
                                    font.weight: Font.Medium
                                    color: Theme.text
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root.summaryMetricPicked(card.modelData.value)
                            }
                        }
                    }
                }
            }

            Rectangle {
                objectName: "filterCard"
                Layout.fillWidth: true
                implicitHeight: filterRow.height + 24
                radius: 14
                color: Theme.sectionBackground
                border.width: 1
                border.color: Theme.withOpacity(Theme.secondaryText, 0.2)
                // Wraps onto a second line where a language's words do not fit on one.
                Flow {
                    id: filterRow
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 10
                    TextField {
                        objectName: "searchField"
                        width: 180
                        placeholderText: Theme.tr("Search")
                        text: root.filter("appFilter")
                        font.pixelSize: Theme.bodySize
                        onTextEdited: root.filterEdited("appFilter", text)
                    }
                    OptionMenu {
                        objectName: "sectionMenu"
                        options: root.sectionOptions
                        value: root.filter("selectedSection")
                        minimumWidth: 160
                        onChosen: v => root.filterEdited("selectedSection", v)
                    }
                    OptionMenu {
                        objectName: "rangeMenu"
                        options: root.rangeOptions
                        value: root.filter("selectedTimeRange")
                        minimumWidth: 130
                        onChosen: v => root.filterEdited("selectedTimeRange", v)
                    }
                    Button {
                        id: outcomeButton
                        objectName: "outcomeButton"
                        readonly property string selected: root.filter("selectedOutcome")
                        flat: true
                        font.pixelSize: Theme.bodySize
                        icon.source: Theme.symbol(selected.length > 0 ? "line.3.horizontal.decrease.circle.fill" : "line.3.horizontal.decrease.circle")
                        icon.color: Theme.selection
                        icon.width: 16
                        icon.height: 16
                        text: {
                            for (const o of root.outcomeOptions)
                                if (o.value === selected)
                                    return Theme.tr(o.text)
                            return Theme.tr("More Filters")
                        }
                        onClicked: outcomeMenu.open()
                        Menu {
                            id: outcomeMenu
                            objectName: "outcomeMenu"
                            y: outcomeButton.height
                            MenuItem {
                                objectName: "outcome_all"
                                text: Theme.tr("All Outcomes")
                                icon.source: Theme.symbol(outcomeButton.selected.length === 0 ? "checkmark" : "circle")
                                onTriggered: root.filterEdited("selectedOutcome", "")
                            }
                            Repeater {
                                model: root.outcomeOptions
                                delegate: MenuItem {
                                    required property var modelData
                                    objectName: "outcome_" + modelData.value
                                    text: Theme.tr(modelData.text)
                                    icon.source: Theme.symbol(outcomeButton.selected === modelData.value ? "checkmark" : "circle")
                                    onTriggered: root.filterEdited("selectedOutcome", modelData.value)
                                }
                            }
                        }
                    }
                    Button {
                        objectName: "clearFiltersButton"
                        visible: root.hasActiveFilters
                        flat: true
                        text: Theme.tr("Clear Filters")
                        font.pixelSize: Theme.bodySize
                        palette.buttonText: Theme.selection
                        onClicked: root.clearFiltersRequested()
                    }
                }
            }
        }
    }

    footer: Item {
        width: root.width
        implicitHeight: empty.visible ? empty.implicitHeight + 80 : Theme.pagePadding
        ColumnLayout {
            id: empty
            objectName: "emptyState"
            visible: !root.rows || root.rows.count === 0
            anchors.horizontalCenter: parent.horizontalCenter
            y: 40
            width: parent.width - 2 * Theme.pagePadding
            spacing: 10
            OrvoStyle.Symbol {
                Layout.alignment: Qt.AlignHCenter
                name: root.hasRecordedEvents ? "line.3.horizontal.decrease.circle" : "clock.badge.questionmark"
                pointSize: Theme.largeTitleSize
                color: Theme.tertiaryText
            }
            Text {
                objectName: "emptyTitle"
                Layout.alignment: Qt.AlignHCenter
                text: Theme.tr(root.hasRecordedEvents ? "No activity matches these filters." : "No activity yet.")
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize + 1
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: Theme.tr(root.hasRecordedEvents ? "Try another app, result, or time range to see more activity."
                                                     : "Orvo will add records here after it closes, protects, or updates something.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.captionSize
                color: Theme.secondaryText
            }
        }
    }

    delegate: Item {
        id: item
        required property int index
        required property string kind
        required property var title
        required property var count
        required property var eventId
        required property var message
        required property var sectionName
        required property var symbol
        required property var tint
        required property var failed
        required property var outcomeName
        required property var timeLabel
        required property var iconSource
        required property var expanded
        required property var why
        required property var method
        required property var triggeredBy

        width: root.width
        implicitHeight: kind === "header" ? headerRow.implicitHeight + 2 : historyRow.implicitHeight

        RowLayout {
            id: headerRow
            objectName: "dayHeader"
            visible: item.kind === "header"
            x: Theme.pagePadding
            y: 2
            width: parent.width - 2 * Theme.pagePadding
            spacing: 8
            Text {
                text: item.title || ""
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Text {
                text: Number(item.count || 0).toLocaleString(Qt.locale(), "f", 0)
                textFormat: Text.PlainText
                font.pixelSize: Theme.captionSize
                font.weight: Font.DemiBold
                color: Theme.secondaryText
            }
            Item { Layout.fillWidth: true }
        }
        ActivityHistoryRow {
            id: historyRow
            objectName: item.kind === "row" ? "historyRow" : ""
            visible: item.kind === "row"
            x: Theme.pagePadding
            width: parent.width - 2 * Theme.pagePadding
            eventId: item.eventId || ""
            message: item.message || ""
            sectionName: item.sectionName || ""
            symbol: item.symbol || ""
            tint: item.tint || ""
            failed: item.failed === true
            outcomeName: item.outcomeName || ""
            timeLabel: item.timeLabel || ""
            iconSource: item.iconSource || ""
            expanded: item.expanded === true
            why: item.why || ""
            method: item.method || ""
            triggeredBy: item.triggeredBy || ""
            onToggled: root.rowToggled(eventId)
        }
    }
}
