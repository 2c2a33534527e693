import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The window permission is gone: what stopped, the one permission card, and the way on. Plain
// values in, two signals out; the owner closes the window once the permission is back.
Rectangle {
    id: root


    signal quitRequested()
    signal resumeRequested()

    readonly property color textColor: Theme.text
    readonly property color secondaryColor: Theme.secondaryText
    readonly property color orange: Theme.systemColor("orange")

    implicitWidth: 500
    implicitHeight: 450
    color: Theme.panelBackground

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 14

        OrvoStyle.Symbol { Layout.alignment: Qt.AlignHCenter; name: "exclamationmark.triangle"; size: 44; color: root.orange }
        Label {
            objectName: "rescueTitle"
            Layout.fillWidth: true
            text: Theme.tr("Action Required")
            font.pixelSize: Theme.title2Size
            font.bold: true
            color: root.textColor
            horizontalAlignment: Text.AlignHCenter
        }
        Label {
            Layout.fillWidth: true
            text: Theme.tr("Orvo lost 'Accessibility' permission and cannot continue. Please re-grant it in System Settings.")
            font.pixelSize: Theme.calloutSize
            color: root.secondaryColor
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: card.implicitHeight + 24
            radius: 12
            color: Theme.wash(0.06, 0.04)
            border.width: 1
            border.color: Theme.systemColor("orange", 0.5)
            RowLayout {
                id: card
                anchors.fill: parent
                anchors.margins: 12
                spacing: 12
                OrvoStyle.Symbol { Layout.alignment: Qt.AlignTop; name: "eye.slash.fill"; size: 22; color: root.orange }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Label { text: Theme.tr("System Perception (Required)"); font.pixelSize: Theme.calloutSize; font.bold: true; color: root.textColor }
                    Label {
                        Layout.fillWidth: true
                        text: Theme.tr("Used to accurately identify if APPs are idle, and avoid mistakenly closing foreground apps.")
                        font.pixelSize: Theme.smallSize
                        color: root.secondaryColor
                        wrapMode: Text.WordWrap
                    }
                }
                Label { Layout.alignment: Qt.AlignTop; text: Theme.tr("Required"); font.pixelSize: Theme.smallSize; font.bold: true; color: root.orange }
            }
        }
        Label {
            Layout.fillWidth: true
            text: Theme.tr("On this desktop the permission means an X11 display with the XTEST extension and a window manager that follows the EWMH conventions.")
            font.pixelSize: Theme.smallSize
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
                text: Theme.tr("Quit App")
                filled: false
                onClicked: root.quitRequested()
            }
            OnboardingButton {
                objectName: "rescueResume"
                implicitWidth: 160
                text: Theme.tr("Resume")
                accent: root.orange
                onClicked: root.resumeRequested()
            }
        }
    }
}
