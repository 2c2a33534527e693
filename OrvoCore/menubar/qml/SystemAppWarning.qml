import QtQuick
import QtQuick.Controls.Fusion
import Orvo.Style

// The warning before a system component is put on the blacklist; its confirmation leaves
// through confirmed(pid). The popover places it over itself.
Dialog {
    id: warning
    objectName: "systemAppWarning"
    property int pid: 0
    property string message
    property string cancelText
    property string confirmText
    signal confirmed(int pid)
    modal: true
    x: 12
    y: 12
    width: parent ? parent.width - 24 : 0
    padding: 14
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        radius: Theme.radiusLarge
        color: Theme.sectionBackground
        border.width: 1
        border.color: Theme.primaryAt(0.15)
    }
    header: Text {
        objectName: "warningTitle"
        text: Theme.oneLine(warning.title)
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySize
        font.bold: true
        color: Theme.primary
        wrapMode: Text.Wrap
        padding: 14
        bottomPadding: 0
    }
    contentItem: Text {
        objectName: "warningMessage"
        text: warning.message
        textFormat: Text.PlainText
        font.pixelSize: Theme.captionSize
        color: Theme.primaryAt(0.8)
        wrapMode: Text.Wrap
    }
    footer: Row {
        layoutDirection: Qt.RightToLeft
        spacing: 8
        padding: 14
        topPadding: 0
        Button {
            objectName: "warningConfirm"
            text: warning.confirmText
            onClicked: {
                warning.close()
                warning.confirmed(warning.pid)
            }
        }
        Button {
            objectName: "warningCancel"
            text: warning.cancelText
            onClicked: warning.close()
        }
    }
}
