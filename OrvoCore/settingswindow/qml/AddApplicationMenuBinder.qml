import QtQuick

// The add-application menu fed by its bridge (an AddApplicationMenuBridge): what it offers, the
// search, the list's exclusions and a chosen file go through the bridge; picks leave as the
// menu's own signals.
AddApplicationMenu {
    id: root

    required property var bridge

    title: root.bridge.title
    emptyText: root.bridge.emptyText
    candidates: root.bridge.candidates
    filterText: root.bridge.filterText
    canChooseFile: root.bridge.canChooseFile

    Binding {
        target: root.bridge
        property: "excluded"
        value: root.existing
    }

    onRefreshRequested: {
        root.bridge.filterText = ""
        root.bridge.refresh()
    }
    onFilterEdited: text => root.bridge.filterText = text
    onChooseFileRequested: root.bridge.chooseFile()

    Connections {
        target: root.bridge
        function onFilePicked(path) { root.takeFile(root.bridge.readDesktopFile(path)) }
    }
}
