import QtQuick

// The backup sheet fed by the settings window's BackupManagerBridge, loaded by its address when
// first opened.
BackupManagerSheet {
    id: sheet
    // The settings window's view (SettingsWindowView), which holds the bridge.
    required property var view

    objectName: "backupSheet"
    backups: sheet.view.backups.backups
    errorMessage: sheet.view.backups.values.errorMessage
    onRefreshRequested: {
        sheet.view.backups.clearError()
        sheet.view.backups.reload()
    }
    onBackUpRequested: sheet.view.backups.createBackup()
    onRevealRequested: sheet.view.backups.reveal()
    onRestoreRequested: url => sheet.view.backups.restore(url)
    onDeleteRequested: url => sheet.view.backups.deleteBackup(url)
}
