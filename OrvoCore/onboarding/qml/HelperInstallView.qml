pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The helper's install (or update) offer: what it does, then one of the offer, the running
// installation, its success or its failure with the reason. Plain values in, signals out.
Rectangle {
    id: root

    property bool isUpdate: false
    // "offer", "installing", "success", "failed"
    property string phase: "offer"
    property string failureText: ""

    signal installRequested()
    signal dismissRequested()

    readonly property color textColor: Theme.text
    readonly property color secondaryColor: Theme.secondaryText
    readonly property color blue: Theme.systemColor("blue")
    readonly property color green: Theme.systemColor("green")
    readonly property color red: Theme.systemColor("red")

    implicitWidth: 480
    implicitHeight: 620
    color: Theme.panelBackground

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 14

        OrvoStyle.Symbol {
            Layout.alignment: Qt.AlignHCenter
            name: root.phase === "success" ? "checkmark.shield.fill" : root.phase === "failed" ? "xmark.circle.fill" : "checkmark.shield"
            size: 52
            color: root.phase === "success" ? root.green : root.phase === "failed" ? root.red : root.blue
        }
        Label {
            objectName: "helperTitle"
            Layout.fillWidth: true
            text: root.phase === "success" ? Theme.tr("Install Success")
                : root.phase === "failed" ? Theme.tr("Install Failed")
                : Theme.tr(root.isUpdate ? "Helper Tool Update Title" : "Install Helper Tool Title")
            font.pixelSize: Theme.title2Size
            font.bold: true
            color: root.textColor
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Label {
            Layout.fillWidth: true
            text: Theme.tr(root.isUpdate ? "Helper Tool Update Description" : "Helper Tool Install Description")
            font.pixelSize: Theme.calloutSize
            color: root.secondaryColor
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Label {
            Layout.topMargin: 6
            text: Theme.tr("Privileged Capabilities")
            font.pixelSize: Theme.bodySize
            font.bold: true
            color: root.textColor
        }
        Repeater {
            model: [["xmark.octagon", "Force Quit"], ["wrench.and.screwdriver", "Manage zombie/orphan processes"], ["server.rack", "Network Guard"]]
            delegate: RowLayout {
                id: feature
                required property var modelData
                spacing: 10
                OrvoStyle.Symbol { name: feature.modelData[0]; size: 18; color: root.blue }
                Label { text: Theme.tr(feature.modelData[1]); font.pixelSize: Theme.bodySize; color: root.textColor }
            }
        }
        Label {
            objectName: "helperFailure"
            Layout.fillWidth: true
            visible: root.phase === "failed"
            text: root.failureText
            textFormat: Text.PlainText
            font.pixelSize: Theme.smallSize
            color: root.red
            wrapMode: Text.WordWrap
            maximumLineCount: 6
            elide: Text.ElideRight
        }
        Item { Layout.fillHeight: true }
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            visible: root.phase === "installing"
            running: visible
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            visible: root.phase === "offer" || root.phase === "failed"
            text: Theme.tr("Requires Admin Password")
            font.pixelSize: Theme.smallSize
            color: root.secondaryColor
        }
        OnboardingButton {
            objectName: "helperPrimary"
            Layout.alignment: Qt.AlignHCenter
            enabled: root.phase !== "installing"
            text: root.phase === "success" ? Theme.tr("Finish")
                : root.phase === "failed" ? Theme.tr("Retry")
                : root.phase === "installing" ? Theme.tr("Installing...")
                : Theme.tr(root.isUpdate ? "Update Helper Tool" : "Install Helper Tool")
            accent: root.blue
            onClicked: root.phase === "success" ? root.dismissRequested() : root.installRequested()
        }
        Label {
            objectName: "helperLater"
            Layout.alignment: Qt.AlignHCenter
            visible: root.phase === "offer" || root.phase === "failed"
            text: Theme.tr("Later")
            font.pixelSize: Theme.bodySize
            font.underline: true
            color: root.secondaryColor
            MouseArea { anchors.fill: parent; onClicked: root.dismissRequested() }
        }
    }
}
