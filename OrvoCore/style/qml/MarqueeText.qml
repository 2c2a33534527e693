import QtQuick
import "AppAnimation.js" as AppAnimation
import "Style.js" as Style

// One line of text in an 18-point strip. While the owner is hovered and the text is wider than
// the strip, the text scrolls left until its end shows, waits, jumps back and repeats. At rest a
// text too long for the strip is cut at the strip's edge, or ends in "…" where the owner asks.
Item {
    id: root

    property string text
    property font font
    property color color: Style.primary(false)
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
    readonly property real scrollDuration: Math.max(overflow * AppAnimation.marqueeTiming.secondsPerPoint,
                                                    AppAnimation.marqueeTiming.minimumSeconds)
    // At rest a text too long for the strip ends in "…" (else it is cut at the edge).
    property bool elideAtRest: false

    implicitHeight: 18
    height: 18
    clip: true

    // While it scrolls it is shown whole.
    readonly property bool elided: elideAtRest && !isAnimating && offset === 0 && overflow > 0

    Text {
        id: label
        text: Style.oneLine(root.text)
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

    // The timer and animations that scroll the text, made the first time they are needed: most
    // lines never scroll, and a list makes many lines at once.
    property MarqueeMotion motion: null
    function motionObjects() {
        if (!motion) {
            motion = motionComponent.createObject(root, {
                strip: root,
                running: Qt.binding(() => root.isAnimating && root.active),
                scrollEnd: Qt.binding(() => -(root.overflow + 24)),
                scrollDuration: Qt.binding(() => AppAnimation.marquee(root.scrollDuration).duration)
            }) as MarqueeMotion
            motion.restartDue.connect(root.startScrollingIfNeeded)
        }
        return motion
    }
    Component {
        id: motionComponent
        MarqueeMotion {}
    }

    function startScrollingIfNeeded() {
        if (contentWidth > containerWidth && containerWidth > 0) {
            if (isAnimating || !isHovered || !active)
                return
            motionObjects().backToStart.stop()
            isAnimating = true
        } else {
            isAnimating = false
            if (motion)
                motion.backToStart.stop()
            offset = 0
        }
    }

    function stopScrolling() {
        isAnimating = false
        if (!motion)
            return // it never moved
        motion.restartDelay.stop()
        motion.backToStart.restart()
    }

    function restartScrolling() {
        stopScrolling()
        if (isHovered)
            motionObjects().restartDelay.restart()
    }

    onIsHoveredChanged: isHovered ? startScrollingIfNeeded() : stopScrolling()
    onActiveChanged: active ? startScrollingIfNeeded() : stopScrolling()
    onContainerWidthChanged: if (isHovered) startScrollingIfNeeded()
    onContentWidthChanged: if (isHovered) restartScrolling()
    Component.onCompleted: if (isHovered) startScrollingIfNeeded()
}
