import QtQuick
import "Style.js" as Style

// A list row with its quit feedback: it follows the dissolve values the list model computes
// (press, flash, dissolve, smoke, "Quit Blocked" with a shake) and animates to them. With reduced
// motion there are no flashes, smoke or shakes, only short fades.
Item {
    id: root

    required property var row
    // The row's roles; empty while the list takes the row away.
    readonly property var r: row ? row : ({})
    property var bridge
    property bool dark: false
    property bool active: true
    property bool reduceMotion: false

    readonly property bool isHovered: hover.hovered
    readonly property string phase: r?.dissolvePhase || "idle"
    property real shakeOffset: 0

    implicitWidth: 300
    implicitHeight: rowView.implicitHeight

    HoverHandler { id: hover }

    Loader {
        objectName: "smoke"
        anchors.fill: parent
        active: root.r?.showSmoke === true && !root.reduceMotion && root.active
        sourceComponent: SmokePuff { running: root.active }
    }

    AppRowView {
        id: rowView
        objectName: "appRow"
        width: parent.width
        height: parent.height
        x: root.shakeOffset
        row: root.row
        bridge: root.bridge
        dark: root.dark
        active: root.active
        isParentHovered: root.isHovered
        opacity: root.r?.dissolveOpacity === undefined ? 1 : root.r?.dissolveOpacity
        scale: root.r?.dissolveScale === undefined ? 1 : root.r?.dissolveScale
        transformOrigin: Item.Center
        onQuitRequested: root.bridge.requestQuit(root.r?.pid)
        onMenuItemTriggered: action => root.bridge.triggerMenuItem(root.r?.pid, action)

        Behavior on opacity {
            enabled: root.active
            NumberAnimation { duration: root.reduceMotion ? 200 : 300; easing.type: Easing.OutQuad }
        }
        Behavior on scale {
            enabled: root.active
            NumberAnimation {
                duration: root.reduceMotion ? 200 : 320
                easing.type: root.reduceMotion ? Easing.OutQuad : Easing.OutBack
                easing.overshoot: 0.8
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
            color: Style.white(0.6)
            opacity: 0
            visible: opacity > 0
        }
    }

    SequentialAnimation {
        id: flashPulse
        objectName: "flashPulse"
        running: root.r?.iconFlash === true && !root.reduceMotion && root.active
        loops: 3
        NumberAnimation { target: flash; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.InOutQuad }
        NumberAnimation { target: flash; property: "opacity"; from: 1; to: 0; duration: 200; easing.type: Easing.InOutQuad }
        onRunningChanged: if (!running) flash.opacity = 0
    }

    // +6, -6, +6, then a spring back to 0, whenever the model asks for a shake.
    SequentialAnimation {
        id: shake
        objectName: "shake"
        NumberAnimation { target: root; property: "shakeOffset"; to: 6; duration: 100; easing.type: Easing.Linear }
        NumberAnimation { target: root; property: "shakeOffset"; to: -6; duration: 100; easing.type: Easing.Linear }
        NumberAnimation { target: root; property: "shakeOffset"; to: 6; duration: 100; easing.type: Easing.Linear }
        NumberAnimation { target: root; property: "shakeOffset"; to: 0; duration: 250; easing.type: Easing.OutBack; easing.overshoot: 2.5 }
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
