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
    property bool dark: false
    property var tr: function (key) { return key }

    signal installRequested()
    signal dismissRequested()

    readonly property color textColor: Style.text(dark)
    readonly property color secondaryColor: Style.secondaryText(dark)
    readonly property color blue: Style.systemColor("blue", dark)
    readonly property color green: Style.systemColor("green", dark)
    readonly property color red: Style.systemColor("red", dark)

    implicitWidth: 480
    implicitHeight: 620
    color: Style.panelBackground(dark)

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
            text: root.phase === "success" ? root.tr("Install Success")
                : root.phase === "failed" ? root.tr("Install Failed")
                : root.tr(root.isUpdate ? "Helper Tool Update Title" : "Install Helper Tool Title")
            font.pixelSize: 22
            font.bold: true
            color: root.textColor
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Label {
            Layout.fillWidth: true
            text: root.tr(root.isUpdate ? "Helper Tool Update Description" : "Helper Tool Install Description")
            font.pixelSize: 14
            color: root.secondaryColor
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Label {
            Layout.topMargin: 6
            text: root.tr("Privileged Capabilities")
            font.pixelSize: 13
            font.bold: true
            color: root.textColor
        }
        Repeater {
            model: [["xmark.octagon", "Force Quit"], ["wrench.and.screwdriver", "Manage zombie/orphan processes"], ["server.rack", "Network Guard"]]
            delegate: RowLayout {
                required property var modelData
                spacing: 10
                OrvoStyle.Symbol { name: modelData[0]; size: 18; color: root.blue }
                Label { text: root.tr(modelData[1]); font.pixelSize: 13; color: root.textColor }
            }
        }
        Label {
            objectName: "helperFailure"
            Layout.fillWidth: true
            visible: root.phase === "failed"
            text: root.failureText
            textFormat: Text.PlainText
            font.pixelSize: 12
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
            text: root.tr("Requires Admin Password")
            font.pixelSize: 12
            color: root.secondaryColor
        }
        OnboardingButton {
            objectName: "helperPrimary"
            Layout.alignment: Qt.AlignHCenter
            enabled: root.phase !== "installing"
            text: root.phase === "success" ? root.tr("Finish")
                : root.phase === "failed" ? root.tr("Retry")
                : root.phase === "installing" ? root.tr("Installing...")
                : root.tr(root.isUpdate ? "Update Helper Tool" : "Install Helper Tool")
            accent: root.blue
            dark: root.dark
            onClicked: root.phase === "success" ? root.dismissRequested() : root.installRequested()
        }
        Label {
            objectName: "helperLater"
            Layout.alignment: Qt.AlignHCenter
            visible: root.phase === "offer" || root.phase === "failed"
            text: root.tr("Later")
            font.pixelSize: 13
            font.underline: true
            color: root.secondaryColor
            MouseArea { anchors.fill: parent; onClicked: root.dismissRequested() }
        }
    }
}
