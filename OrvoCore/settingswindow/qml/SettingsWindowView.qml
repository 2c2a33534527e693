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

    Binding { target: Theme; property: "dark"; value: root.dark }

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
            // Rebuilt with every new tab and language, so each starts from its own initial state.
            property int revision: ViewText.revision
            onRevisionChanged: { active = false; active = true }
            sourceComponent: {
                switch (root.window.values.selectedTab) {
                case "general": return generalPage
                case "whitelist": return whitelistPage
                case "blacklist": return blacklistPage
                case "appRules": return root.appRules ? appRulesPage : placeholder
                case "about": return root.about ? aboutPage : placeholder
                case "activityHistory": return root.activityHistory ? historyPage : placeholder
                case "privacy": return root.privacy ? privacyPage : placeholder
                case "advanced": return root.advanced ? advancedPage : placeholder
                case "scenes": return root.scenes ? scenesPage : placeholder
                case "": return placeholder
                }
                return placeholder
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

    Component {
        id: generalPage
        GeneralSettingsBody {
            objectName: "generalBody"
            values: root.general.values
            languageOptions: root.general.languageOptions
            idleOptions: root.general.idleOptions
            ramOptions: root.general.ramOptions
            swapOptions: root.general.swapOptions
            multiplierOptions: root.general.multiplierOptions
            dockExclusions: root.general.dockExclusions
            onEdited: (key, value) => root.general.setValue(key, value)
            onRemoveDockExclusion: id => root.general.removeDockExclusion(id)
            addDockExclusionControl: AddApplicationMenuBinder {
                bridge: root.exclusionMenu
                existing: root.general.dockExclusions.bundleIdentifiers
                onPicked: (id, name) => root.general.addDockExclusion(id)
            }
        }
    }

    Component {
        id: whitelistPage
        ApplicationListBody {
            objectName: "whitelistBody"
            kind: "whitelist"
            rows: root.whitelist.rows
            onRemove: id => root.whitelist.remove(id)
            addControl: AddApplicationMenuBinder {
                bridge: root.whitelistMenu
                existing: root.whitelist.rows.bundleIdentifiers
                onPicked: (id, name) => root.whitelist.add(id, name)
                Component.onCompleted: button.forceActiveFocus()
            }
        }
    }

    Component {
        id: blacklistPage
        ApplicationListBody {
            objectName: "blacklistBody"
            kind: "blacklist"
            rows: root.blacklist.rows
            onRemove: id => root.blacklist.remove(id)
            addControl: AddApplicationMenuBinder {
                bridge: root.blacklistMenu
                existing: root.blacklist.rows.bundleIdentifiers
                onPicked: (id, name) => root.blacklist.add(id, name)
                Component.onCompleted: button.forceActiveFocus()
            }
        }
    }

    Component {
        id: appRulesPage
        AppRulesBody {
            objectName: "appRulesBody"
            rules: root.appRules.rules
            selected: root.appRules.values.selected
            rule: root.appRules.values
            thresholdOptions: root.appRules.thresholdOptions
            // Opening the tab anew starts with nothing selected.
            Component.onCompleted: root.appRules.setValue("selected", "")
            onSelectRequested: id => root.appRules.setValue("selected", id)
            onEdited: (key, value) => root.appRules.setValue(key, value)
            onRemoveRule: id => root.appRules.removeRule(id)
            onAddCapability: name => root.appRules.addCapability(name)
            onRemoveCapability: name => root.appRules.removeCapability(name)
            shortcutRecorder: root.appRules.shortcutRecorder
            onAddFolder: root.appRules.addFolder()
            onRemoveFolder: path => root.appRules.removeFolder(path)
            onCheckAccess: root.appRules.checkAccess()
            onTestShortcut: root.appRules.testShortcut()
            addControl: AddApplicationMenuBinder {
                bridge: root.ruleMenu
                existing: root.appRules.rules.bundleIdentifiers
                presets: root.appRules.presetOptions
                onPickedWithPreset: (id, name, preset) => root.appRules.addRule(id, name, preset)
                Component.onCompleted: button.forceActiveFocus()
            }
        }
    }

    Component {
        id: aboutPage
        AboutBody {
            objectName: "aboutBody"
            version: root.about.values.version
            channel: root.about.values.channel
            iconSource: root.about.values.iconSource
            Component.onCompleted: root.about.appeared()
            onCheckForUpdates: root.about.checkForUpdates()
            onChannelChosen: channel => root.about.setValue("channel", channel)
            onOpenWebsite: root.about.openWebsite()
            onSendFeedback: root.about.sendFeedback()
            onGetSupport: root.about.getSupport()
        }
    }

    Component {
        id: historyPage
        ActivityHistoryBody {
            objectName: "activityHistoryBody"
            weeklySummary: root.activityHistory.values.weeklySummary
            // The filters are values under their own keys, the ones filterEdited writes.
            filters: root.activityHistory.values
            hasActiveFilters: root.activityHistory.values.hasActiveFilters
            hasRecordedEvents: root.activityHistory.values.hasRecordedEvents
            rows: root.activityHistory.rows
            metricOptions: root.activityHistory.metricOptions
            sectionOptions: root.activityHistory.sectionOptions
            rangeOptions: root.activityHistory.rangeOptions
            outcomeOptions: root.activityHistory.outcomeOptions
            // Each opening of the tab starts from its initial filters.
            Component.onCompleted: root.activityHistory.appeared()
            Component.onDestruction: root.activityHistory.disappeared()
            onFilterEdited: (key, value) => root.activityHistory.setValue(key, value)
            onSummaryMetricPicked: metric => root.activityHistory.selectSummaryMetric(metric)
            onClearFiltersRequested: root.activityHistory.clearFilters()
            onRowToggled: id => root.activityHistory.toggleExpanded(id)
        }
    }

    Component {
        id: advancedPage
        AdvancedSettingsBody {
            objectName: "advancedBody"
            values: root.advanced.values
            helperStatus: root.advanced.values.helperStatus
            helperVersion: root.advanced.values.helperVersion
            helperTargetVersion: root.advanced.values.helperTargetVersion
            helperInstalled: root.advanced.values.helperInstalled
            repairing: root.advanced.values.repairing
            commandExamples: root.advanced.commandExamples
            windowListRecorder: root.advanced.windowListRecorder
            menuBarRecorder: root.advanced.menuBarRecorder
            Component.onCompleted: {
                root.advanced.appeared()
                focusFirstControl()
            }
            onEdited: (key, value) => root.advanced.setValue(key, value)
            syncFolder: root.advanced.values.syncFolder
            syncStatus: root.advanced.values.syncStatus
            lastSyncText: root.advanced.values.lastSyncText
            onChooseSyncFolder: root.openSyncFolderSheet()
            onStopSyncing: root.advanced.stopSyncing()
            onManageBackups: root.openBackupSheet()
            onImportSettings: root.advanced.importExistingSettings()
            onInstallHelper: root.advanced.installHelper()
            onForceRepair: root.advanced.forceRepair()
            onOpenMaintenance: root.advanced.openMaintenance()
        }
    }

    Component {
        id: privacyPage
        PrivacySettingsBody {
            objectName: "privacyBody"
            values: root.privacy.values
            Component.onCompleted: root.privacy.appeared()
            Component.onDestruction: root.privacy.disappeared()
            onEdited: (key, on) => root.privacy.setValue(key, on)
            onRequestAccessibility: root.privacy.requestAccessibility()
            onInstallHelper: root.privacy.installHelper()
            onCheckNotifications: root.privacy.openNotifications()
        }
    }

    Component {
        id: scenesPage
        SceneSettingsBody {
            objectName: "scenesBody"
            scenes: root.scenes.scenes
            shownScene: root.scenes.values.shownScene
            whitelistRows: root.scenes.whitelist
            blacklistRows: root.scenes.blacklist
            templates: root.scenes.values.templates
            symbols: root.scenes.values.symbols
            colorNames: root.scenes.values.colorNames
            nameProblem: root.scenes.values.nameProblem
            nameLimit: root.scenes.values.nameLimit
            linkAvailable: root.scenes.values.linkAvailable
            onSelectScene: id => root.scenes.setValue("selected", id)
            onAddTemplate: id => root.scenes.addTemplate(id)
            onAddCustomScene: root.scenes.addCustomScene()
            onDeleteScene: id => root.scenes.deleteScene(id)
            onRename: (id, text) => root.scenes.rename(id, text)
            onChooseIcon: (id, name) => root.scenes.setIcon(id, name)
            onChooseColor: (id, name) => root.scenes.setColor(id, name)
            onSetLinked: (id, on) => root.scenes.setLinked(id, on)
            onTuneIcon: root.openIconTuner()
            canTuneIcons: root.iconTuner !== null
            onRemoveApplication: (list, id) => root.scenes.removeApplication(list, id)
            whitelistAddControl: AddApplicationMenuBinder {
                bridge: root.sceneWhitelistMenu
                existing: root.scenes.whitelist.bundleIdentifiers
                onPicked: (id, name) => root.scenes.addApplication("sceneWhitelist", id)
            }
            blacklistAddControl: AddApplicationMenuBinder {
                bridge: root.sceneBlacklistMenu
                existing: root.scenes.blacklist.bundleIdentifiers
                onPicked: (id, name) => root.scenes.addApplication("sceneBlacklist", id, name)
            }
        }
    }

    // The sheet, the alerts and what they hold are built when first asked for, not with the window:
    // its first frame needs none of them. Once built they are kept.
    // Each use opens one more tuner window; none is kept track of.
    function openIconTuner() {
        if (!root.iconTuner)
            return
        const window = iconTunerWindow.createObject(root) as Window
        window.show()
        window.raise()
        window.requestActivate()
    }
    Component {
        id: iconTunerWindow
        Window {
            id: tunerWindow
            title: Theme.tr("Icon Tuner")
            width: 650
            height: 700
            color: Theme.background
            onClosing: tunerWindow.destroy()
            IconTunerView {
                anchors.fill: parent
                objectName: "iconTuner"
                commonSymbols: root.iconTuner.values.commonSymbols
                suggest: text => root.iconTuner.suggestions(text)
                resolve: name => root.iconTuner.resolvedPath(name)
                onCopyRequested: (bg, fg, cs, cy, ps, py, tile) => root.iconTuner.copySnippet(bg, fg, cs, cy, ps, py, tile)
            }
        }
    }

    function openBackupSheet() {
        if (!root.backups)
            return
        backupSheetLoader.active = true
        const sheet = backupSheetLoader.item as BackupManagerSheet
        sheet.open()
    }
    Loader {
        id: backupSheetLoader
        active: false
        sourceComponent: BackupManagerSheet {
            objectName: "backupSheet"
            backups: root.backups.backups
            errorMessage: root.backups.values.errorMessage
            onRefreshRequested: {
                root.backups.clearError()
                root.backups.reload()
            }
            onBackUpRequested: root.backups.createBackup()
            onRevealRequested: root.backups.reveal()
            onRestoreRequested: url => root.backups.restore(url)
            onDeleteRequested: url => root.backups.deleteBackup(url)
        }
    }
    readonly property var backupSheet: backupSheetLoader.item

    function openSyncFolderSheet() {
        if (!root.advanced)
            return
        syncFolderSheetLoader.active = true
        const sheet = syncFolderSheetLoader.item as SyncFolderSheet
        sheet.open()
    }
    Loader {
        id: syncFolderSheetLoader
        active: false
        sourceComponent: SyncFolderSheet {
            objectName: "syncFolderSheet"
            chosenFolder: root.advanced.values.syncFolder
            homeFolder: root.advanced.homeFolder()
            subfolders: path => root.advanced.subfolders(path)
            parentOf: path => root.advanced.parentFolder(path)
            choose: path => root.advanced.chooseSyncFolder(path)
        }
    }
    readonly property var syncFolderSheet: syncFolderSheetLoader.item

    // A system application on the blacklist: the user confirms first.
    function warnOfSystemApplication(bundleIdentifier, displayName, confirm) {
        systemWarningLoader.active = true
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
    Loader {
        id: systemWarningLoader
        active: false
        sourceComponent: SettingsAlert {
            objectName: "systemApplicationWarning"
            property string bundleIdentifier
            // What adds it once the user agrees: the global blacklist's or the scene's.
            property var confirm: null
            title: Theme.tr("⚠️ System App Safety Warning")
            symbol: "exclamationmark.triangle.fill"
            rejectText: Theme.tr("Cancel Addition")
            acceptText: Theme.tr("Add to Blacklist Anyway")
            destructiveAccept: true
            onAccepted: {
                const add = confirm
                if (add)
                    add(bundleIdentifier)
            }
        }
    }

    // A new language takes effect at the next launch.
    Connections {
        target: root.general
        function onRestartOffered() {
            restartAlertLoader.active = true
            const alert = restartAlertLoader.item as SettingsAlert
            alert.open()
        }
    }
    Loader {
        id: restartAlertLoader
        active: false
        sourceComponent: SettingsAlert {
            objectName: "restartAlert"
            title: Theme.tr("Restart Required")
            message: Theme.tr("Language change requires an app restart to take effect.")
            rejectText: Theme.tr("Later")
            acceptText: Theme.tr("Restart Now")
            onAccepted: root.general.restartNow()
        }
    }
}
