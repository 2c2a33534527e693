import QtQuick

// The add-application menu fed by its bridge (an AddApplicationMenuBridge): what it offers, the
// search, the list's exclusions and a chosen file go through the bridge; picks leave as the
// menu's own signals.
AddApplicationMenu {
    id: root

    required property var bridge

    title: root.bridge.values.title
    emptyText: root.bridge.values.emptyText
    candidates: root.bridge.candidates
    filterText: root.bridge.values.filterText
    canChooseFile: root.bridge.values.canChooseFile

    // The list's keys are not offered.
    Component.onCompleted: root.bridge.setValue("excluded", root.existing)
    onExistingChanged: root.bridge.setValue("excluded", root.existing)

    onRefreshRequested: {
        root.bridge.setValue("filterText", "")
        root.bridge.refresh()
    }
    onFilterEdited: text => root.bridge.setValue("filterText", text)
    onChooseFileRequested: root.bridge.chooseFile()

    Connections {
        target: root.bridge
        function onFilePicked(path) { root.takeFile(root.bridge.readDesktopFile(path)) }
    }
}
