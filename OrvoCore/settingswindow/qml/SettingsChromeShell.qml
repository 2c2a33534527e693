import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The settings window's frame: a toolbar with the sidebar toggle at its leading edge and the
// shown tab's title, a sidebar listing the tabs by group, and the detail area showing whatever the
// owner puts in (`detail`). It knows no settings: the selected tab comes in as a value and a click
// on a row (also on the selected one) leaves through `tabSelected(tab)`.
Pane {
    id: root

    // The selected tab's raw value ("" for none) and its title (a string-table key).
    property string selectedTab
    property string tabTitle
    property bool showsAdvanced: false
    // {group, title, symbol, tab}: group and title are string-table keys.
    property var rows: []
    property bool sidebarVisible: true
    default property alias detail: detailArea.data

    signal tabSelected(string tab)
    signal sidebarToggleRequested()

    readonly property var shownRows: rows.filter(r => r.tab !== "advanced" || showsAdvanced)
    // Wide enough for the longest title or group name in the interface language.
    readonly property real sidebarWidth: {
        const titles = []
        const groups = []
        for (const r of rows) {
            titles.push(Theme.tr(r.title))
            if (r.group.length > 0)
                groups.push(Theme.tr(r.group))
        }
        // A row's inset (2 × 8) and margins (2 × 6), the symbol (up to 24), the spacing (8) and a
        // little room so no title is ever cut; a group name's inset (2 × 14).
        const widest = Math.max(Theme.widestText(metrics.font, titles) + 16 + 12 + 24 + 8 + 4,
                                Theme.widestText(metrics.font, groups) + 2 * 14)
        return Math.max(Theme.sidebarMinimumWidth, Math.ceil(widest))
    }

    padding: 0
    Component.onCompleted: Theme.applyPalette(palette)
    Connections {
        target: Theme
        function onDarkChanged() { Theme.applyPalette(root.palette) }
    }
    background: Rectangle { color: Theme.background }

    // Only its font: the widths are asked of Theme.widestText.
    FontMetrics {
        id: metrics
        font.pixelSize: Theme.bodySize
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The toolbar: the sidebar toggle, then the title of what the detail area shows.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.toolbarHeight
            color: Theme.sidebarBackground
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 9
                anchors.rightMargin: 12
                spacing: 8
                ToolButton {
                    objectName: "sidebarToggle"
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: 26
                    flat: true
                    focusPolicy: Qt.NoFocus
                    Accessible.name: Theme.tr("Toggle Sidebar")
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    ToolTip.text: Theme.tr("Toggle Sidebar")
                    contentItem: OrvoStyle.Symbol {
                        name: "sidebar.left"
                        pointSize: Theme.subheadlineSize
                        color: Theme.text
                    }
                    onClicked: root.sidebarToggleRequested()
                }
                Text {
                    objectName: "detailTitle"
                    Layout.fillWidth: true
                    Layout.leftMargin: root.sidebarVisible ? root.sidebarWidth - 9 - 30 - 8 + Theme.pagePadding - 12 : 4
                    text: root.tabTitle.length > 0 ? Theme.tr(root.tabTitle) : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.subheadlineSize
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.separator
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Rectangle {
                objectName: "sidebar"
                visible: root.sidebarVisible
                Layout.preferredWidth: root.sidebarWidth
                Layout.fillHeight: true
                color: Theme.sidebarBackground

                ListView {
                    id: sidebarList
                    anchors.fill: parent
                    anchors.topMargin: 8
                    model: root.shownRows
                    interactive: contentHeight > height
                    boundsBehavior: Flickable.StopAtBounds
                    section.property: "group"
                    section.delegate: Text {
                        required property string section
                        objectName: "sidebarSection"
                        width: ListView.view.width
                        height: section.length > 0 ? 26 : 10
                        leftPadding: 14
                        topPadding: 8
                        text: section.length > 0 ? Theme.tr(section) : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: Theme.captionSize
                        font.weight: Font.DemiBold
                        color: Theme.tertiaryText
                    }
                    delegate: Rectangle {
                        id: row
                        required property var modelData
                        readonly property bool selected: modelData.tab === root.selectedTab
                        objectName: "sidebarRow_" + modelData.tab
                        width: ListView.view.width - 16
                        x: 8
                        height: Theme.rowHeight
                        radius: 6
                        color: selected ? Theme.selection : (hover.hovered ? Theme.separator : "transparent")
                        HoverHandler { id: hover }
                        TapHandler { onTapped: root.tabSelected(row.modelData.tab) }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 6
                            anchors.rightMargin: 6
                            spacing: 8
                            OrvoStyle.Symbol {
                                name: row.modelData.symbol
                                pointSize: Theme.bodySize
                                color: row.selected ? Theme.selectedText : Theme.selection
                            }
                            Text {
                                Layout.fillWidth: true
                                text: Theme.tr(row.modelData.title)
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: Theme.bodySize
                                color: row.selected ? Theme.selectedText : Theme.text
                            }
                        }
                    }
                }
                Rectangle {
                    anchors.right: parent.right
                    width: 1
                    height: parent.height
                    color: Theme.separator
                }
            }

            Item {
                id: detailArea
                objectName: "detailArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
    }
}
