import QtQuick
import Orvo.Style as OrvoStyle
import Orvo.Style

// The warning before a system component is put on the blacklist; its confirmation leaves
// through confirmed(pid). The popover places it over itself: a modal card 12 points inside its
// parent over a shade that takes every click and hover meant for the popover; Escape closes it.
// Made of Qt Quick's own items, so that it loads no control library into the popover's process.
Item {
    id: warning
    objectName: "systemAppWarning"
    property int pid: 0
    property string title
    property string message
    property string cancelText
    property string confirmText
    readonly property bool opened: visible
    // The buttons, for callers that look for them by name.
    readonly property alias footer: buttons
    signal confirmed(int pid)
    signal closed()

    function open() {
        visible = true
        cancelButton.forceActiveFocus()
    }
    function close() {
        if (!visible)
            return
        visible = false
        warning.closed()
    }

    visible: false
    anchors.fill: parent
    z: 100
    implicitHeight: card.implicitHeight

    // The shade over the popover: nothing under it answers while the warning is up.
    Rectangle {
        anchors.fill: parent
        color: Theme.black(0.3)
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => wheel.accepted = true
        }
    }

    Keys.onEscapePressed: warning.close()

    Rectangle {
        id: card
        x: Theme.spacingLarge
        y: Theme.spacingLarge
        width: parent.width - 2 * Theme.spacingLarge
        implicitHeight: column.implicitHeight
        height: implicitHeight
        radius: Theme.radiusLarge
        color: Theme.sectionBackground
        border.width: 1
        border.color: Theme.primaryAt(0.15)

        Column {
            id: column
            width: parent.width
            topPadding: 14
            spacing: 14

            Text {
                objectName: "warningTitle"
                x: 14
                width: parent.width - 28
                text: Theme.oneLine(warning.title)
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize
                font.bold: true
                color: Theme.primary
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "warningMessage"
                x: 14
                width: parent.width - 28
                text: warning.message
                textFormat: Text.PlainText
                font.pixelSize: Theme.captionSize
                color: Theme.primaryAt(0.8)
                wrapMode: Text.Wrap
            }
            // Side by side where they fit, else one above the other (long translations).
            Flow {
                id: buttons
                width: parent.width
                layoutDirection: Qt.RightToLeft
                spacing: Theme.spacing
                padding: 14
                topPadding: 0
                OrvoStyle.DialogButton {
                    objectName: "warningConfirm"
                    width: Math.min(implicitWidth, buttons.width - 28)
                    text: warning.confirmText
                    onClicked: {
                        warning.close()
                        warning.confirmed(warning.pid)
                    }
                }
                OrvoStyle.DialogButton {
                    id: cancelButton
                    objectName: "warningCancel"
                    width: Math.min(implicitWidth, buttons.width - 28)
                    text: warning.cancelText
                    onClicked: warning.close()
                }
            }
        }
    }
}
