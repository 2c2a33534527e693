import QtQuick
import Orvo.Style

// The settings import prompt's content, fed by its bridge.
SettingsMigrationView {
    id: root

    required property var bridge

    property bool dark: false
    Binding { target: Theme; property: "dark"; value: root.dark }

    candidates: root.bridge.candidates
    selectedId: root.bridge.values.selectedId
    didFail: root.bridge.values.didFail
    onSelected: id => root.bridge.select(id)
    onImportRequested: root.bridge.importSelected()
    onDeclineRequested: root.bridge.decline()
}
