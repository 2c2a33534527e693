import QtQuick
import QtQuick.Shapes
import Orvo.Style

// Draws one countdown state over the icon: the coloured track and arc of the idle progress with
// the last seconds as a number, a thin green ring for a protected application without a
// countdown, or nothing. It keeps no timer: whoever owns the state redraws it.
Item {
    id: root

    property bool hasProgress: false
    // 0...1; only read with hasProgress.
    property real progress: 0
    property color ringColor: Theme.countdownColor(progress)
    // The whole seconds left while below 15, else empty.
    property string label: ""
    property bool isProtected: false

    readonly property real fraction: isNaN(progress) ? 1 : Math.max(0, Math.min(1, progress))

    width: 28
    height: 28

    Rectangle {
        objectName: "protectedRing"
        anchors.fill: parent
        visible: !root.hasProgress && root.isProtected
        radius: width / 2
        color: "transparent"
        border.width: 1.5
        border.color: Theme.systemColor("green", 0.5)
    }

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        visible: root.hasProgress
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: Theme.withOpacity(root.ringColor, 0.1)
    }

    Shape {
        id: arc
        objectName: "arc"
        anchors.fill: parent
        visible: root.hasProgress && root.fraction > 0
        readonly property real sweep: 360 * root.fraction
        // A soft halo in place of a blurred shadow.
        ShapePath {
            strokeColor: Theme.withOpacity(root.ringColor, 0.25)
            strokeWidth: 4.5
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc { centerX: 14; centerY: 14; radiusX: 12.75; radiusY: 12.75; startAngle: -90; sweepAngle: arc.sweep }
        }
        ShapePath {
            strokeColor: root.ringColor
            strokeWidth: 2.5
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc { centerX: 14; centerY: 14; radiusX: 12.75; radiusY: 12.75; startAngle: -90; sweepAngle: arc.sweep }
        }
    }

    Rectangle {
        objectName: "secondsLabel"
        visible: root.hasProgress && root.label.length > 0
        anchors.centerIn: parent
        width: Math.max(seconds.implicitWidth, seconds.implicitHeight) + 4
        height: width
        radius: width / 2
        color: Theme.withOpacity(root.ringColor, 0.8)
        border.width: 0.5
        border.color: Theme.black(0.3)

        Text {
            id: seconds
            objectName: "secondsText"
            anchors.centerIn: parent
            text: root.label
            textFormat: Text.PlainText
            color: Theme.white(1)
            font.pixelSize: Theme.footnoteSize
            font.weight: Font.Black
            font.family: "monospace"
        }
    }
}
