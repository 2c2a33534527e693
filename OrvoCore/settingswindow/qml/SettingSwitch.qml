import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Fusion
import Orvo.Style

// A switch that shows the owner's value and reports a flip through `toggledTo`; the owner's next
// value decides what it shows. Drawn in the window's control style (its groove, its highlight filled
// up to the knob, its button colours for the knob under the pointer, pressed or focused) from a few
// plain items: the style's own switch is some twenty objects, and a page holds many switches.
T.Switch {
    id: root

    property bool value: false

    signal toggledTo(bool on)

    implicitWidth: leftPadding + rightPadding + implicitIndicatorWidth
    implicitHeight: topPadding + bottomPadding + implicitIndicatorHeight
    padding: 6

    checked: value
    onToggled: {
        const on = checked
        checked = Qt.binding(() => root.value)
        root.toggledTo(on)
    }

    indicator: Rectangle {
        objectName: "switchTrack"
        implicitWidth: 40
        implicitHeight: 16
        x: root.leftPadding + (root.availableWidth - width) / 2
        y: root.topPadding + (root.availableHeight - height) / 2
        radius: 2
        color: Fusion.grooveColor(root.palette)
        border.color: Fusion.outline(root.palette)

        // The highlight up to the knob's far edge while on.
        Rectangle {
            x: root.mirrored ? knob.x : 0
            width: root.mirrored ? parent.width - knob.x : knob.x + knob.width
            height: parent.height
            visible: root.checked
            radius: 2
            color: Fusion.highlight(root.palette)
            border.color: Fusion.highlightedOutline(root.palette)
            border.width: root.enabled ? 1 : 0
        }

        Rectangle {
            id: knob
            objectName: "switchKnob"
            x: Math.max(0, Math.min(parent.width - width, root.visualPosition * parent.width - width / 2))
            width: 20
            height: parent.height
            radius: 2
            color: Fusion.gradientStop(Fusion.buttonColor(root.palette, root.visualFocus, root.pressed, root.enabled && root.hovered))
            border.color: root.visualFocus ? Fusion.highlightedOutline(root.palette) : Fusion.outline(root.palette)

            Behavior on x {
                enabled: !root.down
                NumberAnimation { duration: AppAnimation.toggle.duration; easing.type: AppAnimation.toggle.type }
            }
        }
    }
}
