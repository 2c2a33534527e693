import QtQuick
import Orvo.Style

// The maintenance window ("Deep Clean"): its body fed by its bridge (a MaintenanceScreenBridge).
MaintenanceScreenBody {
    id: root

    required property var bridge
    property bool dark: false

    Binding { target: Theme; property: "dark"; value: root.dark }

    isScanning: root.bridge.isScanning
    isCleaning: root.bridge.isCleaning
    content: root.bridge.content
    successText: root.bridge.successText
    errorText: root.bridge.errorText
    filterMode: root.bridge.filterMode
    viewMode: root.bridge.viewMode
    showSystemProcesses: root.bridge.showSystemProcesses
    selectedCount: root.bridge.selectedCount
    canTerminate: root.bridge.canTerminate
    sections: root.bridge.sections
    filterTitles: root.bridge.filterTitles
    viewTitles: root.bridge.viewTitles

    onRefreshRequested: root.bridge.startScan()
    onViewModeChosen: mode => root.bridge.viewMode = mode
    onFilterModeChosen: mode => root.bridge.filterMode = mode
    onShowSystemProcessesToggled: show => root.bridge.showSystemProcesses = show
    onSectionToggled: section => root.bridge.toggleSection(section)
    onRowToggled: (section, row) => root.bridge.toggleRow(section, row)
    onGroupTerminationRequested: pgid => root.bridge.terminateGroup(pgid)
    onTerminateRequested: root.bridge.terminateSelected()
    onFinishRequested: root.bridge.finish()
    onCancelRequested: root.bridge.cancel()
}
