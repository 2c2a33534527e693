import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// One application of a list: its icon (the generic symbol while there is none), its name over its
// identifier, and a red remove button; an identifier no installed application has shows quieter,
// as itself over "Not Installed". The row removes nothing itself: it asks through `removed`.
Item {
    id: root

    // The roles of an ApplicationListModel row.
    required property string bundleIdentifier
    required property string displayName
    required property string iconSource
    required property bool installed
    property bool dark: false
    property var tr: function (key) { return key }

    signal removed(string bundleIdentifier)

    implicitHeight: 44
    Layout.fillWidth: true

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 12

        OrvoStyle.AppIconView {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Layout.alignment: Qt.AlignVCenter
            source: root.iconSource
            dark: root.dark
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "rowName"
                Layout.fillWidth: true
                text: Style.oneLine(root.displayName)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Style.fontSize
                font.italic: !root.installed
                color: root.installed ? Style.text(root.dark) : Style.secondaryText(root.dark)
            }
            Text {
                objectName: "rowDetail"
                Layout.fillWidth: true
                text: root.installed ? Style.oneLine(root.bundleIdentifier) : root.tr("Not Installed")
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: 10
                color: Style.tertiaryText(root.dark)
            }
        }
        ToolButton {
            objectName: "removeButton"
            Layout.alignment: Qt.AlignVCenter
            flat: true
            Accessible.name: root.tr("Remove")
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: root.tr("Remove")
            contentItem: OrvoStyle.Symbol {
                name: "trash"
                pointSize: 13
                color: Style.destructive(root.dark)
            }
            onClicked: root.removed(root.bundleIdentifier)
        }
    }
}
