import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style

// The whitelist or the blacklist drawn from plain values: `kind` ("whitelist" or "blacklist")
// chooses every text, `rows` is a list model with the roles of ApplicationListModel, the add
// control a component the owner supplies. A remove button asks through `remove(id)`; the next rows
// the owner hands over decide what is shown.
Flickable {
    id: root

    property string kind: "whitelist"
    property var rows: null
    property Component addControl
    property bool dark: false
    property var tr: function (key) { return key }

    signal remove(string bundleIdentifier)

    readonly property bool isBlacklist: kind === "blacklist"

    contentWidth: width
    contentHeight: form.implicitHeight + 2 * Style.pagePadding
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: OverflowScrollBar {}

    ColumnLayout {
        id: form
        x: Style.pagePadding
        y: Style.pagePadding
        width: root.width - 2 * Style.pagePadding
        spacing: 18

        SettingsSection {
            Layout.fillWidth: true
            dark: root.dark
            Text {
                objectName: "listDescription"
                Layout.fillWidth: true
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                text: root.isBlacklist ? root.tr("Apps here will always be quit.") : root.tr("Apps here will always be kept running.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Style.fontSize
                color: Style.secondaryText(root.dark)
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            dark: root.dark
            headerItem: RowLayout {
                Text {
                    objectName: "listHeader"
                    Layout.fillWidth: true
                    text: root.isBlacklist ? root.tr("Always Killed (Blacklist)") : root.tr("Always Allowed (Whitelist)")
                    textFormat: Text.PlainText
                    font.pixelSize: Style.fontSize
                    font.weight: Font.DemiBold
                    color: Style.secondaryText(root.dark)
                    elide: Text.ElideRight
                }
                Loader {
                    objectName: "listAddControl"
                    sourceComponent: root.addControl
                }
            }
            Repeater {
                model: root.rows
                delegate: ApplicationRow {
                    dark: root.dark
                    tr: root.tr
                    onRemoved: id => root.remove(id)
                }
            }
            Text {
                objectName: "emptyListText"
                visible: !root.rows || root.rows.count === 0
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                text: root.isBlacklist ? root.tr("No apps in blacklist") : root.tr("No apps in whitelist")
                textFormat: Text.PlainText
                font.pixelSize: Style.captionSize
                color: Style.tertiaryText(root.dark)
            }
        }
    }
}
