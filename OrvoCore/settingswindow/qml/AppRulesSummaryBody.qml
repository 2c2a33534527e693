pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The App Rules section drawn from plain values: the rules on the left, one rule's summary as four
// cards on the right. `rows` are maps (bundleIdentifier, displayName, iconSource, enableAutoQuit,
// timeoutText, timeoutValue, enableForceQuit, shortcutText); `selected` names the rule shown. A
// selection that names no row highlights nothing and shows the first row. Every intent leaves
// through a signal; nothing changes here until the owner hands in new values.
Item {
    id: root

    property var rows: []
    property string selected

    signal selectRequested(string bundleIdentifier)
    signal addRule()
    signal removeRule(string bundleIdentifier)
    signal editValue(string key, string value)

    readonly property var shownRow: {
        if (!root.rows || root.rows.length === 0)
            return null
        for (const row of root.rows)
            if (row.bundleIdentifier === root.selected)
                return row
        return root.rows[0]
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillHeight: true
            Layout.fillWidth: false
            Layout.minimumWidth: 220
            Layout.preferredWidth: 260
            Layout.maximumWidth: 360
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 8
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                Text {
                    Layout.fillWidth: true
                    text: Theme.tr("App Rules")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.captionSize + 1
                    font.weight: Font.Medium
                    color: Theme.secondaryText
                }
                PlusButton {
                    objectName: "addRuleButton"
                    help: Theme.tr("Add App Rule")
                    onClicked: root.addRule()
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.separator
            }
            // Scrolls when the rules are more than the window holds.
            ListView {
                objectName: "summaryRuleList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 8
                clip: true
                spacing: 4
                model: root.rows
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: OverflowScrollBar {}
                delegate: ItemDelegate {
                    id: summaryRow
                    required property var modelData
                    objectName: "summaryRow_" + modelData.bundleIdentifier
                    readonly property bool isSelected: modelData.bundleIdentifier === root.selected
                    width: ListView.view.width
                    height: 38
                    onClicked: root.selectRequested(modelData.bundleIdentifier)
                    background: Rectangle {
                        radius: 8
                        color: summaryRow.isSelected ? Theme.withOpacity(Theme.selection, 0.16)
                                                     : summaryRow.hovered ? Theme.separator : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 10
                        OrvoStyle.AppIconView {
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 24
                            source: summaryRow.modelData.iconSource
                        }
                        Text {
                            Layout.fillWidth: true
                            text: Theme.oneLine(summaryRow.modelData.displayName)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: Theme.bodySize
                            color: Theme.text
                        }
                    }
                }
            }
        }
        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 1
            color: Theme.separator
        }

        Flickable {
            objectName: "summaryDetail"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: detail.implicitHeight + 40
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: detail
                visible: root.shownRow !== null
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 16

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    OrvoStyle.AppIconView {
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        source: root.shownRow ? root.shownRow.iconSource : ""
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 3
                        Text {
                            objectName: "summaryName"
                            Layout.fillWidth: true
                            text: root.shownRow ? Theme.oneLine(root.shownRow.displayName) : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: Theme.largeSize
                            font.weight: Font.DemiBold
                            color: Theme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: root.shownRow ? Theme.oneLine(root.shownRow.bundleIdentifier) : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.pixelSize: Theme.captionSize
                            color: Theme.secondaryText
                        }
                    }
                    Button {
                        objectName: "summaryRemoveButton"
                        text: Theme.tr("Remove")
                        font.pixelSize: Theme.captionSize + 1
                        palette.buttonText: Theme.destructive
                        onClicked: root.removeRule(root.shownRow.bundleIdentifier)
                    }
                }

                SummaryCard {
                    objectName: "autoQuitCard"
                    title: Theme.tr("Auto-Quit")
                    value: root.shownRow && root.shownRow.enableAutoQuit ? Theme.tr("Enabled") : Theme.tr("Disabled")
                    symbol: "timer"
                    onClicked: root.editValue("appRules.enableAutoQuit", root.shownRow.enableAutoQuit ? "false" : "true")
                }
                SummaryCard {
                    objectName: "idleTimeoutCard"
                    title: Theme.tr("Idle Timeout")
                    value: root.shownRow ? root.shownRow.timeoutText : ""
                    symbol: "clock"
                    onClicked: root.editValue("appRules.quitTimeout", root.shownRow.timeoutValue)
                }
                SummaryCard {
                    objectName: "forceQuitCard"
                    title: Theme.tr("Force Quit")
                    value: root.shownRow && root.shownRow.enableForceQuit ? Theme.tr("Enabled") : Theme.tr("Disabled")
                    symbol: "bolt.fill"
                    onClicked: root.editValue("appRules.enableForceQuit", root.shownRow.enableForceQuit ? "false" : "true")
                }
                SummaryCard {
                    objectName: "proxyShortcutCard"
                    title: Theme.tr("Proxy Shortcut")
                    value: root.shownRow && root.shownRow.shortcutText.length > 0 ? root.shownRow.shortcutText : Theme.tr("Not Set")
                    symbol: "keyboard"
                    onClicked: root.editValue("appRules.proxyShortcut", "record")
                }
            }
        }
    }

    // One fact of the rule: its symbol, title and value, pressed to change it.
    component SummaryCard: ItemDelegate {
        id: card
        property string title
        property string value
        property string symbol
        Layout.fillWidth: true
        padding: 12
        background: Rectangle {
            radius: 12
            color: card.hovered ? Theme.hoveredSectionBackground : Theme.sectionBackground
        }
        contentItem: RowLayout {
            spacing: 12
            OrvoStyle.Symbol {
                Layout.preferredWidth: 24
                name: card.symbol
                color: Theme.selection
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: card.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Text {
                    objectName: "cardValue"
                    Layout.fillWidth: true
                    text: card.value
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondaryText
                }
            }
            OrvoStyle.Symbol {
                name: "chevron.right"
                pointSize: Theme.tinySize
                color: Theme.tertiaryText
            }
        }
    }
}
