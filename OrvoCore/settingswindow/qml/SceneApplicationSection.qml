import QtQuick
import QtQuick.Layouts
import Orvo.Style

// One of a scene's two application lists in a rounded section: its title and explanation, its add
// control (the owner's, else a plus button that asks through `chooseApplication`), its rows, and a
// line in place of the rows while the list is empty. The section changes nothing itself.
Rectangle {
    id: section

    property string title
    property string description
    // Shown while the list is empty; none: nothing is shown.
    property string emptyText
    property string listID
    property var rows: null
    property Component addControl
    property string addHelp

    signal chooseApplication(string listID)
    signal removeApplication(string listID, string bundleIdentifier)

    Layout.fillWidth: true
    implicitHeight: sectionColumn.implicitHeight + 24
    radius: 14
    color: Theme.sectionBackground
    border.color: Theme.separator

    ColumnLayout {
        id: sectionColumn
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: section.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Text {
                    Layout.fillWidth: true
                    visible: section.description.length > 0
                    text: section.description
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondaryText
                }
            }
            Loader {
                objectName: section.listID + "Add"
                sourceComponent: section.addControl ? section.addControl : defaultAdd
                Component {
                    id: defaultAdd
                    PlusButton {
                        help: section.addHelp
                        onClicked: section.chooseApplication(section.listID)
                    }
                }
            }
        }
        Text {
            objectName: section.listID + "Empty"
            Layout.fillWidth: true
            visible: section.emptyText.length > 0 && (!section.rows || section.rows.count === 0)
            text: section.emptyText
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: Theme.tertiaryText
        }
        Repeater {
            model: section.rows
            delegate: Rectangle {
                id: appRow
                required property string bundleIdentifier
                required property string displayName
                required property string iconSource
                required property bool installed
                required property bool processOnly
                Layout.fillWidth: true
                implicitHeight: appRowContent.implicitHeight + 4
                radius: 10
                color: Theme.background
                ApplicationRow {
                    id: appRowContent
                    x: 8
                    width: parent.width - 16
                    bundleIdentifier: appRow.bundleIdentifier
                    displayName: appRow.displayName
                    iconSource: appRow.iconSource
                    installed: appRow.installed
                    processOnly: appRow.processOnly
                    onRemoved: id => section.removeApplication(section.listID, id)
                }
            }
        }
    }
}
