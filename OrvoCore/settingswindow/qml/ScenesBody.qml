pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The scenes ("Focus Modes") drawn from plain values: on the left the scenes with an add button, on
// the right the shown scene with its two application lists. `scenes` is a SceneListModel,
// `selected` the picked scene's id; the shown scene is the picked one, else the first, and only a
// picked row is highlighted. The lists are ApplicationListModels of the shown scene. Every action
// leaves through a signal and changes nothing here. An owner may hand in its own add control per
// list (`whitelistAddControl`, `blacklistAddControl`); without one a plus button asks through
// `chooseApplication(listID)`.
Item {
    id: root

    property var scenes: null
    property string selected
    property var whitelistRows: null
    property var blacklistRows: null
    property Component whitelistAddControl
    property Component blacklistAddControl

    signal selectScene(string id)
    signal addScene()
    signal deleteScene(string id)
    signal chooseApplication(string listID)
    signal removeApplication(string listID, string bundleIdentifier)

    readonly property int shownIndex: {
        if (!root.scenes)
            return -1
        void root.scenes.revision
        const picked = root.scenes.indexOf(root.selected)
        return picked >= 0 ? picked : (root.scenes.count > 0 ? 0 : -1)
    }
    readonly property var shown: {
        void (root.scenes ? root.scenes.revision : 0)
        return root.scenes && root.shownIndex >= 0 ? root.scenes.rowAt(root.shownIndex) : null
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillHeight: true
            // A layout fills by default: this column keeps its own width.
            Layout.fillWidth: false
            Layout.minimumWidth: 220
            Layout.preferredWidth: 260
            Layout.maximumWidth: 360
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 8
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                Text {
                    Layout.fillWidth: true
                    text: Theme.tr("Focus Modes")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.bodySize - 1
                    font.weight: Font.Medium
                    color: Theme.secondaryText
                }
                PlusButton {
                    objectName: "addSceneButton"
                    help: Theme.tr("Add Focus Mode")
                    onClicked: root.addScene()
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
            Flickable {
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentHeight: sceneColumn.implicitHeight + 16
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ColumnLayout {
                    id: sceneColumn
                    x: 8
                    y: 8
                    width: parent.width - 16
                    spacing: 4
                    Repeater {
                        model: root.scenes
                        delegate: Rectangle {
                            id: sceneRow
                            required property string sceneId
                            required property string name
                            required property string iconName
                            required property string colorName
                            required property bool isActive
                            objectName: "sceneRow_" + name
                            readonly property bool highlighted: sceneId === root.selected
                            Layout.fillWidth: true
                            implicitHeight: 38
                            radius: 8
                            color: highlighted ? Theme.withOpacity(Theme.selection, Theme.dark ? 0.2 : 0.12)
                                               : Theme.withOpacity(Theme.selection, 0)
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 8
                                anchors.rightMargin: 8
                                spacing: 12
                                OrvoStyle.FocusIconView {
                                    size: 24
                                    iconName: sceneRow.iconName
                                    colorName: sceneRow.colorName
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: sceneRow.name
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: Theme.bodySize
                                    color: Theme.text
                                }
                                Text {
                                    visible: sceneRow.isActive
                                    text: Theme.tr("On")
                                    textFormat: Text.PlainText
                                    font.pixelSize: Theme.bodySize - 1
                                    color: Theme.secondaryText
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: root.selectScene(sceneRow.sceneId)
                            }
                        }
                    }
                }
            }
        }

        Rectangle { Layout.fillHeight: true; implicitWidth: 1; color: Theme.separator }

        Flickable {
            objectName: "sceneDetail"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: detail.implicitHeight + 40
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: OverflowScrollBar {}
            ColumnLayout {
                id: detail
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 16
                visible: root.shown !== null
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    OrvoStyle.FocusIconView {
                        size: 24
                        iconName: root.shown ? root.shown.iconName : ""
                        colorName: root.shown ? root.shown.colorName : ""
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 3
                        Text {
                            objectName: "shownSceneName"
                            Layout.fillWidth: true
                            text: root.shown ? root.shown.name : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: Theme.bodySize + 4
                            font.weight: Font.DemiBold
                            color: Theme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: Theme.tr("Control which apps this focus mode keeps open or closes.")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: Theme.captionSize
                            color: Theme.secondaryText
                        }
                    }
                    Button {
                        objectName: "deleteSceneButton"
                        visible: root.shown !== null && root.shown.canDelete === true
                        text: Theme.tr("Delete Focus Mode")
                        font.pixelSize: Theme.captionSize + 1
                        palette.buttonText: Theme.destructive
                        onClicked: root.deleteScene(root.shown.sceneId)
                    }
                }
                SceneApplicationSection {
                    objectName: "sceneWhitelistSection"
                    title: Theme.tr("Scene Whitelist")
                    description: Theme.tr("Apps in this list stay open while the focus mode is active.")
                    listID: "sceneWhitelist"
                    rows: root.whitelistRows
                    addControl: root.whitelistAddControl
                    onChooseApplication: list => root.chooseApplication(list)
                    onRemoveApplication: (list, id) => root.removeApplication(list, id)
                }
                SceneApplicationSection {
                    objectName: "sceneBlacklistSection"
                    title: Theme.tr("Scene Blacklist")
                    description: Theme.tr("Apps in this list are closed when the focus mode starts.")
                    listID: "sceneBlacklist"
                    rows: root.blacklistRows
                    addControl: root.blacklistAddControl
                    onChooseApplication: list => root.chooseApplication(list)
                    onRemoveApplication: (list, id) => root.removeApplication(list, id)
                }
            }
        }
    }
}
