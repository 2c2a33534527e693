import QtQuick

// The Advanced tab fed by the settings window's bridges, loaded by its address when the tab is
// shown: the window loads no other tab's types for its first frame.
AdvancedSettingsBody {
    id: tab
    // The settings window's view (SettingsWindowView), which holds the bridges.
    required property var view

    objectName: "advancedBody"
    values: tab.view.advanced.values
    helperStatus: tab.view.advanced.values.helperStatus
    helperVersion: tab.view.advanced.values.helperVersion
    helperTargetVersion: tab.view.advanced.values.helperTargetVersion
    helperInstalled: tab.view.advanced.values.helperInstalled
    repairing: tab.view.advanced.values.repairing
    commandExamples: tab.view.advanced.commandExamples
    windowListRecorder: tab.view.advanced.windowListRecorder
    menuBarRecorder: tab.view.advanced.menuBarRecorder
    Component.onCompleted: {
        tab.view.advanced.appeared()
        focusFirstControl()
    }
    onEdited: (key, value) => tab.view.advanced.setValue(key, value)
    syncFolder: tab.view.advanced.values.syncFolder
    syncStatus: tab.view.advanced.values.syncStatus
    syncUnreadable: tab.view.advanced.values.syncUnreadable
    lastSyncText: tab.view.advanced.values.lastSyncText
    onChooseSyncFolder: tab.view.openSyncFolderSheet()
    onStopSyncing: tab.view.advanced.stopSyncing()
    onManageBackups: tab.view.openBackupSheet()
    onImportSettings: tab.view.advanced.importExistingSettings()
    onInstallHelper: tab.view.advanced.installHelper()
    onForceRepair: tab.view.advanced.forceRepair()
    onOpenMaintenance: tab.view.advanced.openMaintenance()
}
