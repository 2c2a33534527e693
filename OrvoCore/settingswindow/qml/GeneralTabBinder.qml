import QtQuick

// The General tab fed by the settings window's bridges, loaded by its address when the tab is
// shown: the window loads no other tab's types for its first frame.
GeneralSettingsBody {
    id: tab
    // The settings window's view (SettingsWindowView), which holds the bridges.
    required property var view

    objectName: "generalBody"
    values: tab.view.general.values
    languageOptions: tab.view.general.languageOptions
    idleOptions: tab.view.general.idleOptions
    ramOptions: tab.view.general.ramOptions
    swapOptions: tab.view.general.swapOptions
    multiplierOptions: tab.view.general.multiplierOptions
    dockExclusions: tab.view.general.dockExclusions
    onEdited: (key, value) => tab.view.general.setValue(key, value)
    onRemoveDockExclusion: id => tab.view.general.removeDockExclusion(id)
    addDockExclusionControl: AddApplicationMenuBinder {
        bridge: tab.view.exclusionMenu
        existing: tab.view.general.dockExclusions.bundleIdentifiers
        onPicked: (id, name) => tab.view.general.addDockExclusion(id)
    }
}
