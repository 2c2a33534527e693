import QtQuick

// The Whitelist tab fed by the settings window's bridges, loaded by its address when the tab is
// shown: the window loads no other tab's types for its first frame.
ApplicationListBody {
    id: tab
    // The settings window's view (SettingsWindowView), which holds the bridges.
    required property var view

    objectName: "whitelistBody"
    kind: "whitelist"
    rows: tab.view.whitelist.rows
    onRemove: id => tab.view.whitelist.remove(id)
    addControl: AddApplicationMenuBinder {
        bridge: tab.view.whitelistMenu
        existing: tab.view.whitelist.rows.bundleIdentifiers
        onPicked: (id, name) => tab.view.whitelist.add(id, name)
        Component.onCompleted: button.forceActiveFocus()
    }
}
