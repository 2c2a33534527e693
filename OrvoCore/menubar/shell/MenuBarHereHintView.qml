import QtQuick

// The bubble that points up at the status item after onboarding. `hint` is the MenuBarHintWindow
// (text, dismiss()).
Item {
    id: root
    required property var hint
    property bool dark: false
    width: 332
    implicitWidth: 332
    implicitHeight: column.implicitHeight + 2
    property real bounce: 6

    MouseArea {
        anchors.fill: parent
        onClicked: root.hint.dismiss()
    }

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        y: 2 + 6 + root.bounce
        spacing: -2

        Canvas {
            id: arrow
            width: 28
            height: 14
            anchors.horizontalCenter: parent.horizontalCenter
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.beginPath()
                ctx.moveTo(width / 2, 1.5)
                ctx.lineTo(width - 1.5, height)
                ctx.lineTo(1.5, height)
                ctx.closePath()
                ctx.fillStyle = "white"
                ctx.fill()
                ctx.lineWidth = 3
                ctx.strokeStyle = "red"
                ctx.stroke()
            }
        }

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: label.implicitWidth + 36
            height: label.implicitHeight + 20
            radius: 12
            color: "white"
            border.color: "red"
            border.width: 3

            Text {
                id: label
                anchors.centerIn: parent
                text: root.hint.text
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.weight: Font.Black
                color: "red"
            }
        }
    }

    // Bounces 12 points up and down while shown.
    SequentialAnimation on bounce {
        loops: Animation.Infinite
        running: root.visible
        NumberAnimation { from: 6; to: -6; duration: 800; easing.type: Easing.InOutQuad }
        NumberAnimation { from: -6; to: 6; duration: 800; easing.type: Easing.InOutQuad }
    }
}
