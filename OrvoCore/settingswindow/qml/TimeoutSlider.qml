import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style

// A labelled minute slider over one to 120 minutes. It shows the owner's `seconds` (the label in
// whole minutes, truncated) and reports every movement as a whole number of minutes in seconds
// through `moved`; a stored value outside the range keeps its own label until the slider moves.
RowLayout {
    id: root

    property string title
    property real seconds: 900

    signal moved(real seconds)

    Layout.fillWidth: true
    Layout.topMargin: 4
    Layout.bottomMargin: 4
    spacing: 12

    Text {
        Layout.preferredWidth: 80
        text: Theme.tr(root.title)
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: Theme.bodySize
        color: Theme.text
    }
    Slider {
        id: slider
        objectName: "timeoutSlider"
        Layout.fillWidth: true
        from: 60
        to: 7200
        value: root.seconds
        onMoved: {
            const rounded = Math.round(value / 60) * 60
            value = Qt.binding(() => root.seconds)
            root.moved(Math.min(7200, Math.max(60, rounded)))
        }
    }
    Text {
        objectName: "timeoutLabel"
        Layout.preferredWidth: 60
        horizontalAlignment: Text.AlignRight
        text: Math.trunc(root.seconds / 60) + " " + Theme.tr("min_unit")
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySize
        font.family: "monospace"
        color: Theme.secondaryText
    }
}
