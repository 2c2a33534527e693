import QtQuick
import Orvo.Style

// The bubble that points at the tray icon after onboarding: its arrow on the side facing the
// icon (`arrow`: "up", "down", "left" or "right", its middle `arrowAt` along that side) and the
// words as wide as they need, wrapped before they would leave a screen. A tap anywhere in it asks
// to dismiss it. Drawn red on white on light and dark desktops alike: it has to stand out.
Item {
    id: root
    objectName: "hintBubble"

    property string text
    property string arrow: "up"
    property int arrowAt: 0

    signal dismissRequested()

    readonly property bool vertical: arrow === "up" || arrow === "down"
    readonly property int arrowLength: 14
    readonly property int margin: 16
    property real bounce: 6

    implicitWidth: bubble.width + (vertical ? 2 * margin : arrowLength + margin + 2)
    implicitHeight: bubble.height + (vertical ? arrowLength + margin + 2 : 2 * margin)
    width: implicitWidth
    height: implicitHeight

    MouseArea {
        anchors.fill: parent
        onClicked: root.dismissRequested()
    }

    Item {
        id: body
        // Bounces towards and away from the icon.
        x: root.arrow === "left" ? 8 + root.bounce : root.arrow === "right" ? 6 - root.bounce : 0
        y: root.arrow === "up" ? 8 + root.bounce : root.arrow === "down" ? 6 - root.bounce : 0
        width: root.width
        height: root.height

        Rectangle {
            id: bubble
            x: root.arrow === "left" ? root.arrowLength - 2 : root.arrow === "right" ? 2 : root.margin
            y: root.arrow === "up" ? root.arrowLength - 2 : root.arrow === "down" ? 2 : root.margin
            width: label.width + 36
            height: label.height + 20
            radius: Theme.radiusHuge
            color: Theme.white(1)
            border.color: Theme.systemColor("red")
            border.width: 3

            Text {
                id: label
                objectName: "hintText"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, 460)
                text: root.text
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Theme.title3Size
                font.weight: Font.Black
                color: Theme.systemColor("red")
            }
        }

        Canvas {
            id: arrowShape
            objectName: "hintArrow"
            readonly property real along: Math.max(20, Math.min((root.vertical ? bubble.width : bubble.height) - 20,
                                                                root.arrowAt - (root.vertical ? bubble.x : bubble.y)))
            width: root.vertical ? 28 : root.arrowLength
            height: root.vertical ? root.arrowLength : 28
            x: root.vertical ? bubble.x + along - width / 2 : root.arrow === "left" ? 0 : bubble.x + bubble.width - 2
            y: root.vertical ? (root.arrow === "up" ? 0 : bubble.y + bubble.height - 2) : bubble.y + along - height / 2
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.beginPath()
                const w = width, h = height, e = 1.5
                if (root.arrow === "up") { ctx.moveTo(w / 2, e); ctx.lineTo(w - e, h); ctx.lineTo(e, h) }
                else if (root.arrow === "down") { ctx.moveTo(w / 2, h - e); ctx.lineTo(w - e, 0); ctx.lineTo(e, 0) }
                else if (root.arrow === "left") { ctx.moveTo(e, h / 2); ctx.lineTo(w, e); ctx.lineTo(w, h - e) }
                else { ctx.moveTo(w - e, h / 2); ctx.lineTo(0, e); ctx.lineTo(0, h - e) }
                ctx.closePath()
                ctx.fillStyle = Theme.white(1)
                ctx.fill()
                ctx.lineWidth = 3
                ctx.strokeStyle = Theme.systemColor("red")
                ctx.stroke()
            }
            Connections {
                target: root
                function onArrowChanged() { arrowShape.requestPaint() }
            }
        }
    }

    // Bounces 12 points towards and away from the icon while shown.
    SequentialAnimation {
        loops: Animation.Infinite
        running: root.visible
        NumberAnimation { target: root; property: "bounce"; from: 6; to: -6; duration: AppAnimation.bounce.duration; easing.type: AppAnimation.bounce.type }
        NumberAnimation { target: root; property: "bounce"; from: -6; to: 6; duration: AppAnimation.bounce.duration; easing.type: AppAnimation.bounce.type }
    }
}
