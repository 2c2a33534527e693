import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// One process of the maintenance window: check box, name, pid, type and owner badges, path,
// parent and group, arguments, and for orphans with a group the group's kill button.
Item {
    id: row

    required property var row
    property bool busy: false
    signal toggled()
    signal nukeGroup(int pgid)

    implicitHeight: content.implicitHeight + 20

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 4 + row.row.depth * 16
        anchors.rightMargin: 4
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        CheckBox {
            objectName: "rowCheck" + row.row.pid
            checked: row.row.selected
            onClicked: row.toggled()
            Layout.alignment: Qt.AlignTop
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: row.row.name
                    textFormat: Text.PlainText
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    Layout.maximumWidth: 220
                }
                Label {
                    text: row.row.pidText
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pointSize: Theme.smallPointSize
                    opacity: 0.7
                }
                Item { Layout.fillWidth: true }
                Label {
                    id: typeLabel
                    visible: row.row.typeText !== ""
                    text: row.row.typeText
                    textFormat: Text.PlainText
                    font.bold: true
                    font.pointSize: Theme.smallPointSize
                    color: Theme.systemColor(row.row.type === "zombie" ? "red" : row.row.type === "orphan" ? "orange" : "blue")
                    leftPadding: 6; rightPadding: 6; topPadding: 2; bottomPadding: 2
                    background: Rectangle { radius: height / 2; color: typeLabel.color; opacity: 0.15 }
                }
                Row {
                    spacing: 2
                    readonly property color tint: Theme.systemColor(row.row.ownerIsRoot ? "purple" : "blue")
                    OrvoStyle.Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.row.ownerIsRoot ? "gearshape.fill" : "person.fill"
                        pointSize: Theme.smallPointSize
                        color: parent.tint
                    }
                    Label {
                        text: row.row.owner
                        textFormat: Text.PlainText
                        font.pointSize: Theme.smallPointSize
                        color: parent.tint
                    }
                }
            }
            Label {
                visible: row.row.path !== ""
                text: row.row.path
                textFormat: Text.PlainText
                font.pointSize: Theme.smallPointSize
                opacity: 0.7
                elide: Text.ElideLeft
                Layout.fillWidth: true
            }
            Row {
                spacing: 4
                opacity: 0.7
                OrvoStyle.Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.turn.down.right"
                    size: 8
                    color: Theme.text
                }
                Label {
                    text: row.row.parentText + "  |  " + row.row.pgidText
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.footnoteSize
                }
            }
            Label {
                visible: row.row.args !== ""
                text: row.row.args
                textFormat: Text.PlainText
                font.family: "monospace"
                font.pixelSize: Theme.tinySize
                opacity: 0.6
                maximumLineCount: 2
                wrapMode: Text.WrapAnywhere
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Button {
                objectName: "nuke" + row.row.pid
                visible: row.row.showNuke
                flat: true
                font.pointSize: Theme.smallPointSize
                text: row.row.nukeText
                icon.source: Theme.symbol("flame.fill")
                icon.width: 10
                icon.height: 10
                icon.color: Theme.destructive
                palette.buttonText: Theme.destructive
                onClicked: row.nukeGroup(row.row.pgid)
            }
            Label {
                visible: row.row.isZombie
                text: row.row.zombieNote
                textFormat: Text.PlainText
                font.pixelSize: Theme.footnoteSize
                color: Theme.destructive
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
