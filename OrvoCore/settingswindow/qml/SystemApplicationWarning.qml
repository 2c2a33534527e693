import QtQuick
import Orvo.Style

// Asks before a system application goes on a blacklist (the global one or a scene's); `confirm`
// adds it once the user agrees.
SettingsAlert {
    id: warning
    property string bundleIdentifier
    property var confirm: null

    objectName: "systemApplicationWarning"
    title: Theme.tr("⚠️ System App Safety Warning")
    symbol: "exclamationmark.triangle.fill"
    rejectText: Theme.tr("Cancel Addition")
    acceptText: Theme.tr("Add to Blacklist Anyway")
    destructiveAccept: true
    onAccepted: {
        const add = warning.confirm
        if (add)
            add(warning.bundleIdentifier)
    }
}
