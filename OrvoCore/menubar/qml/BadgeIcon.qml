import QtQuick
import Orvo.Style as OrvoStyle
import Orvo.Style

// The protection badge at the icon's lower right: a coloured symbol on a white disc, or, for the
// instant-task bolt, a white bolt turning on a disc of its colour.
Item {
    id: root

    property string name
    property color color: Theme.systemColor("blue")
    // "strong", "subtle" or "normal"
    property string emphasis: "normal"
    property string helpText: ""
    // Degrees; the bolt's turn.
    property real boltRotation: 0
    // The bolt turns only while this is true (the popover is open).
    property bool active: true

    readonly property bool isBolt: name === "bolt.fill"

    width: disc.width
    height: disc.height
    opacity: emphasis === "subtle" ? 0.72 : 1.0
    scale: emphasis === "strong" ? 1.05 : emphasis === "subtle" ? 0.9 : 1.0

    // A faint shadow under the disc.
    Rectangle {
        anchors.centerIn: disc
        width: disc.width + 1.5
        height: width
        radius: width / 2
        color: Theme.black(0.15)
    }

    Rectangle {
        id: disc
        width: glyph.width + 3
        height: width
        radius: width / 2
        color: root.isBolt ? root.color : Theme.white(1)

        OrvoStyle.Symbol {
            id: glyph
            objectName: "badgeGlyph"
            anchors.centerIn: parent
            name: root.name
            // 11 pixels: the smallest a symbol reads at.
            pointSize: Theme.tinySize
            color: root.isBolt ? Theme.white(1) : root.color
            rotation: root.isBolt ? root.boltRotation : 0
        }
    }

    NumberAnimation {
        objectName: "boltTurn"
        target: root
        property: "boltRotation"
        from: 0
        to: 360
        duration: AppAnimation.boltTurn.duration
        loops: Animation.Infinite
        running: root.isBolt && root.active && root.visible
    }

    HoverHandler {
        id: hover
        onHoveredChanged: if (hovered && root.helpText.length > 0) help.active = true
    }
    // Made on the first hover, not with every badge.
    Loader {
        id: help
        active: false
        // Over the item it explains, which the tip is placed by.
        anchors.fill: parent
        sourceComponent: OrvoStyle.PlainToolTip {
            objectName: "badgeHelp"
            visible: hover.hovered && root.helpText.length > 0
            text: root.helpText
        }
    }
}
