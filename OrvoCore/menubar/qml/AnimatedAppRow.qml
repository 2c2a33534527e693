pragma ComponentBehavior: Bound
import QtQuick
import Orvo.Style

// A list row with its quit feedback: it follows the dissolve values the list model computes
// (press, flash, dissolve, smoke, "Quit Blocked" with a shake) and animates to them. With reduced
// motion there are no flashes, smoke or shakes, only short fades.
Item {
    id: root

    required property var row
    // The row's roles; empty while the list takes the row away.
    readonly property var r: row ? row : ({})
    property bool active: true
    property bool reduceMotion: false

    // The pointer is over the row (the list tells, from where the pointer is).
    property bool isHovered: false

    // What the user does with the row, by its process identifier.
    signal activated(int pid)
    signal selectToggled(int pid)
    signal quitRequested(int pid)
    signal quitPointerMoved(int pid)
    signal moreHovered(int pid, bool hovered)
    signal moreClicked(int pid)
    readonly property string phase: r?.dissolvePhase || "idle"
    property real shakeOffset: 0

    implicitWidth: 300
    implicitHeight: 40

    function moreButtonRect() { return rowView.moreButtonRect() }

    Loader {
        objectName: "smoke"
        anchors.fill: parent
        active: root.r?.showSmoke === true && !root.reduceMotion && root.active
        // By URL, so the particle module loads with the first puff, not with the first row.
        source: "SmokePuff.qml"
    }

    // The row and what dissolves with it: it shakes, fades and scales as one.
    Item {
        id: dissolving
        objectName: "dissolving"
        width: parent.width
        height: parent.height
        x: root.shakeOffset
        opacity: root.r?.dissolveOpacity === undefined ? 1 : root.r?.dissolveOpacity
        scale: root.r?.dissolveScale === undefined ? 1 : root.r?.dissolveScale
        transformOrigin: Item.Center

        Behavior on opacity {
            enabled: root.active
            NumberAnimation { duration: root.reduceMotion ? AppAnimation.reducedFade.duration : AppAnimation.dissolveFade.duration; easing.type: AppAnimation.dissolveFade.type }
        }
        Behavior on scale {
            enabled: root.active
            NumberAnimation {
                duration: root.reduceMotion ? AppAnimation.reducedFade.duration : AppAnimation.dissolveScale.duration
                easing.type: root.reduceMotion ? AppAnimation.reducedFade.type : AppAnimation.dissolveScale.type
                easing.overshoot: AppAnimation.dissolveScale.overshoot
            }
        }

        AppRowView {
            id: rowView
            objectName: "appRow"
            anchors.fill: parent
            row: root.row
            active: root.active
            isParentHovered: root.isHovered
            onQuitRequested: root.quitRequested(root.r?.pid)
            onActivated: pid => root.activated(pid)
            onSelectToggled: pid => root.selectToggled(pid)
            onMoreHovered: (pid, hovered) => root.moreHovered(pid, hovered)
            onMoreClicked: pid => root.moreClicked(pid)
            onQuitPointerMoved: root.quitPointerMoved(root.r?.pid)
        }

        // The dissolve's fade mask: from the leading edge to the middle the row goes from opaque
        // to 1 - maskStrength and stays there to the trailing edge, so at full strength the
        // trailing half has gone first. Drawn through vertical strips of the row (a gradient
        // mask needs shaders, which the software renderer lacks), only while it dissolves.
        Item {
            id: mask
            objectName: "dissolveMask"
            anchors.fill: parent
            visible: root.maskStrength > 0.001
            // Whole pixels, so that no seam shows between strips.
            readonly property int stripWidth: 12
            readonly property int strips: Math.ceil(width / stripWidth)

            Repeater {
                model: mask.visible ? mask.strips : 0
                delegate: ShaderEffectSource {
                    required property int index
                    readonly property real position: (x + width / 2) / mask.width
                    x: index * mask.stripWidth
                    width: Math.min(mask.stripWidth, Math.ceil(mask.width) - x)
                    height: Math.ceil(mask.height)
                    sourceItem: rowView
                    sourceRect: Qt.rect(x, 0, width, height)
                    smooth: false
                    hideSource: true
                    opacity: position < 0.5 ? 1 - root.maskStrength * position / 0.5 : 1 - root.maskStrength
                }
            }
        }

        // The white flash of an automatic quit: three quick pulses.
        Rectangle {
            id: flash
            objectName: "iconFlash"
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            radius: 6
            color: Theme.white(0.6)
            opacity: 0
            visible: opacity > 0
        }
    }

    // Follows the model's mask strength as the opacity and scale do.
    property real maskStrength: root.r?.maskOpacity === undefined ? 0 : root.r?.maskOpacity
    Behavior on maskStrength {
        enabled: root.active
        NumberAnimation { duration: root.reduceMotion ? AppAnimation.reducedFade.duration : AppAnimation.dissolveFade.duration; easing.type: AppAnimation.dissolveFade.type }
    }

    SequentialAnimation {
        id: flashPulse
        objectName: "flashPulse"
        running: root.r?.iconFlash === true && !root.reduceMotion && root.active
        loops: 3
        NumberAnimation { target: flash; property: "opacity"; from: 0; to: 1; duration: AppAnimation.flash.duration; easing.type: AppAnimation.flash.type }
        NumberAnimation { target: flash; property: "opacity"; from: 1; to: 0; duration: AppAnimation.flash.duration; easing.type: AppAnimation.flash.type }
        onRunningChanged: if (!running) flash.opacity = 0
    }

    // +6, -6, +6, then a spring back to 0, whenever the model asks for a shake.
    SequentialAnimation {
        id: shake
        objectName: "shake"
        NumberAnimation { target: root; property: "shakeOffset"; to: 6; duration: AppAnimation.shake.duration; easing.type: AppAnimation.shake.type }
        NumberAnimation { target: root; property: "shakeOffset"; to: -6; duration: AppAnimation.shake.duration; easing.type: AppAnimation.shake.type }
        NumberAnimation { target: root; property: "shakeOffset"; to: 6; duration: AppAnimation.shake.duration; easing.type: AppAnimation.shake.type }
        NumberAnimation { target: root; property: "shakeOffset"; to: 0; duration: AppAnimation.shakeSettle.duration; easing.type: AppAnimation.shakeSettle.type; easing.overshoot: AppAnimation.shakeSettle.overshoot }
    }

    // Shakes already played; a row that comes on screen does not replay old ones.
    property int seenShakes: 0
    Component.onCompleted: seenShakes = shakeCount
    readonly property int shakeCount: r?.shakeCount || 0
    onShakeCountChanged: {
        if (shakeCount > seenShakes && !reduceMotion && active)
            shake.restart()
        else
            shakeOffset = 0
        seenShakes = shakeCount
    }
}
