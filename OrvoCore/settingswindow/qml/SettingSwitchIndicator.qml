import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Fusion
import Orvo.Style

// The track and knob of a SettingSwitch, in the control style's colours: its groove, its highlight
// filled up to the knob while on, and its button colours for a knob under the pointer, pressed or
// focused.
Rectangle {
    id: track

    required property T.Switch control
    // Where the knob sits: at either end, in between while dragged, sliding when flipped.
    property real knobX: Math.max(0, Math.min(width - knob.width, control.visualPosition * width - knob.width / 2))
    Behavior on knobX {
        enabled: !track.control.down
        NumberAnimation { duration: AppAnimation.toggle.duration; easing.type: AppAnimation.toggle.type }
    }

    implicitWidth: 40
    implicitHeight: 16
    radius: 2
    color: Fusion.grooveColor(control.palette)
    border.color: Fusion.outline(control.palette)

    Rectangle {
        x: track.control.mirrored ? track.knobX : 0
        width: track.control.mirrored ? track.width - track.knobX : track.knobX + knob.width
        height: track.height
        visible: track.control.checked
        radius: 2
        color: Fusion.highlight(track.control.palette)
        border.color: Fusion.highlightedOutline(track.control.palette)
        border.width: track.control.enabled ? 1 : 0
    }

    Rectangle {
        id: knob
        objectName: "switchKnob"
        x: track.knobX
        width: 20
        height: track.height
        radius: 2
        color: Fusion.gradientStop(Fusion.buttonColor(track.control.palette, track.control.visualFocus, track.control.pressed,
                                                      track.control.enabled && track.control.hovered))
        border.color: track.control.visualFocus ? Fusion.highlightedOutline(track.control.palette) : Fusion.outline(track.control.palette)
    }
}
