import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// Why start-up stopped: a symbol, a title, a message that wraps as far as it needs, and the two
// buttons. Plain values in, two signals out.
Rectangle {
    id: root

    property string symbol
    property string title
    property string message
    property string helpText
    property string quitText

    signal helpRequested()
    signal quitRequested()

    implicitWidth: 420
    implicitHeight: 280
    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        Item { Layout.fillHeight: true }
        OrvoStyle.Symbol {
            Layout.alignment: Qt.AlignHCenter
            name: root.symbol
            size: 34
            color: Theme.secondaryText
        }
        Label {
            objectName: "blockedTitle"
            Layout.fillWidth: true
            text: root.title
            font.pixelSize: Theme.title3Size
            font.bold: true
            color: Theme.text
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.Heading
        }
        Label {
            objectName: "blockedMessage"
            Layout.fillWidth: true
            text: root.message
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            spacing: 12
            Button {
                objectName: "helpButton"
                text: root.helpText
                onClicked: root.helpRequested()
            }
            Button {
                objectName: "quitButton"
                text: root.quitText
                highlighted: true
                focus: true
                onClicked: root.quitRequested()
            }
        }
        Item { Layout.fillHeight: true }
    }
}
