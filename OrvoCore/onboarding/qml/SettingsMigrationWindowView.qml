import QtQuick

// The settings import prompt's content, fed by its bridge.
SettingsMigrationView {
    id: root

    required property QtObject bridge

    function text(key) {
        void root.bridge.languageRevision
        return root.bridge.tr(key)
    }

    SystemPalette { id: system }

    tr: key => root.text(key)
    dark: system.window.hslLightness < 0.5
    candidates: root.bridge.candidates
    selectedId: root.bridge.selectedId
    didFail: root.bridge.didFail
    onSelected: id => root.bridge.select(id)
    onImportRequested: root.bridge.importSelected()
    onDeclineRequested: root.bridge.decline()
}
