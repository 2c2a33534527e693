import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// One application of a list: its icon (the generic symbol while there is none), its name over its
// identifier, and a red remove button; an identifier no installed application has shows quieter,
// as itself over "Not Installed"; one that names a process says that it lasts while the process
// runs, on this device only. The row removes nothing itself: it asks through `removed`.
Item {
    id: root

    // The roles of an ApplicationListModel row.
    required property string bundleIdentifier
    required property string displayName
    required property string iconSource
    required property bool installed
    required property bool processOnly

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
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "rowName"
                Layout.fillWidth: true
                text: Theme.oneLine(root.displayName)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.bodySize
                font.italic: !root.installed && !root.processOnly
                color: root.installed || root.processOnly ? Theme.text : Theme.secondaryText
            }
            Text {
                objectName: "rowDetail"
                Layout.fillWidth: true
                text: root.processOnly ? Theme.tr("Only while this process runs, on this device")
                                       : root.installed ? Theme.oneLine(root.bundleIdentifier) : Theme.tr("Not Installed")
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: Theme.footnoteSize
                color: Theme.tertiaryText
            }
        }
        ToolButton {
            objectName: "removeButton"
            Layout.alignment: Qt.AlignVCenter
            flat: true
            Accessible.name: Theme.tr("Remove")
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: Theme.tr("Remove")
            contentItem: OrvoStyle.Symbol {
                name: "trash"
                pointSize: Theme.bodySize
                color: Theme.destructive
            }
            onClicked: root.removed(root.bundleIdentifier)
        }
    }
}
