import QtQuick
import Orvo.Style
import Orvo.Style.Symbols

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

    // Track, halo and arc as one image, drawn once for each step of the arc and shared: the
    // seconds that change over it every second, or anything redrawn near it, then draw the image
    // rather than stroke the arcs again. It reaches past the ring by the halo's overhang.
    Image {
        id: arc
        objectName: "arc"
        x: -2
        y: -2
        width: 32
        height: 32
        visible: root.hasProgress
        readonly property real sweep: 360 * root.fraction
        source: visible ? SymbolImages.ringSource(sweep, root.ringColor) : ""
        sourceSize.width: 32
        sourceSize.height: 32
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
