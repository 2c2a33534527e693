import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import QtQuick.Templates as T
import Orvo.Style

// A modal alert over the window: a title, a message shown as plain text, a default button and, when
// `rejectText` is set, a second one. `accepted` and `rejected` say which was pressed; Escape rejects.
Dialog {
    id: root

    property string message
    property string acceptText
    property string rejectText
    property bool dark: false
    // Whether the accept button is the destructive choice (drawn in red, not the default one).
    property bool destructiveAccept: false

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 40 : 420)
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 18
    // A dialog draws over the window, outside the view's palette.
    Component.onCompleted: Style.applyPalette(palette, dark)
    onDarkChanged: Style.applyPalette(palette, dark)
    // The keyboard starts on the safe choice: Cancel when accepting destroys something.
    onOpened: (root.destructiveAccept && rejectButton.visible ? rejectButton : acceptButton).forceActiveFocus()

    header: Text {
        topPadding: 18
        leftPadding: 18
        rightPadding: 18
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: Style.text(root.dark)
    }
    background: Rectangle {
        color: Style.sectionBackground(root.dark)
        border.color: Style.separator(root.dark)
        radius: 10
    }

    contentItem: ColumnLayout {
        spacing: 16
        Text {
            objectName: "alertMessage"
            Layout.fillWidth: true
            Layout.preferredWidth: root.availableWidth
            visible: root.message.length > 0
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Style.fontSize
            color: Style.text(root.dark)
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Button {
                id: rejectButton
                objectName: "alertReject"
                visible: root.rejectText.length > 0
                text: Style.buttonText(root.rejectText)
                highlighted: root.destructiveAccept
                onClicked: root.reject()
            }
            Button {
                id: acceptButton
                objectName: "alertAccept"
                text: Style.buttonText(root.acceptText)
                highlighted: !root.destructiveAccept
                palette.buttonText: root.destructiveAccept ? Style.destructive(root.dark) : Style.text(root.dark)
                onClicked: root.accept()
            }
        }
    }
}
