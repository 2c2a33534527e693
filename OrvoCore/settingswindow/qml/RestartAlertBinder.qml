import QtQuick
import Orvo.Style

// Offers a restart after a new language, which takes effect at the next launch; fed by the
// settings window's GeneralSettingsBridge.
SettingsAlert {
    id: alert
    // The settings window's view (SettingsWindowView), which holds the bridge.
    required property var view

    objectName: "restartAlert"
    title: Theme.tr("Restart Required")
    message: Theme.tr("Language change requires an app restart to take effect.")
    rejectText: Theme.tr("Later")
    acceptText: Theme.tr("Restart Now")
    onAccepted: alert.view.general.restartNow()
}
