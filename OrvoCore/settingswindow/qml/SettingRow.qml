import QtQuick
import QtQuick.Layouts
import Orvo.Style

// A labelled row of a settings section: the label (with an optional caption below it) at the
// leading edge and the control at the trailing edge.
RowLayout {
    id: root

    property string label
    property string caption
    property bool dark: false
    default property alias control: trailing.data

    Layout.fillWidth: true
    Layout.minimumHeight: Style.rowHeight + 6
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
            font.pixelSize: Style.fontSize
            color: Style.text(root.dark)
        }
        Text {
            Layout.fillWidth: true
            visible: root.caption.length > 0
            text: root.caption
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Style.captionSize
            color: Style.secondaryText(root.dark)
        }
    }
    RowLayout {
        id: trailing
        Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
    }
}
