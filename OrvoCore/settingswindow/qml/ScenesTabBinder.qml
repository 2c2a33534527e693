import QtQuick

// The Modes tab fed by the settings window's bridges, loaded by its address when the tab is
// shown: the window loads no other tab's types for its first frame.
SceneSettingsBody {
    id: tab
    // The settings window's view (SettingsWindowView), which holds the bridges.
    required property var view

    objectName: "scenesBody"
    scenes: tab.view.scenes.scenes
    shownScene: tab.view.scenes.values.shownScene
    whitelistRows: tab.view.scenes.whitelist
    blacklistRows: tab.view.scenes.blacklist
    templates: tab.view.scenes.values.templates
    symbols: tab.view.scenes.values.symbols
    colorNames: tab.view.scenes.values.colorNames
    nameProblem: tab.view.scenes.values.nameProblem
    nameLimit: tab.view.scenes.values.nameLimit
    linkAvailable: tab.view.scenes.values.linkAvailable
    onSelectScene: id => tab.view.scenes.setValue("selected", id)
    onAddTemplate: id => tab.view.scenes.addTemplate(id)
    onAddCustomScene: tab.view.scenes.addCustomScene()
    onDeleteScene: id => tab.view.scenes.deleteScene(id)
    onRename: (id, text) => tab.view.scenes.rename(id, text)
    onChooseIcon: (id, name) => tab.view.scenes.setIcon(id, name)
    onChooseColor: (id, name) => tab.view.scenes.setColor(id, name)
    onSetLinked: (id, on) => tab.view.scenes.setLinked(id, on)
    onTuneIcon: tab.view.openIconTuner()
    canTuneIcons: tab.view.iconTuner !== null
    onRemoveApplication: (list, id) => tab.view.scenes.removeApplication(list, id)
    whitelistAddControl: AddApplicationMenuBinder {
        bridge: tab.view.sceneWhitelistMenu
        existing: tab.view.scenes.whitelist.bundleIdentifiers
        onPicked: (id, name) => tab.view.scenes.addApplication("sceneWhitelist", id)
    }
    blacklistAddControl: AddApplicationMenuBinder {
        bridge: tab.view.sceneBlacklistMenu
        existing: tab.view.scenes.blacklist.bundleIdentifiers
        onPicked: (id, name) => tab.view.scenes.addApplication("sceneBlacklist", id, name)
    }
}
