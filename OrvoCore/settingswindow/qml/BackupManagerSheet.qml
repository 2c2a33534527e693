pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import QtQuick.Templates as T
import Orvo.Style
import Orvo.Style as OrvoStyle

// The local settings backups as a modal sheet over the settings window (450 × 400): newest first,
// each with its date, what made it and "Restore"; "Back Up Now", the folder, and "Done" (Return).
// A restore is confirmed first; after it Orvo restarts. The owner reads the list again each time
// the sheet opens (`refreshRequested`).
Popup {
    id: root

    // The backups, newest first (roles url, date, reason), and the last action's error ("" for none).
    property var backups: null
    property string errorMessage

    signal refreshRequested()
    signal backUpRequested()
    signal revealRequested()
    signal restoreRequested(string url)
    signal deleteRequested(string url)

    readonly property int count: root.backups ? root.backups.count : 0

    function format(key, value) { return Theme.tr(key).replace("%@", Theme.oneLine(value)) }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 450
    height: 400
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    Component.onCompleted: Theme.applyPalette(palette)
    Connections {
        target: Theme
        function onDarkChanged() { Theme.applyPalette(root.palette) }
    }
    // Each opening starts afresh: the list read again, no error line from before.
    onAboutToShow: root.refreshRequested()
    // Keyboard first: Tab goes on to the folder, the backups and "Done".
    onOpened: backUpNow.forceActiveFocus()

    background: Rectangle {
        color: Theme.background
        border.color: Theme.separator
        radius: 10
    }

    // The popup's one child: it sets the popup's size and fills it.
    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Keys.onReturnPressed: root.close()
        Keys.onEnterPressed: root.close()

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            Text {
                Layout.fillWidth: true
                text: Theme.tr("Local Settings Backups")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.subheadlineSize
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Button {
                id: backUpNow
                objectName: "backUpNowButton"
                text: Theme.tr("Back Up Now")
                font.pixelSize: Theme.captionSize + 1
                onClicked: root.backUpRequested()
            }
            Button {
                objectName: "revealBackupsButton"
                text: Theme.tr("Show Folder")
                font.pixelSize: Theme.captionSize + 1
                onClicked: root.revealRequested()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ListView {
            id: list
            objectName: "backupList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.count > 0
            clip: true
            model: root.backups
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: OverflowScrollBar {}
            delegate: Item {
                id: row
                required property int index
                required property string url
                required property string date
                required property string reason
                width: ListView.view.width
                implicitHeight: rowLayout.implicitHeight + 12
                RowLayout {
                    id: rowLayout
                    x: 14
                    width: parent.width - 28
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: row.date
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: Theme.bodySize
                            color: Theme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: root.format("Triggered by: %@", row.reason)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: Theme.captionSize
                            color: Theme.secondaryText
                        }
                    }
                    Button {
                        objectName: "restoreButton_" + row.index
                        text: Theme.tr("Restore")
                        font.pixelSize: Theme.captionSize + 1
                        onClicked: {
                            confirmRestore.url = row.url
                            confirmRestore.message = root.format("Are you sure you want to restore the settings from %@? Current settings will be lost.", row.date)
                            confirmRestore.open()
                        }
                    }
                    ToolButton {
                        objectName: "deleteBackupButton_" + row.index
                        flat: true
                        Accessible.name: Theme.tr("Delete Backup")
                        ToolTip.visible: hovered
                        ToolTip.delay: 500
                        ToolTip.text: Theme.tr("Delete Backup")
                        contentItem: OrvoStyle.Symbol { name: "trash"; pointSize: Theme.smallSize; color: Theme.secondaryText }
                        onClicked: {
                            confirmDelete.url = row.url
                            confirmDelete.message = root.format("Delete the backup from %@?", row.date)
                            confirmDelete.open()
                        }
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    x: 14
                    width: parent.width - 28
                    height: 1
                    color: Theme.separator
                    visible: row.index < list.count - 1
                }
            }
        }

        Item {
            objectName: "noBackups"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.count === 0
            Column {
                anchors.centerIn: parent
                spacing: 8
                OrvoStyle.Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "hourglass"
                    pointSize: Theme.titleSize
                    color: Theme.tertiaryText
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Theme.tr("No local backups found.")
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.bodySize
                    color: Theme.secondaryText
                }
            }
        }

        Text {
            objectName: "backupError"
            Layout.fillWidth: true
            Layout.margins: 12
            visible: text.length > 0
            text: root.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.captionSize
            color: Theme.destructive
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: footer.implicitHeight + 24
            color: Theme.sectionBackground
            radius: 10
            RowLayout {
                id: footer
                x: 14
                width: parent.width - 28
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    text: Theme.tr("Restoring a backup will overwrite all current settings and automatically restart Orvo.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.captionSize - 1
                    color: Theme.tertiaryText
                }
                Button {
                    objectName: "backupsDoneButton"
                    text: Theme.tr("Done")
                    highlighted: true
                    onClicked: root.close()
                }
            }
        }
    }

    SettingsAlert {
        id: confirmRestore
        objectName: "restoreConfirm"
        property string url
        title: Theme.tr("Restore Settings")
        rejectText: Theme.tr("Cancel")
        acceptText: Theme.tr("Restart & Restore")
        destructiveAccept: true
        onAccepted: root.restoreRequested(url)
    }
    SettingsAlert {
        id: confirmDelete
        objectName: "deleteConfirm"
        property string url
        title: Theme.tr("Delete Backup")
        rejectText: Theme.tr("Cancel")
        acceptText: Theme.tr("Delete Backup")
        destructiveAccept: true
        onAccepted: root.deleteRequested(url)
    }
}
