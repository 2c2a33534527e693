pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The About tab drawn from plain values: the icon, the name line, `version`, the update check, the
// update channel (`channel`, "stable" or "beta") and the three links. Every action leaves through a
// signal; the channel shown is the owner's.
Flickable {
    id: root

    property string version
    property string channel: "stable"
    property string iconSource

    signal checkForUpdates()
    signal channelChosen(string channel)
    signal openWebsite()
    signal sendFeedback()
    signal getSupport()

    contentWidth: width
    contentHeight: column.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: OverflowScrollBar {}

    ColumnLayout {
        id: column
        x: 0
        y: 20
        width: root.width
        spacing: 0

        OrvoStyle.AppIconView {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 92
            Layout.preferredHeight: 92
            Layout.bottomMargin: 14
            source: root.iconSource
        }
        Text {
            objectName: "aboutName"
            Layout.alignment: Qt.AlignHCenter
            text: Theme.tr("Orvo Subtitle")
            textFormat: Text.PlainText
            font.pixelSize: Theme.titleSize
            font.bold: true
            color: Theme.text
        }
        Text {
            objectName: "aboutVersion"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            text: root.version
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySize
            font.family: "monospace"
            color: Theme.secondaryText
        }
        Button {
            objectName: "checkForUpdatesButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 10
            font.pixelSize: Theme.bodySize
            icon.source: Theme.symbol("arrow.clockwise.circle")
            icon.color: Theme.text
            icon.width: 14
            icon.height: 14
            text: Theme.tr("Check for Updates...")
            onClicked: root.checkForUpdates()
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            text: Theme.tr("Update Channel")
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: Theme.secondaryText
        }
        RowLayout {
            objectName: "channelPicker"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Layout.fillWidth: false
            // Wide enough for both channel names in every language.
            Layout.preferredWidth: 380
            Layout.maximumWidth: 380
            spacing: 0
            Repeater {
                model: [{ value: "stable", text: "Official Release Channel" }, { value: "beta", text: "Official Beta Channel" }]
                delegate: Button {
                    required property var modelData
                    objectName: "channel_" + modelData.value
                    Layout.fillWidth: true
                    Layout.preferredWidth: 150
                    checkable: false
                    highlighted: root.channel === modelData.value
                    font.pixelSize: Theme.captionSize + 1
                    text: Theme.tr(modelData.text)
                    onClicked: root.channelChosen(modelData.value)
                }
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 24
            text: Theme.tr("Zero Friction, Zero Distraction")
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
            color: Theme.secondaryText
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            text: Theme.tr("© Brumix. All rights reserved.")
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: Theme.tertiaryText
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            Layout.topMargin: 16
            implicitHeight: 1
            color: Theme.separator
        }
        Button {
            objectName: "websiteButton"
            Layout.fillWidth: true
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            Layout.topMargin: 14
            font.pixelSize: Theme.bodySize
            text: Theme.tr("Visit Website")
            onClicked: root.openWebsite()
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            Layout.topMargin: 10
            Layout.bottomMargin: 18
            spacing: 10
            Button {
                objectName: "feedbackButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                font.pixelSize: Theme.bodySize
                text: Theme.tr("Send Feedback")
                onClicked: root.sendFeedback()
            }
            Button {
                objectName: "supportButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                font.pixelSize: Theme.bodySize
                text: Theme.tr("Get Support")
                onClicked: root.getSupport()
            }
        }
    }
}
