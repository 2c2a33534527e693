import QtQuick

// The App Rules tab fed by the settings window's bridges, loaded by its address when the tab is
// shown: the window loads no other tab's types for its first frame.
AppRulesBody {
    id: tab
    // The settings window's view (SettingsWindowView), which holds the bridges.
    required property var view

    objectName: "appRulesBody"
    rules: tab.view.appRules.rules
    selected: tab.view.appRules.values.selected
    rule: tab.view.appRules.values
    thresholdOptions: tab.view.appRules.thresholdOptions
    guardRows: tab.view.appRules.guardRows
    // Opening the tab anew starts with nothing selected.
    Component.onCompleted: tab.view.appRules.setValue("selected", "")
    onSelectRequested: id => tab.view.appRules.setValue("selected", id)
    onEdited: (key, value) => tab.view.appRules.setValue(key, value)
    onRemoveRule: id => tab.view.appRules.removeRule(id)
    onAddCapability: name => tab.view.appRules.addCapability(name)
    onRemoveCapability: name => tab.view.appRules.removeCapability(name)
    shortcutRecorder: tab.view.appRules.shortcutRecorder
    onAddFolder: tab.view.appRules.addFolder()
    onRemoveFolder: path => tab.view.appRules.removeFolder(path)
    onCheckAccess: tab.view.appRules.checkAccess()
    onTestShortcut: tab.view.appRules.testShortcut()
    addControl: AddApplicationMenuBinder {
        bridge: tab.view.ruleMenu
        existing: tab.view.appRules.rules.bundleIdentifiers
        presets: tab.view.appRules.presetOptions
        onPickedWithPreset: (id, name, preset) => tab.view.appRules.addRule(id, name, preset)
        Component.onCompleted: button.forceActiveFocus()
    }
}
