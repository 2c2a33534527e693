import QtQuick
import "AppAnimation.js" as AppAnimation

// What moves a scrolling line (MarqueeText makes it at the line's first scroll): the scroll loop,
// the pause before it starts again and the way back to the start, all on the strip's `offset`.
QtObject {
    id: motion

    property Item strip
    property bool running: false
    // Where the scroll ends and how long it takes (milliseconds).
    property real scrollEnd: 0
    property int scrollDuration: 0
    // The pause before scrolling again is over.
    signal restartDue()

    readonly property NumberAnimation backToStart: NumberAnimation {
        target: motion.strip
        property: "offset"
        to: 0
        duration: AppAnimation.dismiss.duration
        easing.type: AppAnimation.dismiss.type
    }

    readonly property Timer restartDelay: Timer {
        interval: AppAnimation.marqueeTiming.restart
        onTriggered: motion.restartDue()
    }

    // A pause, the scroll, a hold at the end, the jump back; again while hovered.
    readonly property SequentialAnimation scrollLoop: SequentialAnimation {
        objectName: "marqueeScroll"
        running: motion.running
        loops: Animation.Infinite
        PauseAnimation { duration: AppAnimation.marqueeTiming.pause }
        NumberAnimation {
            target: motion.strip
            property: "offset"
            to: motion.scrollEnd
            duration: motion.scrollDuration
            easing.type: AppAnimation.linear
        }
        PauseAnimation { duration: AppAnimation.marqueeTiming.hold }
        PropertyAction { target: motion.strip; property: "offset"; value: 0 }
    }
}
