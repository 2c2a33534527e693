import QtQuick
import QtQuick.Layouts
import Orvo.Style

// One group of a settings form: an optional header (a text, or an item given as `headerItem`), the
// rows in a rounded box, and an optional footer text.
ColumnLayout {
    id: root

    property string header
    property Component headerItem
    property string footer
    default property alias rows: box.data

    spacing: 6

    Loader {
        Layout.fillWidth: true
        Layout.leftMargin: 4
        active: root.headerItem !== null || root.header.length > 0
        visible: active
        sourceComponent: root.headerItem !== null ? root.headerItem : headerText
    }
    Component {
        id: headerText
        Text {
            text: root.header
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
            color: Theme.secondaryText
            elide: Text.ElideRight
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: box.implicitHeight + 12
        radius: Theme.sectionRadius
        color: Theme.sectionBackground
        border.color: Theme.separator
        border.width: 1
        ColumnLayout {
            id: box
            x: 12
            y: 6
            width: parent.width - 24
            spacing: 0
        }
    }

    Text {
        Layout.fillWidth: true
        Layout.leftMargin: 4
        visible: root.footer.length > 0
        text: root.footer
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: Theme.captionSize
        color: Theme.secondaryText
    }
}
