import QtQuick
import QtQuick.Templates as T

// A switch that shows the owner's value and reports a flip through `toggledTo`; the owner's next
// value decides what it shows. Drawn by a few plain items (SettingSwitchIndicator) in the control
// style's colours: the style's own switch is some twenty objects, and a page holds many switches.
T.Switch {
    id: root

    property bool value: false

    signal toggledTo(bool on)

    // As wide as the style's switch, which keeps room for a text beside its track: rows line up
    // with the other tabs' switches.
    implicitWidth: leftPadding + rightPadding + implicitIndicatorWidth + spacing
    implicitHeight: topPadding + bottomPadding + implicitIndicatorHeight
    padding: 6
    spacing: 6

    checked: value
    onToggled: {
        const on = checked
        checked = Qt.binding(() => root.value)
        root.toggledTo(on)
    }

    indicator: SettingSwitchIndicator {
        objectName: "switchTrack"
        x: root.leftPadding + (root.availableWidth - width) / 2
        y: root.topPadding + (root.availableHeight - height) / 2
        control: root
    }
}
