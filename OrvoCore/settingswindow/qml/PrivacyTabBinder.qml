import QtQuick

// The Privacy tab fed by the settings window's bridges, loaded by its address when the tab is
// shown: the window loads no other tab's types for its first frame.
PrivacySettingsBody {
    id: tab
    // The settings window's view (SettingsWindowView), which holds the bridges.
    required property var view

    objectName: "privacyBody"
    values: tab.view.privacy.values
    Component.onCompleted: tab.view.privacy.appeared()
    Component.onDestruction: tab.view.privacy.disappeared()
    onEdited: (key, on) => tab.view.privacy.setValue(key, on)
    onRequestAccessibility: tab.view.privacy.requestAccessibility()
    onInstallHelper: tab.view.privacy.installHelper()
    onCheckNotifications: tab.view.privacy.openNotifications()
}
