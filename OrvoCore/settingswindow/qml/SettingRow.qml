import QtQuick
import QtQuick.Layouts
import Orvo.Style

// A labelled row of a settings section: the label (with an optional caption below it) at the
// leading edge and the control at the trailing edge. In a narrow window a wide control (a menu,
// buttons) that leaves its label no room goes under the label; a label beside a narrow control is
// elided.
GridLayout {
    id: root

    property string label
    property string caption
    default property alias control: trailing.data
    // Decided on the room the section gives, not on the row's own laid-out width, which follows it.
    readonly property real room: parent ? parent.width : 0
    readonly property bool stacked: room > 0 && trailing.implicitWidth > room / 2
                                    && labelText.implicitWidth + columnSpacing + trailing.implicitWidth > room

    columns: stacked ? 1 : 2
    Layout.fillWidth: true
    columnSpacing: 12
    rowSpacing: 0

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        spacing: 2
        Text {
            id: labelText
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
        Layout.fillWidth: false
        Layout.fillHeight: !root.stacked
        // The row's least height; the label sits in the middle of it.
        Layout.minimumHeight: root.stacked ? 0 : Theme.rowHeight + 6
        Layout.bottomMargin: root.stacked ? Theme.spacingCompact : 0
    }
}
