import QtQuick
import QtQuick.Controls.Fusion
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
            if (!presetMenuLoader.item)
                presetMenuLoader.setSource("AddApplicationPresetMenu.qml", { menu: root })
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

    // Only a menu with presets has the submenu, made at the first pick and then kept.
    readonly property var presetMenu: presetMenuLoader.item
    Loader { id: presetMenuLoader }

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
        // What the menu shows is built at its first opening, not with the page, then kept.
        onAboutToShow: {
            if (!content.item)
                content.setSource("AddApplicationMenuList.qml", { menu: root, popup: popup })
        }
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

        // Loaded by its address at the first opening: the page's first frame needs none of it.
        Loader {
            id: content
            anchors.fill: parent
        }
    }

    // Built at the first refused file, then kept.
    Loader { id: errorDialogLoader }
}
