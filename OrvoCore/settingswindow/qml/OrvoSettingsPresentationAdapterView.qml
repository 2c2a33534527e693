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
    default property alias detail: rootDetail.data

    Binding { target: Theme; property: "dark"; value: root.dark }

    implicitWidth: Theme.windowWidth
    implicitHeight: Theme.windowHeight

    SettingsChromeShell {
        id: shell
        objectName: "settingsShell"
        anchors.fill: parent
        selectedTab: root.adapter.selectedTab
        tabTitle: root.adapter.tabTitle
        showsAdvanced: root.adapter.showsAdvanced
        rows: root.adapter.sidebarRows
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
                text: Theme.tr("Select an option")
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryText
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
            onEdited: (key, value) => root.adapter.setGeneralValue(key, value)
            onRemoveDockExclusion: id => root.adapter.removeApplication("dockAutoQuitExclusions", id)
            addDockExclusionControl: PlusButton {
                objectName: "addButton"
                help: Theme.tr("Add Exclusion")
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
            onRemove: id => root.adapter.removeApplication(root.adapter.listKind, id)
            addControl: PlusButton {
                objectName: "addButton"
                help: Theme.tr(root.adapter.listKind === "blacklist" ? "Add to Blacklist" : "Add to Whitelist")
                onClicked: root.adapter.chooseApplication(root.adapter.listKind)
            }
        }
    }

    Component {
        id: privacy
        PrivacySettingsBody {
            objectName: "privacyBody"
            values: root.adapter.privacyValues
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
            onSelectScene: id => root.adapter.selectScene(id)
            onAddScene: root.adapter.addScene()
            onDeleteScene: id => root.adapter.deleteScene(id)
            onChooseApplication: list => root.adapter.chooseApplication(list)
            onRemoveApplication: (list, id) => root.adapter.removeApplication(list, id)
        }
    }
}
