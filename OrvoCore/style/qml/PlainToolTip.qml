import QtQuick
import Orvo.Style
import "AppAnimation.js" as AppAnimation

// A tool tip for the item it is declared in, shown while `visible` (bind it to a hover) after
// `delay`: above its item (below, where the window has no room above), kept 6 points inside the
// window and drawn over everything in it, clipping lists included. Its text is shown as it stands:
// names and reasons come from applications and agents, and markup in them must not render.
// Made of Qt Quick's own items, so a window that shows one loads no control library.
Item {
    id: tip

    property string text
    property int delay: AppAnimation.tipDelay
    // Shown now, after the delay.
    readonly property bool opened: bubble.visible

    readonly property Item owner: parent
    readonly property Item overlay: tip.Window.contentItem
    readonly property real margin: Theme.spacingCompact

    width: 0
    height: 0

    // The text as shown, for callers that read it.
    readonly property alias contentItem: label

    // Asked for; it shows once it has been asked for `delay` without a break.
    readonly property bool wanted: tip.visible && tip.text.length > 0 && tip.overlay !== null
    onWantedChanged: if (!wanted) bubble.due = false
    Timer {
        interval: tip.delay
        running: tip.wanted && !bubble.due
        onTriggered: bubble.due = true
    }

    Rectangle {
        id: bubble
        objectName: "toolTipBubble"
        property bool due: false
        // Over every item of the window, outside any list that clips its rows.
        parent: tip.overlay
        z: 1000
        visible: due && tip.wanted
        width: label.width + 2 * Theme.spacingCompact
        height: label.height + 2 * Theme.spacingCompact
        color: Theme.sectionBackground
        border.color: Theme.text

        // Placed when shown and whenever the item or the text moves it.
        readonly property point place: {
            if (!visible || !tip.owner || !tip.overlay)
                return Qt.point(0, 0)
            void tip.owner.x; void tip.owner.y; void tip.owner.width; void tip.owner.height
            const origin = tip.owner.mapToItem(tip.overlay, 0, 0)
            const room = tip.overlay.height
            let y = origin.y - height - 3
            if (y < tip.margin)
                y = origin.y + tip.owner.height + 3
            const x = origin.x + (tip.owner.width - width) / 2
            return Qt.point(Math.max(tip.margin, Math.min(x, tip.overlay.width - width - tip.margin)),
                            Math.max(tip.margin, Math.min(y, room - height - tip.margin)))
        }
        x: place.x
        y: place.y

        Rectangle {
            z: -1
            x: 1
            y: 1
            width: parent.width
            height: parent.height
            color: Theme.black(0.5)
        }

        Text {
            id: label
            objectName: "toolTipText"
            x: Theme.spacingCompact
            y: Theme.spacingCompact
            // As wide as its text, wrapped where the window is narrower.
            width: Math.min(implicitWidth, Math.max(0, (tip.overlay ? tip.overlay.width : 0) - 2 * tip.margin - 2 * Theme.spacingCompact))
            text: tip.text
            textFormat: Text.PlainText
            font.pixelSize: Theme.smallSize
            color: Theme.text
            wrapMode: Text.Wrap
        }
    }
}
