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

    signal remove(string bundleIdentifier)

    readonly property bool isBlacklist: kind === "blacklist"

    contentWidth: width
    contentHeight: form.implicitHeight + 2 * Theme.pagePadding
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: OverflowScrollBar {}

    ColumnLayout {
        id: form
        x: Theme.pagePadding
        y: Theme.pagePadding
        width: root.width - 2 * Theme.pagePadding
        spacing: 18

        SettingsSection {
            Layout.fillWidth: true
            Text {
                objectName: "listDescription"
                Layout.fillWidth: true
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                text: root.isBlacklist ? Theme.tr("Apps here will always be quit.") : Theme.tr("Apps here will always be kept running.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryText
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            headerItem: RowLayout {
                Text {
                    objectName: "listHeader"
                    Layout.fillWidth: true
                    text: root.isBlacklist ? Theme.tr("Always Killed (Blacklist)") : Theme.tr("Always Allowed (Whitelist)")
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                    color: Theme.secondaryText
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
                    onRemoved: id => root.remove(id)
                }
            }
            Text {
                objectName: "emptyListText"
                visible: !root.rows || root.rows.count === 0
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                text: root.isBlacklist ? Theme.tr("No apps in blacklist") : Theme.tr("No apps in whitelist")
                textFormat: Text.PlainText
                font.pixelSize: Theme.captionSize
                color: Theme.tertiaryText
            }
        }
    }
}
