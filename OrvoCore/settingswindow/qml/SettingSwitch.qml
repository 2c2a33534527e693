import QtQuick
import QtQuick.Controls.Fusion

// A switch that shows the owner's value and reports a flip through `toggledTo`; the owner's next
// value decides what it shows.
Switch {
    id: root

    property bool value: false

    signal toggledTo(bool on)

    checked: value
    onToggled: {
        const on = checked
        checked = Qt.binding(() => root.value)
        root.toggledTo(on)
    }
}
