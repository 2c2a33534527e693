import QtQuick
import Orvo.Style
import "AppAnimation.js" as AppAnimation

// One line of text in an 18-point strip. While the owner is hovered and the text is wider than
// the strip, the text scrolls left until its end shows, waits, jumps back and repeats.
Item {
    id: root

    property string text
    property font font
    property color color: Theme.primary
    property bool isHovered: false
    // Qt.AlignLeft, Qt.AlignHCenter or Qt.AlignRight: where a text that fits is placed.
    property int alignment: Qt.AlignLeft
    // Nothing moves while this is false (the popover is closed).
    property bool active: true

    property real offset: 0
    readonly property real contentWidth: label.implicitWidth
    readonly property real containerWidth: width
    property bool isAnimating: false
    readonly property real overflow: Math.max(0, contentWidth - containerWidth)
    // 50 points a second, at least one second.
    readonly property real scrollDuration: Math.max(overflow * 0.02, 1.0)

    implicitHeight: 18
    height: 18
    clip: true

    // At rest a text too long for the strip ends in "…"; while it scrolls it is shown whole.
    readonly property bool elided: !isAnimating && offset === 0 && overflow > 0

    Text {
        id: label
        text: Theme.oneLine(root.text)
        textFormat: Text.PlainText
        font: root.font
        color: root.color
        wrapMode: Text.NoWrap
        maximumLineCount: 1
        anchors.verticalCenter: parent.verticalCenter
        x: root.placement() + root.offset
        width: root.elided ? root.containerWidth : implicitWidth
        elide: root.elided ? Text.ElideRight : Text.ElideNone
    }

    function placement() {
        if (contentWidth > containerWidth || alignment === Qt.AlignLeft)
            return 0
        if (alignment === Qt.AlignRight)
            return containerWidth - contentWidth
        return (containerWidth - contentWidth) / 2
    }

    function startScrollingIfNeeded() {
        if (contentWidth > containerWidth && containerWidth > 0) {
            if (isAnimating || !isHovered || !active)
                return
            backToStart.stop()
            isAnimating = true
        } else {
            isAnimating = false
            backToStart.stop()
            offset = 0
        }
    }

    function stopScrolling() {
        isAnimating = false
        restartDelay.stop()
        backToStart.restart()
    }

    function restartScrolling() {
        stopScrolling()
        if (isHovered)
            restartDelay.restart()
    }

    onIsHoveredChanged: isHovered ? startScrollingIfNeeded() : stopScrolling()
    onActiveChanged: active ? startScrollingIfNeeded() : stopScrolling()
    onContainerWidthChanged: if (isHovered) startScrollingIfNeeded()
    onContentWidthChanged: if (isHovered) restartScrolling()
    Component.onCompleted: if (isHovered) startScrollingIfNeeded()

    NumberAnimation {
        id: backToStart
        target: root
        property: "offset"
        to: 0
        duration: AppAnimation.dismiss.duration
        easing.type: AppAnimation.dismiss.type
    }

    Timer {
        id: restartDelay
        interval: 100
        onTriggered: root.startScrollingIfNeeded()
    }

    // 0.8 s pause, the scroll, 4 s at the end, the jump back; again while hovered.
    SequentialAnimation {
        id: scrollLoop
        objectName: "marqueeScroll"
        running: root.isAnimating && root.active
        loops: Animation.Infinite
        PauseAnimation { duration: 800 }
        NumberAnimation {
            target: root
            property: "offset"
            to: -(root.overflow + 24)
            duration: AppAnimation.marquee(root.scrollDuration).duration
            easing.type: AppAnimation.linear
        }
        PauseAnimation { duration: 4000 }
        PropertyAction { target: root; property: "offset"; value: 0 }
    }
}
