import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import QtQuick.Templates as T
import Orvo.Style
import Orvo.Style as OrvoStyle

// A modal alert over the window: a title, a message shown as plain text, a default button and, when
// `rejectText` is set, a second one. `accepted` and `rejected` say which was pressed; Escape rejects.
Dialog {
    id: root

    property string message
    property string acceptText
    property string rejectText
    // Whether the accept button is the destructive choice (drawn in red, not the default one).
    property bool destructiveAccept: false
    // A symbol of the set before the title ("" for none). A warning sign written at the start of
    // the title's text is left out of it: the symbol stands for it, and few fonts have the sign.
    property string symbol

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 40 : 420)
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 18
    // A dialog draws over the window, outside the view's palette.
    Component.onCompleted: Theme.applyPalette(palette)
    Connections {
        target: Theme
        function onDarkChanged() { Theme.applyPalette(root.palette) }
    }
    // The keyboard starts on the safe choice: Cancel when accepting destroys something.
    onOpened: (root.destructiveAccept && rejectButton.visible ? rejectButton : acceptButton).forceActiveFocus()

    header: RowLayout {
        spacing: Theme.spacingCompact
        OrvoStyle.Symbol {
            objectName: "alertSymbol"
            Layout.topMargin: 18
            Layout.leftMargin: 18
            Layout.alignment: Qt.AlignTop
            visible: root.symbol.length > 0
            name: root.symbol
            pointSize: Theme.subheadlineSize
            color: Theme.caution
        }
        Text {
            objectName: "alertTitle"
            Layout.fillWidth: true
            topPadding: 18
            leftPadding: root.symbol.length > 0 ? 0 : 18
            rightPadding: 18
            text: root.title.replace(/^\u26A0\uFE0F?\s*/, "")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.subheadlineSize
            font.weight: Font.DemiBold
            color: Theme.text
        }
    }
    background: Rectangle {
        color: Theme.sectionBackground
        border.color: Theme.separator
        radius: 10
    }

    // The popup's one child: it sets the popup's size and fills it.
    ColumnLayout {
        anchors.fill: parent
        spacing: 16
        Text {
            objectName: "alertMessage"
            Layout.fillWidth: true
            Layout.preferredWidth: root.availableWidth
            visible: root.message.length > 0
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodySize
            color: Theme.text
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Button {
                id: rejectButton
                objectName: "alertReject"
                visible: root.rejectText.length > 0
                text: Theme.buttonText(root.rejectText)
                highlighted: root.destructiveAccept
                onClicked: root.reject()
            }
            Button {
                id: acceptButton
                objectName: "alertAccept"
                text: Theme.buttonText(root.acceptText)
                highlighted: !root.destructiveAccept
                palette.buttonText: root.destructiveAccept ? Theme.destructive : Theme.text
                onClicked: root.accept()
            }
        }
    }
}
