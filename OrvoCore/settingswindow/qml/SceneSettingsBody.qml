import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The scenes tab ("Modes"): on the left the scenes with the one that is on marked and an add
// button that opens the template picker; on the right the picked scene's editor (its icon and name,
// which open the appearance editor where the scene can be customized, the link with the desktop's
// do-not-disturb, the delete control and its two application lists), or a placeholder while none
// is picked. `scenes` is a SceneListModel and `shownScene` the picked scene's id ("" for none).
// Every action leaves through a signal; nothing is changed here.
Item {
    id: root

    property var scenes: null
    property string shownScene
    property var whitelistRows: null
    property var blacklistRows: null
    property Component whitelistAddControl
    property Component blacklistAddControl
    // [{templateId, name, iconName, colorName}] still to add.
    property var templates: []
    property var symbols: []
    property var colorNames: []
    property string nameProblem
    property int nameLimit: 40
    // The link with do-not-disturb acts (Focus integration is on); otherwise it is not offered.
    property bool linkAvailable: true
    // The owner can open the icon tuner (a developer's window).
    property bool canTuneIcons: false
    property bool dark: false
    property var tr: function (key) { return key }

    signal selectScene(string id)
    signal addTemplate(string templateId)
    signal addCustomScene()
    signal deleteScene(string id)
    signal rename(string id, string text)
    signal chooseIcon(string id, string iconName)
    signal chooseColor(string id, string colorName)
    signal setLinked(string id, bool linked)
    signal tuneIcon()
    signal chooseApplication(string listID)
    signal removeApplication(string listID, string bundleIdentifier)

    readonly property var shown: {
        void (root.scenes ? root.scenes.revision : 0)
        const index = root.scenes ? root.scenes.indexOf(root.shownScene) : -1
        return index >= 0 ? root.scenes.rowAt(index) : null
    }

    function openTemplatePicker() {
        templateSheet.open()
    }
    function openAppearanceEditor() {
        if (root.shown && root.shown.canCustomize)
            appearancePopup.open()
    }

    Rectangle {
        anchors.fill: parent
        color: Style.background(root.dark)
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillHeight: true
            Layout.fillWidth: false
            Layout.minimumWidth: 180
            Layout.preferredWidth: 200
            Layout.maximumWidth: 300
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 12
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                Text {
                    Layout.fillWidth: true
                    text: root.tr("Focus Modes")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Style.fontSize - 1
                    font.weight: Font.Medium
                    color: Style.secondaryText(root.dark)
                }
                PlusButton {
                    objectName: "addSceneButton"
                    help: root.tr("Add Focus Mode")
                    dark: root.dark
                    onClicked: root.openTemplatePicker()
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Style.separator(root.dark) }

            Flickable {
                id: sceneList
                objectName: "sceneList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentHeight: sceneColumn.implicitHeight + 16
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                activeFocusOnTab: true
                // Up and Down pick the scene before or after the picked one.
                function step(by) {
                    if (!root.scenes || root.scenes.count === 0)
                        return
                    const at = root.scenes.indexOf(root.shownScene)
                    const next = at < 0 ? (by > 0 ? 0 : root.scenes.count - 1) : Math.max(0, Math.min(root.scenes.count - 1, at + by))
                    root.selectScene(root.scenes.rowAt(next).sceneId)
                }
                Keys.onUpPressed: sceneList.step(-1)
                Keys.onDownPressed: sceneList.step(1)

                ColumnLayout {
                    id: sceneColumn
                    x: 8
                    y: 8
                    width: parent.width - 16
                    spacing: 2
                    Repeater {
                        model: root.scenes
                        delegate: Rectangle {
                            id: sceneRow
                            required property string sceneId
                            required property string name
                            required property string iconName
                            required property string colorName
                            required property bool isActive
                            required property bool canDelete
                            required property bool canTuneIcon
                            readonly property bool offersTuner: canTuneIcon && root.canTuneIcons
                            objectName: "sceneRow_" + name
                            readonly property bool highlighted: sceneId === root.shownScene
                            Layout.fillWidth: true
                            implicitHeight: 36
                            radius: 8
                            color: Style.withOpacity(Style.selection(root.dark), highlighted ? (sceneList.activeFocus ? 0.3 : 0.15) : 0)
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 8
                                anchors.rightMargin: 8
                                spacing: 12
                                OrvoStyle.FocusIconView {
                                    size: 24
                                    iconName: sceneRow.iconName
                                    colorName: sceneRow.colorName
                                    dark: root.dark
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: Style.oneLine(sceneRow.name)
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: Style.fontSize
                                    color: Style.text(root.dark)
                                }
                                Text {
                                    objectName: "onMarker"
                                    visible: sceneRow.isActive
                                    text: root.tr("On")
                                    textFormat: Text.PlainText
                                    font.pixelSize: Style.fontSize - 1
                                    color: Style.secondaryText(root.dark)
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                acceptedButtons: Qt.LeftButton | Qt.RightButton
                                onClicked: mouse => {
                                    if (mouse.button === Qt.RightButton) {
                                        if (sceneRow.canDelete || sceneRow.offersTuner) {
                                            rowMenu.sceneId = sceneRow.sceneId
                                            rowMenu.canDelete = sceneRow.canDelete
                                            rowMenu.canTuneIcon = sceneRow.offersTuner
                                            rowMenu.popup()
                                        }
                                        return
                                    }
                                    sceneList.forceActiveFocus()
                                    root.selectScene(sceneRow.sceneId)
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle { Layout.fillHeight: true; implicitWidth: 1; color: Style.separator(root.dark) }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 250

            Text {
                objectName: "scenePlaceholder"
                anchors.centerIn: parent
                visible: root.shown === null
                text: root.tr("Select a focus mode to customize")
                textFormat: Text.PlainText
                font.pixelSize: Style.fontSize + 3
                color: Style.secondaryText(root.dark)
            }

            Flickable {
                objectName: "sceneDetail"
                anchors.fill: parent
                visible: root.shown !== null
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

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 16
                        Item {
                            id: headerIcon
                            objectName: "sceneHeaderIcon"
                            implicitWidth: 48
                            implicitHeight: 48
                            activeFocusOnTab: root.shown !== null && root.shown.canCustomize
                            Keys.onSpacePressed: root.openAppearanceEditor()
                            Keys.onReturnPressed: root.openAppearanceEditor()
                            Accessible.role: Accessible.Button
                            Accessible.name: root.tr("Edit Appearance")
                            OrvoStyle.FocusIconView {
                                anchors.fill: parent
                                size: 48
                                iconName: root.shown ? root.shown.iconName : ""
                                colorName: root.shown ? root.shown.colorName : ""
                                dark: root.dark
                            }
                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: -3
                                radius: 14
                                visible: headerIcon.activeFocus
                                color: Style.withOpacity(Style.selection(root.dark), 0)
                                border.width: 2
                                border.color: Style.selection(root.dark)
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: root.shown !== null && root.shown.canCustomize
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root.openAppearanceEditor()
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Text {
                                objectName: "shownSceneName"
                                Layout.fillWidth: true
                                text: root.shown ? Style.oneLine(root.shown.name) : ""
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: Style.fontSize + 6
                                font.weight: Font.DemiBold
                                color: Style.text(root.dark)
                                TapHandler { onTapped: root.openAppearanceEditor() }
                            }
                            Text {
                                objectName: "linkedCaption"
                                Layout.fillWidth: true
                                visible: root.linkAvailable && root.shown !== null && root.shown.isLinked
                                text: root.tr("Turns on and off with Do Not Disturb")
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: Style.captionSize
                                color: Style.secondaryText(root.dark)
                            }
                        }
                        OrvoStyle.SensitiveButton {
                            id: linkButton
                            objectName: "linkButton"
                            visible: root.linkAvailable
                            readonly property bool linked: root.shown !== null && root.shown.isLinked
                            Layout.rightMargin: 4
                            icon: linked ? "link.circle.fill" : "link.circle"
                            color: linked ? Style.selection(root.dark) : Style.secondaryText(root.dark)
                            hoverColor: linked ? Style.selection(root.dark) : Style.text(root.dark)
                            helpText: root.tr(linked ? "Unlink from System Focus" : "Link with System Focus")
                            dark: root.dark
                            onClicked: root.setLinked(root.shown.sceneId, !linked)
                        }
                        ToolButton {
                            objectName: "deleteSceneButton"
                            visible: root.shown !== null && root.shown.canDelete
                            flat: true
                            Accessible.name: root.tr("Delete Focus Mode")
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            ToolTip.text: root.tr("Delete Focus Mode")
                            contentItem: OrvoStyle.Symbol {
                                name: "trash"
                                pointSize: Style.fontSize
                                color: Style.destructive(root.dark)
                            }
                            onClicked: root.deleteScene(root.shown.sceneId)
                        }
                        Item {
                            objectName: "fixedSceneTrash"
                            visible: root.shown !== null && !root.shown.canDelete
                            implicitWidth: 24
                            implicitHeight: 24
                            OrvoStyle.Symbol {
                                anchors.centerIn: parent
                                name: "trash"
                                pointSize: Style.fontSize + 2
                                color: Style.tertiaryText(root.dark)
                            }
                            HoverHandler { id: fixedTrashHover }
                            ToolTip.visible: fixedTrashHover.hovered
                            ToolTip.delay: 500
                            ToolTip.text: root.tr("Cannot delete active mode")
                        }
                    }

                    SceneApplicationSection {
                        objectName: "sceneWhitelistSection"
                        title: root.tr("Always Allowed (Whitelist)")
                        description: root.tr("Scene Whitelist Description")
                        emptyText: root.tr("No apps in whitelist")
                        addHelp: root.tr("Add to Whitelist")
                        listID: "sceneWhitelist"
                        rows: root.whitelistRows
                        addControl: root.whitelistAddControl
                        dark: root.dark
                        tr: root.tr
                        onChooseApplication: list => root.chooseApplication(list)
                        onRemoveApplication: (list, id) => root.removeApplication(list, id)
                    }
                    SceneApplicationSection {
                        objectName: "sceneBlacklistSection"
                        title: root.tr("Always Killed (Blacklist)")
                        description: root.tr("Scene Blacklist Description")
                        emptyText: root.tr("No apps in blacklist")
                        addHelp: root.tr("Add to Blacklist")
                        listID: "sceneBlacklist"
                        rows: root.blacklistRows
                        addControl: root.blacklistAddControl
                        dark: root.dark
                        tr: root.tr
                        onChooseApplication: list => root.chooseApplication(list)
                        onRemoveApplication: (list, id) => root.removeApplication(list, id)
                    }
                }
            }
        }
    }

    Menu {
        id: rowMenu
        objectName: "sceneRowMenu"
        property string sceneId
        property bool canDelete: false
        property bool canTuneIcon: false
        MenuItem {
            objectName: "tuneIconItem"
            text: root.tr("Tune Icon (Debug)")
            visible: rowMenu.canTuneIcon
            height: visible ? implicitHeight : 0
            onTriggered: root.tuneIcon()
        }
        MenuItem {
            objectName: "deleteSceneItem"
            text: root.tr("Delete Focus Mode")
            visible: rowMenu.canDelete
            height: visible ? implicitHeight : 0
            palette.windowText: Style.destructive(root.dark)
            onTriggered: root.deleteScene(rowMenu.sceneId)
        }
    }

    Popup {
        id: templateSheet
        objectName: "templateSheet"
        modal: true
        focus: true
        anchors.centerIn: parent
        padding: 0
        closePolicy: Popup.CloseOnEscape
        onOpened: picker.focusFirst()
        background: Rectangle {
            radius: 10
            color: Style.background(root.dark)
            border.color: Style.separator(root.dark)
        }
        contentItem: SceneTemplatePicker {
            id: picker
            templates: root.templates
            dark: root.dark
            tr: root.tr
            onTemplateChosen: id => {
                root.addTemplate(id)
                templateSheet.close()
            }
            onCustomChosen: {
                root.addCustomScene()
                templateSheet.close()
            }
            onCancelled: templateSheet.close()
        }
    }

    Popup {
        id: appearancePopup
        objectName: "appearancePopup"
        parent: headerIcon
        y: headerIcon.height + 6
        x: 0
        modal: false
        focus: true
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onOpened: appearance.begin()
        background: Rectangle {
            radius: 10
            color: Style.background(root.dark)
            border.color: Style.separator(root.dark)
        }
        contentItem: SceneAppearanceEditor {
            id: appearance
            name: root.shown ? root.shown.name : ""
            iconName: root.shown ? root.shown.iconName : ""
            colorName: root.shown ? root.shown.colorName : ""
            symbols: root.symbols
            colorNames: root.colorNames
            nameProblem: root.nameProblem
            nameLimit: root.nameLimit
            dark: root.dark
            tr: root.tr
            onRenamed: text => root.rename(root.shown.sceneId, text)
            onIconChosen: name => root.chooseIcon(root.shown.sceneId, name)
            onColorChosen: name => root.chooseColor(root.shown.sceneId, name)
            onDone: appearancePopup.close()
        }
    }
}
