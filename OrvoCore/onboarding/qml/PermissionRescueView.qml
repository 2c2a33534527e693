import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The window permission is gone: what stopped, the one permission card, and the way on. Plain
// values in, two signals out; the owner closes the window once the permission is back.
Rectangle {
    id: root

    property bool dark: false
    property var tr: function (key) { return key }

    signal quitRequested()
    signal resumeRequested()

    readonly property color textColor: Style.text(dark)
    readonly property color secondaryColor: Style.secondaryText(dark)
    readonly property color orange: Style.systemColor("orange", dark)

    implicitWidth: 500
    implicitHeight: 450
    color: Style.panelBackground(dark)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 14

        OrvoStyle.Symbol { Layout.alignment: Qt.AlignHCenter; name: "exclamationmark.triangle"; size: 44; color: root.orange }
        Label {
            objectName: "rescueTitle"
            Layout.fillWidth: true
            text: root.tr("Action Required")
            font.pixelSize: 22
            font.bold: true
            color: root.textColor
            horizontalAlignment: Text.AlignHCenter
        }
        Label {
            Layout.fillWidth: true
            text: root.tr("Orvo lost 'Accessibility' permission and cannot continue. Please re-grant it in System Settings.")
            font.pixelSize: 14
            color: root.secondaryColor
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: card.implicitHeight + 24
            radius: 12
            color: root.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.04)
            border.width: 1
            border.color: Qt.rgba(root.orange.r, root.orange.g, root.orange.b, 0.5)
            RowLayout {
                id: card
                anchors.fill: parent
                anchors.margins: 12
                spacing: 12
                OrvoStyle.Symbol { Layout.alignment: Qt.AlignTop; name: "eye.slash.fill"; size: 22; color: root.orange }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Label { text: root.tr("System Perception (Required)"); font.pixelSize: 14; font.bold: true; color: root.textColor }
                    Label {
                        Layout.fillWidth: true
                        text: root.tr("Used to accurately identify if APPs are idle, and avoid mistakenly closing foreground apps.")
                        font.pixelSize: 12
                        color: root.secondaryColor
                        wrapMode: Text.WordWrap
                    }
                }
                Label { Layout.alignment: Qt.AlignTop; text: root.tr("Required"); font.pixelSize: 12; font.bold: true; color: root.orange }
            }
        }
        Label {
            Layout.fillWidth: true
            text: root.tr("On this desktop the permission means an X11 display with the XTEST extension and a window manager that follows the EWMH conventions.")
            font.pixelSize: 12
            color: root.secondaryColor
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            OnboardingButton {
                objectName: "rescueQuit"
                implicitWidth: 160
                text: root.tr("Quit App")
                filled: false
                dark: root.dark
                onClicked: root.quitRequested()
            }
            OnboardingButton {
                objectName: "rescueResume"
                implicitWidth: 160
                text: root.tr("Resume")
                accent: root.orange
                dark: root.dark
                onClicked: root.resumeRequested()
            }
        }
    }
}
