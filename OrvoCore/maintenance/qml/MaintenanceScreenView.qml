import QtQuick
import Orvo.Style

// The maintenance window ("Deep Clean"): its body fed by its bridge (a MaintenanceScreenBridge).
MaintenanceScreenBody {
    id: root

    required property var bridge
    property bool dark: false

    Binding { target: Theme; property: "dark"; value: root.dark }

    isScanning: root.bridge.values.isScanning
    isCleaning: root.bridge.values.isCleaning
    content: root.bridge.values.content
    successText: root.bridge.values.successText
    errorText: root.bridge.values.errorText
    filterMode: root.bridge.values.filterMode
    viewMode: root.bridge.values.viewMode
    showSystemProcesses: root.bridge.values.showSystemProcesses
    selectedCount: root.bridge.values.selectedCount
    canTerminate: root.bridge.values.canTerminate
    sections: root.bridge.values.sections
    filterTitles: root.bridge.values.filterTitles
    viewTitles: root.bridge.values.viewTitles

    onRefreshRequested: root.bridge.startScan()
    onViewModeChosen: mode => root.bridge.setValue("viewMode", mode)
    onFilterModeChosen: mode => root.bridge.setValue("filterMode", mode)
    onShowSystemProcessesToggled: show => root.bridge.setValue("showSystemProcesses", show)
    onSectionToggled: section => root.bridge.toggleSection(section)
    onRowToggled: (section, row) => root.bridge.toggleRow(section, row)
    onGroupTerminationRequested: pgid => root.bridge.terminateGroup(pgid)
    onTerminateRequested: root.bridge.terminateSelected()
    onFinishRequested: root.bridge.finish()
    onCancelRequested: root.bridge.cancel()
}
