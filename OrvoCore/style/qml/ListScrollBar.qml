import QtQuick
import Orvo.Style
import "AppAnimation.js" as AppAnimation

// An always-shown vertical scroll bar for a list or other flickable: a thin rounded handle along
// the caller's right edge (place it there, as high as the flickable). Dragging the handle scrolls
// the list; a press beside it brings the handle's middle there and drags on from it. The wheel
// goes on to the list. Made of Qt Quick's own items, so a window that shows one loads no control
// library.
Item {
    id: root

    property Flickable flickable: null
    readonly property bool pressed: drag.pressed

    // How much of the content is in view, and where the view starts (both 0...1).
    readonly property real size: flickable && flickable.contentHeight > 0
                                 ? Math.min(1, flickable.height / flickable.contentHeight) : 1
    readonly property real position: flickable && flickable.contentHeight > 0
                                     ? Math.max(0, Math.min(1 - size, (flickable.contentY - flickable.originY) / flickable.contentHeight)) : 0

    readonly property real track: height - 2 * Theme.spacingTiny
    // Never shorter than it is wide.
    readonly property real handleLength: Math.max(handle.width, size * track)

    implicitWidth: Theme.spacingCompact + 2 * Theme.spacingTiny
    width: implicitWidth

    // The content position that puts the handle's top at `top` (points along the track).
    function scrollTo(top) {
        if (!flickable || size >= 1)
            return
        const free = track - handleLength
        const fraction = free > 0 ? Math.max(0, Math.min(1, top / free)) : 0
        flickable.contentY = flickable.originY + fraction * (flickable.contentHeight - flickable.height)
    }

    Rectangle {
        id: handle
        objectName: "scrollHandle"
        x: Theme.spacingTiny
        y: Theme.spacingTiny + (root.size >= 1 ? 0 : root.position / (1 - root.size) * (root.track - root.handleLength))
        width: Theme.spacingCompact
        height: root.handleLength
        radius: width / 2
        color: root.pressed ? Theme.primaryAt(0.6) : Theme.secondary
        opacity: 0.75
        Behavior on color { ColorAnimation { duration: AppAnimation.hoverIn.duration } }
    }

    MouseArea {
        id: drag
        anchors.fill: parent
        preventStealing: true
        // Where on the handle it was taken.
        property real grip: 0
        onPressed: mouse => {
            const onHandle = mouse.y >= handle.y && mouse.y < handle.y + handle.height
            grip = onHandle ? mouse.y - handle.y : root.handleLength / 2
            if (!onHandle)
                root.scrollTo(mouse.y - Theme.spacingTiny - grip)
        }
        onPositionChanged: mouse => {
            if (pressed)
                root.scrollTo(mouse.y - Theme.spacingTiny - grip)
        }
    }
}
