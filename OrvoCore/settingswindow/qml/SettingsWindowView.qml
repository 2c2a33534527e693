import QtQuick
import Orvo.Style
import Orvo.Style.Text

// The settings window over the live settings: the chrome with the selected tab's body, each fed by
// its bridge. Bridges: `window` (SettingsWindowBridge), `general` (GeneralSettingsBridge),
// `whitelist` and `blacklist` (ApplicationListBridge), and an AddApplicationMenuBridge per add menu.
Item {
    id: root

    required property var window
    required property var general
    required property var whitelist
    required property var blacklist
    required property var whitelistMenu
    required property var blacklistMenu
    required property var exclusionMenu
    // AppRulesBridge and its add menu's AddApplicationMenuBridge.
    property var appRules: null
    property var ruleMenu: null
    // AboutBridge.
    property var about: null
    // ActivityHistoryBridge and PrivacySettingsBridge.
    property var activityHistory: null
    property var privacy: null
    // AdvancedSettingsBridge and the backup sheet's BackupManagerBridge.
    property var advanced: null
    property var backups: null
    // ScenesBridge and the add menus of its two lists.
    property var scenes: null
    // The icon tuner (IconTunerBridge), a developer's window opened from a scene's row menu.
    property var iconTuner: null
    property var sceneWhitelistMenu: null
    property var sceneBlacklistMenu: null
    property bool dark: false
    // What the embedded parts drawn through the style (the shortcut recorders) read.
    Binding { target: Theme; property: "dark"; value: root.dark }

    implicitWidth: Theme.windowWidth
    implicitHeight: Theme.windowHeight


    SettingsChromeShell {
        id: shell
        objectName: "settingsShell"
        anchors.fill: parent
        selectedTab: root.window.values.selectedTab
        tabTitle: root.window.values.tabTitle
        showsAdvanced: root.window.values.showsAdvanced
        rows: root.window.sidebarRows
        sidebarVisible: root.window.values.sidebarVisible
        onTabSelected: tab => root.window.setValue("selectedTab", tab)
        onSidebarToggleRequested: root.window.toggleSidebar()

        Loader {
            id: page
            objectName: "settingsPage"
            anchors.fill: parent
            // The shown tab's file, loaded by its address: the window loads no other tab's types.
            // "" shows the placeholder.
            readonly property string tabSource: {
                switch (root.window.values.selectedTab) {
                case "general": return "GeneralTabBinder.qml"
                case "whitelist": return "WhitelistTabBinder.qml"
                case "blacklist": return "BlacklistTabBinder.qml"
                case "appRules": return root.appRules ? "AppRulesTabBinder.qml" : ""
                case "about": return root.about ? "AboutTabBinder.qml" : ""
                case "activityHistory": return root.activityHistory ? "ActivityHistoryTabBinder.qml" : ""
                case "privacy": return root.privacy ? "PrivacyTabBinder.qml" : ""
                case "advanced": return root.advanced ? "AdvancedTabBinder.qml" : ""
                case "scenes": return root.scenes ? "ScenesTabBinder.qml" : ""
                }
                return ""
            }
            // Rebuilt with every new tab and language, so each starts from its own initial state.
            property int revision: ViewText.revision
            onRevisionChanged: show()
            onTabSourceChanged: show()
            Component.onCompleted: show()
            // What the shown page was built for: a handler that fires for the value the page
            // already shows (as the first ones may while the window is made) builds nothing.
            property string builtSource
            property int builtRevision: -1
            function show() {
                if (builtRevision === revision && builtSource === tabSource)
                    return
                builtRevision = revision
                builtSource = tabSource
                // Cleared first: the same address given again would keep the page as it is.
                source = ""
                if (tabSource.length === 0)
                    sourceComponent = placeholder
                else
                    setSource(tabSource, { view: root })
            }
        }
    }

    Component {
        id: placeholder
        Item {
            Text {
                objectName: "placeholderText"
                anchors.centerIn: parent
                text: Theme.tr("Select an option")
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryText
            }
        }
    }

    // The sheets, the alerts and the tuner are loaded by their addresses when first asked for, not
    // with the window: its first frame needs none of their types. Once built they are kept.
    // Each use opens one more tuner window; none is kept track of.
    function openIconTuner() {
        if (!root.iconTuner)
            return
        const window = Qt.createComponent("IconTunerWindowBinder.qml").createObject(root, { view: root }) as Window
        window.show()
        window.raise()
        window.requestActivate()
    }

    // Opens a sheet or an alert a Loader made from its file.
    function present(popup) {
        popup.open()
    }

    function openBackupSheet() {
        if (!root.backups)
            return
        if (!backupSheetLoader.item)
            backupSheetLoader.setSource("BackupManagerSheetBinder.qml", { view: root })
        root.present(backupSheetLoader.item)
    }
    Loader { id: backupSheetLoader }
    readonly property var backupSheet: backupSheetLoader.item

    function openSyncFolderSheet() {
        if (!root.advanced)
            return
        if (!syncFolderSheetLoader.item)
            syncFolderSheetLoader.setSource("SyncFolderSheetBinder.qml", { view: root })
        root.present(syncFolderSheetLoader.item)
    }
    Loader { id: syncFolderSheetLoader }
    readonly property var syncFolderSheet: syncFolderSheetLoader.item

    // A system application on the blacklist: the user confirms first.
    function warnOfSystemApplication(bundleIdentifier, displayName, confirm) {
        if (!systemWarningLoader.item)
            systemWarningLoader.source = "SystemApplicationWarning.qml"
        const warning = systemWarningLoader.item
        warning.bundleIdentifier = bundleIdentifier
        warning.confirm = confirm
        warning.message = Theme.tr("You are adding \"%@\" to the auto-quit blacklist.\n\nThis process belongs to the desktop's system components. Quitting or blacklisting it may cause desktop freezing, system feature malfunction, or unexpected crashes. Non-professionals are not recommended to operate it.\n\nAre you sure you want to proceed?").replace("%@", Theme.oneLine(displayName))
        warning.open()
    }
    Connections {
        target: root.blacklist
        function onSystemApplicationWarning(bundleIdentifier, displayName) {
            root.warnOfSystemApplication(bundleIdentifier, displayName, id => root.blacklist.confirmAdd(id))
        }
    }
    // The same for a scene's blacklist.
    Connections {
        target: root.scenes
        ignoreUnknownSignals: true
        function onSystemApplicationWarning(bundleIdentifier, displayName) {
            root.warnOfSystemApplication(bundleIdentifier, displayName, id => root.scenes.confirmBlacklistAddition(id))
        }
    }
    Loader { id: systemWarningLoader }

    // A new language takes effect at the next launch.
    Connections {
        target: root.general
        function onRestartOffered() {
            if (!restartAlertLoader.item)
                restartAlertLoader.setSource("RestartAlertBinder.qml", { view: root })
            root.present(restartAlertLoader.item)
        }
    }
    Loader { id: restartAlertLoader }
}
