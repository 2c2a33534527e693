import QtQuick

// The sync folder sheet fed by the settings window's AdvancedSettingsBridge, loaded by its address
// when first opened.
SyncFolderSheet {
    id: sheet
    // The settings window's view (SettingsWindowView), which holds the bridge.
    required property var view

    objectName: "syncFolderSheet"
    chosenFolder: sheet.view.advanced.values.syncFolder
    homeFolder: sheet.view.advanced.homeFolder()
    subfolders: path => sheet.view.advanced.subfolders(path)
    parentOf: path => sheet.view.advanced.parentFolder(path)
    choose: path => sheet.view.advanced.chooseSyncFolder(path)
}
