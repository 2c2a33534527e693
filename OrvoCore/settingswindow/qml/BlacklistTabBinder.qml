import QtQuick

// The Blacklist tab fed by the settings window's bridges, loaded by its address when the tab is
// shown: the window loads no other tab's types for its first frame.
ApplicationListBody {
    id: tab
    // The settings window's view (SettingsWindowView), which holds the bridges.
    required property var view

    objectName: "blacklistBody"
    kind: "blacklist"
    rows: tab.view.blacklist.rows
    onRemove: id => tab.view.blacklist.remove(id)
    addControl: AddApplicationMenuBinder {
        bridge: tab.view.blacklistMenu
        existing: tab.view.blacklist.rows.bundleIdentifiers
        onPicked: (id, name) => tab.view.blacklist.add(id, name)
        Component.onCompleted: button.forceActiveFocus()
    }
}
