import QtQuick
import Orvo.Style

// The settings window drawn from one snapshot (an OrvoSettingsPresentationAdapter): the same chrome
// and bodies as the live window. `section` picks the detail: "general" (the General body),
// "applicationList" (the list of the selected tab), "appRules" (the rules' summary), "scenes", "privacy", "activityHistory",
// or "root" (the caller's own `detail`, shown for every tab). A section the snapshot lacks shows the
// placeholder. Every edit becomes an action;
// nothing changes here until the host renders a new snapshot.
Item {
    id: root

    required property var adapter
    property string section: "root"
    property bool dark: false
    property var tr: function (key) { return key }
    default property alias detail: rootDetail.data

    implicitWidth: Style.windowWidth
    implicitHeight: Style.windowHeight

    SettingsChromeShell {
        id: shell
        objectName: "settingsShell"
        anchors.fill: parent
        selectedTab: root.adapter.selectedTab
        tabTitle: root.adapter.tabTitle
        showsAdvanced: root.adapter.showsAdvanced
        rows: root.adapter.sidebarRows
        dark: root.dark
        tr: root.tr
        onTabSelected: tab => root.adapter.selectTab(tab)

        Item {
            id: rootDetail
            anchors.fill: parent
            visible: root.section === "root"
        }
        Loader {
            anchors.fill: parent
            active: root.section !== "root"
            sourceComponent: {
                if (root.section === "general" && root.adapter.hasGeneral)
                    return general
                if (root.section === "applicationList" && root.adapter.hasList)
                    return list
                if (root.section === "privacy" && root.adapter.hasPrivacy)
                    return privacy
                if (root.section === "activityHistory" && root.adapter.hasHistory)
                    return history
                if (root.section === "appRules" && root.adapter.hasAppRules)
                    return appRules
                if (root.section === "scenes" && root.adapter.hasScenes)
                    return scenes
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
                text: root.tr("Select an option")
                textFormat: Text.PlainText
                font.pixelSize: Style.fontSize
                color: Style.secondaryText(root.dark)
            }
        }
    }

    Component {
        id: general
        GeneralSettingsBody {
            objectName: "generalBody"
            values: root.adapter.generalValues
            languageOptions: root.adapter.languageOptions
            idleOptions: root.adapter.idleOptions
            ramOptions: root.adapter.ramOptions
            swapOptions: root.adapter.swapOptions
            multiplierOptions: root.adapter.multiplierOptions
            dockExclusions: root.adapter.dockExclusions
            dark: root.dark
            tr: root.tr
            onEdited: (key, value) => root.adapter.setGeneralValue(key, value)
            onRemoveDockExclusion: id => root.adapter.removeApplication("dockAutoQuitExclusions", id)
            addDockExclusionControl: PlusButton {
                objectName: "addButton"
                help: root.tr("Add Exclusion")
                dark: root.dark
                onClicked: root.adapter.chooseApplication("dockAutoQuitExclusions")
            }
        }
    }

    Component {
        id: list
        ApplicationListBody {
            objectName: "listBody"
            kind: root.adapter.listKind
            rows: root.adapter.listRows
            dark: root.dark
            tr: root.tr
            onRemove: id => root.adapter.removeApplication(root.adapter.listKind, id)
            addControl: PlusButton {
                objectName: "addButton"
                help: root.tr(root.adapter.listKind === "blacklist" ? "Add to Blacklist" : "Add to Whitelist")
                dark: root.dark
                onClicked: root.adapter.chooseApplication(root.adapter.listKind)
            }
        }
    }

    Component {
        id: privacy
        PrivacySettingsBody {
            objectName: "privacyBody"
            values: root.adapter.privacyValues
            dark: root.dark
            tr: root.tr
            onEdited: (key, on) => root.adapter.setPrivacyValue(key, on)
            onRequestAccessibility: root.adapter.openSystemSettings("accessibility")
            onInstallHelper: root.adapter.openSystemSettings("privilegedHelper")
            onCheckNotifications: root.adapter.openSystemSettings("notifications")
        }
    }

    Component {
        id: appRules
        AppRulesSummaryBody {
            objectName: "appRulesSummary"
            rows: root.adapter.appRuleRows
            selected: root.adapter.appRuleSelection
            dark: root.dark
            tr: root.tr
            onSelectRequested: id => root.adapter.selectAppRule(id)
            onAddRule: root.adapter.chooseApplication("appRules")
            onRemoveRule: id => root.adapter.removeApplication("appRules", id)
            onEditValue: (key, value) => root.adapter.editAppRule(key, value)
        }
    }

    Component {
        id: history
        ActivityHistoryBody {
            objectName: "activityHistoryBody"
            weeklySummary: root.adapter.historyWeeklySummary
            filters: root.adapter.historyFilters
            hasActiveFilters: root.adapter.historyHasActiveFilters
            hasRecordedEvents: root.adapter.historyHasRecordedEvents
            rows: root.adapter.historyRows
            metricOptions: root.adapter.historyMetricOptions
            sectionOptions: root.adapter.historySectionOptions
            rangeOptions: root.adapter.historyRangeOptions
            outcomeOptions: root.adapter.historyOutcomeOptions
            dark: root.dark
            tr: root.tr
            onFilterEdited: (key, value) => root.adapter.setHistoryValue(key, value)
            onSummaryMetricPicked: metric => root.adapter.selectHistoryMetric(metric)
            onClearFiltersRequested: root.adapter.clearHistoryFilters()
            onRowToggled: id => root.adapter.toggleHistoryRow(id)
        }
    }

    Component {
        id: scenes
        ScenesBody {
            objectName: "scenesBody"
            scenes: root.adapter.sceneRows
            selected: root.adapter.selectedScene
            whitelistRows: root.adapter.sceneWhitelist
            blacklistRows: root.adapter.sceneBlacklist
            dark: root.dark
            tr: root.tr
            onSelectScene: id => root.adapter.selectScene(id)
            onAddScene: root.adapter.addScene()
            onDeleteScene: id => root.adapter.deleteScene(id)
            onChooseApplication: list => root.adapter.chooseApplication(list)
            onRemoveApplication: (list, id) => root.adapter.removeApplication(list, id)
        }
    }
}
