import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The add-application menu: a plus button that opens a list of the running and the installed
// applications not yet on the target list, with a search field (Return takes the first match), and
// "Choose Application..." for a desktop-entry file where the window offers a file chooser. It
// changes no setting: a pick leaves through `picked(id, name)`. A picked file that is no
// application or already listed is reported in the menu's own alert. AddApplicationMenuBinder feeds
// it from its bridge.
Item {
    id: root

    // The menu's title and what it says when nothing is offered (string-table keys), the offered
    // applications (an ApplicationListModel), the search text, and whether a file can be chosen.
    property string title
    property string emptyText
    property var candidates: null
    property string filterText
    property bool canChooseFile: false
    // The keys the target list holds; they are not offered.
    property var existing: []
    property alias button: plus
    // Where a new entry starts from several presets ({value, text}, text a string-table key): a
    // listed application opens them as a submenu and leaves through `pickedWithPreset`; a picked
    // file always takes the first.
    property var presets: []

    signal picked(string bundleIdentifier, string displayName)
    signal pickedWithPreset(string bundleIdentifier, string displayName, string preset)
    // The list is wanted afresh, with an empty search.
    signal refreshRequested()
    signal filterEdited(string text)
    signal chooseFileRequested()

    implicitWidth: plus.implicitWidth
    implicitHeight: plus.implicitHeight

    function open() {
        root.refreshRequested()
        popup.open()
    }
    // `list` is the menu's shown list.
    function pickFirst(list) {
        if (root.candidates && root.candidates.count > 0)
            pick(root.candidates.bundleIdentifierAt(0), root.candidates.displayNameAt(0), list.itemAtIndex(0) ?? list)
    }
    // A chosen file as read: {bundleIdentifier, displayName}, or {error} (a string-table key).
    function takeFile(result) {
        if (result.error !== undefined) {
            if (!errorDialogLoader.item)
                errorDialogLoader.setSource("SettingsAlert.qml", {
                    objectName: "addMenuError", title: Theme.tr("Failed to Add App"), acceptText: Theme.tr("OK")
                })
            errorDialogLoader.item.message = Theme.tr(result.error)
            errorDialogLoader.item.open()
            return
        }
        if (root.presets.length > 0)
            root.pickedWithPreset(result.bundleIdentifier, result.displayName, root.presets[0].value)
        else
            root.picked(result.bundleIdentifier, result.displayName)
    }
    // `entry` is the picked row, or the list when the row is not made.
    function pick(id, name, entry) {
        if (root.presets.length > 0) {
            const presetMenu = root.presetMenu
            presetMenu.bundleIdentifier = id
            presetMenu.displayName = name
            presetMenu.parent = entry
            presetMenu.x = entry.width - 24
            presetMenu.y = 0
            presetMenu.open()
            return
        }
        popup.close()
        root.picked(id, name)
    }
    function pickPreset(preset) {
        const presetMenu = root.presetMenu
        presetMenu.close()
        popup.close()
        root.pickedWithPreset(presetMenu.bundleIdentifier, presetMenu.displayName, preset)
    }

    // Only a menu with presets has the submenu.
    readonly property var presetMenu: presetMenuLoader.item
    Loader {
        id: presetMenuLoader
        active: root.presets.length > 0
        sourceComponent: Menu {
            objectName: "presetMenu"
            property string bundleIdentifier
            property string displayName
            Component.onCompleted: Theme.applyPalette(palette)
            Repeater {
                model: root.presets
                delegate: MenuItem {
                    required property var modelData
                    objectName: "preset_" + modelData.value
                    text: Theme.tr(modelData.text)
                    font.pixelSize: Theme.bodySize
                    onTriggered: root.pickPreset(modelData.value)
                }
            }
        }
    }

    PlusButton {
        id: plus
        objectName: "addButton"
        help: Theme.tr(root.title)
        onClicked: root.open()
    }

    Popup {
        id: popup
        objectName: "addMenuPopup"
        y: plus.height + 2
        x: Math.min(0, plus.width - width)
        width: 320
        height: Math.min(380, content.implicitHeight + topPadding + bottomPadding)
        // What the menu shows is built at its first opening, not with the page: the page's first
        // frame needs none of it. Once built it is kept.
        onAboutToShow: content.active = true
        padding: 6
        modal: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        // A popup draws over the window, outside the view's palette.
        Component.onCompleted: Theme.applyPalette(palette)

        background: Rectangle {
            color: Theme.sectionBackground
            border.color: Theme.separator
            radius: 6
        }

        Loader {
            id: content
            anchors.fill: parent
            active: false
            sourceComponent: ColumnLayout {
                Connections {
                    target: popup
                    function onOpened() { search.forceActiveFocus() }
                }
                spacing: 4

                Text {
                    Layout.fillWidth: true
                    Layout.leftMargin: 6
                    text: Theme.tr(root.title)
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.captionSize
                    font.weight: Font.DemiBold
                    color: Theme.secondaryText
                }
                TextField {
                    id: search
                    objectName: "addMenuSearch"
                    Layout.fillWidth: true
                    placeholderText: Theme.tr("Search")
                    font.pixelSize: Theme.bodySize
                    text: root.filterText
                    onTextEdited: root.filterEdited(text)
                    Keys.onReturnPressed: root.pickFirst(list)
                    Keys.onEnterPressed: root.pickFirst(list)
                    Keys.onDownPressed: list.forceActiveFocus()
                }
                ListView {
                    id: list
                    objectName: "addMenuList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredHeight: Math.min(contentHeight, 260)
                    clip: true
                    model: root.candidates
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: OverflowScrollBar {}
                    section.property: "section"
                    section.delegate: Text {
                        required property string section
                        width: ListView.view.width
                        topPadding: 6
                        bottomPadding: 2
                        leftPadding: 6
                        text: Theme.tr(section)
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.captionSize
                        color: Theme.tertiaryText
                    }
                    delegate: ItemDelegate {
                        id: entry
                        required property int index
                        required property string bundleIdentifier
                        required property string displayName
                        required property string iconSource
                        width: ListView.view.width
                        height: 30
                        highlighted: ListView.isCurrentItem && list.activeFocus
                        background: Rectangle {
                            radius: 4
                            color: entry.highlighted || entry.hovered ? Theme.separator : "transparent"
                        }
                        onClicked: root.pick(bundleIdentifier, displayName, entry)
                        Keys.onReturnPressed: root.pick(bundleIdentifier, displayName, entry)
                        contentItem: RowLayout {
                            spacing: 8
                            Text {
                                Layout.fillWidth: true
                                text: Theme.oneLine(entry.displayName)
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: Theme.bodySize
                                color: Theme.text
                            }
                            OrvoStyle.AppIconView {
                                Layout.preferredWidth: 18
                                Layout.preferredHeight: 18
                                source: entry.iconSource
                            }
                        }
                    }
                }
                Text {
                    objectName: "addMenuEmpty"
                    visible: list.count === 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 6
                    text: Theme.tr(root.emptyText)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.bodySize
                    color: Theme.tertiaryText
                }
                Rectangle {
                    visible: root.canChooseFile
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Theme.separator
                }
                ItemDelegate {
                    id: chooseApplicationItem
                    objectName: "chooseApplicationItem"
                    visible: root.canChooseFile
                    Layout.fillWidth: true
                    height: 30
                    onClicked: {
                        popup.close()
                        root.chooseFileRequested()
                    }
                    background: Rectangle {
                        radius: 4
                        color: chooseApplicationItem.hovered ? Theme.separator : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        OrvoStyle.Symbol {
                            name: "folder.badge.plus"
                            color: Theme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: Theme.tr("Choose Application...")
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.bodySize
                            color: Theme.text
                        }
                    }
                }
            }
        }
    }

    // Built at the first refused file, then kept.
    Loader { id: errorDialogLoader }
}
