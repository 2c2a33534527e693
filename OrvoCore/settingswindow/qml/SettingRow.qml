import QtQuick
import QtQuick.Layouts
import Orvo.Style

// A labelled row of a settings section: the label (with an optional caption below it) at the
// leading edge and the control at the trailing edge.
RowLayout {
    id: root

    property string label
    property string caption
    default property alias control: trailing.data

    Layout.fillWidth: true
    Layout.minimumHeight: Theme.rowHeight + 6
    spacing: 12

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        spacing: 2
        Text {
            Layout.fillWidth: true
            text: root.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: Theme.bodySize
            color: Theme.text
        }
        Text {
            Layout.fillWidth: true
            visible: root.caption.length > 0
            text: root.caption
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.captionSize
            color: Theme.secondaryText
        }
    }
    RowLayout {
        id: trailing
        Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
    }
}
