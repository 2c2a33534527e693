import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The sheet that asks what kind of scene to add: a "Custom" tile, then one tile per built-in
// template still to add (`templates`: [{templateId, name, iconName, colorName}]). A tile leaves
// through `templateChosen` or `customChosen`; "Cancel" (Escape) through `cancelled`. It adds
// nothing itself.
Item {
    id: root

    property var templates: []

    signal templateChosen(string templateId)
    signal customChosen()
    signal cancelled()

    implicitWidth: 350
    implicitHeight: 500
    width: 350
    height: 500

    Keys.onEscapePressed: root.cancelled()

    function focusFirst() { customTile.forceActiveFocus() }

    component Tile: FocusScope {
        id: tile
        property string title
        property Component icon
        // Inline components do not see the picker's id.
        signal chosen()
        Layout.fillWidth: true
        implicitHeight: tileRow.implicitHeight + 20
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: tile.title
        Keys.onSpacePressed: tile.chosen()
        Keys.onReturnPressed: tile.chosen()
        Keys.onEnterPressed: tile.chosen()
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Theme.withOpacity(Theme.secondaryText, 0.1)
            border.width: tile.activeFocus ? 2 : 0
            border.color: Theme.selection
        }
        RowLayout {
            id: tileRow
            x: 10
            width: parent.width - 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Loader { sourceComponent: tile.icon }
            Text {
                Layout.fillWidth: true
                text: Theme.oneLine(tile.title)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.bodySize
                font.weight: Font.Medium
                color: Theme.text
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: tile.chosen()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 30
            text: Theme.tr("Focus on what?")
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySize + 6
            font.bold: true
            color: Theme.text
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 20
            text: Theme.tr("Choose a focus to get started.")
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySize - 1
            color: Theme.secondaryText
        }
        ScrollView {
            id: scroll
            objectName: "templateScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            ColumnLayout {
                width: scroll.availableWidth - 32
                x: 16
                spacing: 8
                Tile {
                    id: customTile
                    objectName: "customTile"
                    title: Theme.tr("Custom")
                    icon: Component {
                        OrvoStyle.Symbol {
                            name: "plus.circle.fill"
                            size: 30
                            color: Theme.secondaryText
                        }
                    }
                    onChosen: root.customChosen()
                }
                Repeater {
                    model: root.templates
                    delegate: Tile {
                        id: templateTile
                        required property var modelData
                        objectName: "templateTile_" + modelData.templateId
                        title: modelData.name
                        icon: Component {
                            OrvoStyle.FocusIconView {
                                size: 30
                                iconName: templateTile.modelData.iconName
                                colorName: templateTile.modelData.colorName
                            }
                        }
                        onChosen: root.templateChosen(modelData.templateId)
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Item { Layout.fillWidth: true }
            Button {
                objectName: "templateCancel"
                text: Theme.tr("Cancel")
                onClicked: root.cancelled()
            }
        }
    }
}
