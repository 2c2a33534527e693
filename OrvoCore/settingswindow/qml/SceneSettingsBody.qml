pragma ComponentBehavior: Bound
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
        if (!root.shown || !root.shown.canCustomize)
            return
        // Under the scene's icon, moved up or left where it would reach past the tab's edges.
        const at = headerIcon.mapToItem(root, 0, headerIcon.height + 6)
        appearancePopup.x = Math.max(8, Math.min(at.x, root.width - 8 - appearancePopup.width))
        appearancePopup.y = Math.max(8, Math.min(at.y, root.height - 8 - appearancePopup.height))
        appearancePopup.open()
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
            Layout.fillWidth: false
            // Narrower in a small window, so that the detail keeps room for its sections.
            Layout.minimumWidth: 160
            Layout.preferredWidth: Math.max(160, Math.min(200, root.width * 0.3))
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
                    onClicked: root.openTemplatePicker()
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

            Flickable {
                id: sceneList
                objectName: "sceneList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: width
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
                            color: Theme.withOpacity(Theme.selection, highlighted ? (sceneList.activeFocus ? 0.3 : 0.15) : 0)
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
                                    text: Theme.oneLine(sceneRow.name)
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: Theme.bodySize
                                    color: Theme.text
                                }
                                Text {
                                    objectName: "onMarker"
                                    visible: sceneRow.isActive
                                    text: Theme.tr("On")
                                    textFormat: Text.PlainText
                                    font.pixelSize: Theme.bodySize - 1
                                    color: Theme.secondaryText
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

        Rectangle { Layout.fillHeight: true; implicitWidth: 1; color: Theme.separator }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 240

            Text {
                objectName: "scenePlaceholder"
                anchors.centerIn: parent
                visible: root.shown === null
                text: Theme.tr("Select a focus mode to customize")
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize + 3
                color: Theme.secondaryText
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
                            Accessible.name: Theme.tr("Edit Appearance")
                            OrvoStyle.FocusIconView {
                                anchors.fill: parent
                                size: 48
                                iconName: root.shown ? root.shown.iconName : ""
                                colorName: root.shown ? root.shown.colorName : ""
                            }
                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: -3
                                radius: 14
                                visible: headerIcon.activeFocus
                                color: Theme.withOpacity(Theme.selection, 0)
                                border.width: 2
                                border.color: Theme.selection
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
                                text: root.shown ? Theme.oneLine(root.shown.name) : ""
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: Theme.bodySize + 6
                                font.weight: Font.DemiBold
                                color: Theme.text
                                TapHandler { onTapped: root.openAppearanceEditor() }
                            }
                            Text {
                                objectName: "linkedCaption"
                                Layout.fillWidth: true
                                visible: root.linkAvailable && root.shown !== null && root.shown.isLinked
                                text: Theme.tr("Turns on and off with Do Not Disturb")
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: Theme.captionSize
                                color: Theme.secondaryText
                            }
                        }
                        OrvoStyle.SensitiveButton {
                            id: linkButton
                            objectName: "linkButton"
                            visible: root.linkAvailable
                            readonly property bool linked: root.shown !== null && root.shown.isLinked
                            Layout.rightMargin: 4
                            icon: linked ? "link.circle.fill" : "link.circle"
                            color: linked ? Theme.selection : Theme.secondaryText
                            hoverColor: linked ? Theme.selection : Theme.text
                            helpText: Theme.tr(linked ? "Unlink from System Focus" : "Link with System Focus")
                            onClicked: root.setLinked(root.shown.sceneId, !linked)
                        }
                        ToolButton {
                            objectName: "deleteSceneButton"
                            visible: root.shown !== null && root.shown.canDelete
                            flat: true
                            Accessible.name: Theme.tr("Delete Focus Mode")
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            ToolTip.text: Theme.tr("Delete Focus Mode")
                            contentItem: OrvoStyle.Symbol {
                                name: "trash"
                                pointSize: Theme.bodySize
                                color: Theme.destructive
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
                                pointSize: Theme.bodySize + 2
                                color: Theme.tertiaryText
                            }
                            HoverHandler { id: fixedTrashHover }
                            ToolTip.visible: fixedTrashHover.hovered
                            ToolTip.delay: 500
                            ToolTip.text: Theme.tr("Cannot delete active mode")
                        }
                    }

                    SceneApplicationSection {
                        objectName: "sceneWhitelistSection"
                        title: Theme.tr("Always Allowed (Whitelist)")
                        description: Theme.tr("Scene Whitelist Description")
                        emptyText: Theme.tr("No apps in whitelist")
                        addHelp: Theme.tr("Add to Whitelist")
                        listID: "sceneWhitelist"
                        rows: root.whitelistRows
                        addControl: root.whitelistAddControl
                        onChooseApplication: list => root.chooseApplication(list)
                        onRemoveApplication: (list, id) => root.removeApplication(list, id)
                    }
                    SceneApplicationSection {
                        objectName: "sceneBlacklistSection"
                        title: Theme.tr("Always Killed (Blacklist)")
                        description: Theme.tr("Scene Blacklist Description")
                        emptyText: Theme.tr("No apps in blacklist")
                        addHelp: Theme.tr("Add to Blacklist")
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

    Menu {
        id: rowMenu
        objectName: "sceneRowMenu"
        property string sceneId
        property bool canDelete: false
        property bool canTuneIcon: false
        MenuItem {
            objectName: "tuneIconItem"
            text: Theme.tr("Tune Icon (Debug)")
            visible: rowMenu.canTuneIcon
            height: visible ? implicitHeight : 0
            onTriggered: root.tuneIcon()
        }
        MenuItem {
            objectName: "deleteSceneItem"
            text: Theme.tr("Delete Focus Mode")
            visible: rowMenu.canDelete
            height: visible ? implicitHeight : 0
            palette.windowText: Theme.destructive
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
            color: Theme.background
            border.color: Theme.separator
        }
        // The popup's one child: it sets the popup's size and fills it.
        SceneTemplatePicker {
            id: picker
            anchors.fill: parent
            templates: root.templates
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
        parent: root
        // No taller than the tab: in a small window the icon grid gives up rows and scrolls.
        height: Math.min(implicitHeight, root.height - 16)
        modal: false
        focus: true
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onOpened: appearance.begin()
        onClosed: appearance.commit()
        background: Rectangle {
            radius: 10
            color: Theme.background
            border.color: Theme.separator
        }
        // The popup's one child: it sets the popup's size and fills it.
        SceneAppearanceEditor {
            id: appearance
            anchors.fill: parent
            name: root.shown ? root.shown.name : ""
            iconName: root.shown ? root.shown.iconName : ""
            colorName: root.shown ? root.shown.colorName : ""
            symbols: root.symbols
            colorNames: root.colorNames
            nameProblem: root.nameProblem
            nameLimit: root.nameLimit
            onRenamed: text => {
                if (root.shown)
                    root.rename(root.shown.sceneId, text)
            }
            onIconChosen: name => root.chooseIcon(root.shown.sceneId, name)
            onColorChosen: name => root.chooseColor(root.shown.sceneId, name)
            onDone: appearancePopup.close()
        }
    }
}
