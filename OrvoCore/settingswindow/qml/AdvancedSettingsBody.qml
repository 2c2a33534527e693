import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style
import Orvo.Style as OrvoStyle

// The Advanced tab drawn from plain values: `values` holds the switches and choices by key (the
// keys of AdvancedSettingsBridge), the helper section its status ("checking", "installed",
// "updateRequired", "versionUnavailable", "repairRecommended", "notInstalled"), the versions and
// whether the helper's files are in place. Every edit and action leaves through a signal; the
// body shows whatever the owner's values say next.
Flickable {
    id: root

    property var values: ({})
    property string helperStatus: "checking"
    property string helperVersion
    property string helperTargetVersion
    property bool helperInstalled: false
    property bool repairing: false
    property var commandExamples: []
    // The window list's and the menu-bar panel's shortcut recorders (ShortcutRecorderBridge); none
    // hides their rows.
    property var windowListRecorder: null
    property var menuBarRecorder: null
    // This device's sync folder ("" for none), the sync state (AdvancedSettingsBridge's syncStatus)
    // and the local time of the last sync.
    property string syncFolder
    property string syncStatus: "off"
    property string lastSyncText
    // The other devices' files in the sync folder that are not read, as one list.
    property string syncUnreadable

    signal edited(string key, var value)
    signal chooseSyncFolder()
    signal stopSyncing()
    signal manageBackups()
    signal importSettings()
    signal installHelper()
    signal forceRepair()
    signal openMaintenance()

    function value(key) { return root.values ? root.values[key] : undefined }
    // The first control takes the keyboard, so Tab walks the form from the top.
    function focusFirstControl() { firstSwitch.forceActiveFocus() }
    function format(key, args) {
        let text = Theme.tr(key)
        for (const arg of args)
            text = text.replace("%@", Theme.oneLine(arg))
        return text
    }

    // What is true of sync now, in one sentence.
    readonly property string syncFooter: {
        switch (root.syncStatus) {
        case "off": return Theme.tr("Sync is disabled.")
        case "noFolder": return Theme.tr("Choose a folder that a sync tool such as Syncthing or Nextcloud keeps the same on all your devices.")
        case "waiting": return Theme.tr("Waiting for the sync folder: it is missing or cannot be read. Nothing is synced until it is back.")
        case "unsupported": return Theme.tr("Another device saved its settings in a newer format. Update Orvo on this device to go on syncing; nothing was changed.")
        case "writeFailed": return Theme.tr("The last change could not be written to the sync folder. It is tried again until it is written.")
        case "tooLarge": return Theme.tr("The settings are too large for the sync folder and are not synced. Remove modes or rules you no longer need.")
        case "unreadable": return root.format("%@ in the sync folder cannot be read (another version of Orvo, a damaged file, or a clock far ahead): that device's changes do not arrive here.", [root.syncUnreadable])
        case "synced": return root.format("Last synced at %@.", [root.lastSyncText])
        }
        return Theme.tr("Sync is active.")
    }

    readonly property bool offersInstall: !root.helperInstalled || root.helperStatus === "notInstalled"
    readonly property color warningRed: Theme.destructive

    // A switch with its label and a caption on one line each: wrapped text in a row layout
    // reports its height too late, and the switch would stand beside the wrong line.
    component CaptionedSwitch: RowLayout {
        id: row
        // The body: inline components do not see its id.
        property var body
        property string key
        property string label
        property string caption
        // Drawn in the caution colour while on.
        property bool caution: false
        signal flipped(bool on)
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: row.key + "Label"
                Layout.fillWidth: true
                text: row.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.bodySize
                color: row.caution && row.body.value(row.key) === true ? Theme.caution : Theme.text
            }
            Text {
                Layout.fillWidth: true
                visible: row.caption.length > 0
                text: row.caption
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.captionSize
                color: Theme.secondaryText
            }
        }
        SettingSwitch {
            objectName: row.key + "Switch"
            value: row.body.value(row.key) === true
            onToggledTo: on => {
                row.body.edited(row.key, on)
                row.flipped(on)
            }
        }
    }

    contentWidth: width
    contentHeight: form.implicitHeight + 2 * Theme.pagePadding
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: OverflowScrollBar {}

    ColumnLayout {
        id: form
        x: Theme.pagePadding
        y: Theme.pagePadding
        width: root.width - 2 * Theme.pagePadding
        spacing: 18

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("Smart Volume")
            footer: Theme.tr("When enabled, Orvo automatically detaches installer disk images once the application inside them has been installed.")
            SettingRow {
                label: Theme.tr("Auto-Eject Installers")
                SettingSwitch {
                    id: firstSwitch
                    objectName: "autoEjectSwitch"
                    value: root.value("autoEjectInstallers") === true
                    onToggledTo: on => root.edited("autoEjectInstallers", on)
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("Synchronization")
            footer: root.syncFooter
            CaptionedSwitch {
                body: root
                key: "enableCloudSync"
                label: Theme.tr("Sync Settings Across Devices")
                caption: Theme.tr("Synchronize your preferences, rules, and focus modes across devices.")
                // Sync needs a folder: turning it on without one asks for it.
                onFlipped: on => {
                    if (on && root.syncFolder.length === 0)
                        root.chooseSyncFolder()
                }
            }
            SettingRow {
                objectName: "syncFolderRow"
                label: Theme.tr("Sync Folder")
                caption: root.syncFolder.length > 0 ? Theme.oneLine(root.syncFolder) : Theme.tr("No folder chosen")
                Button {
                    objectName: "chooseSyncFolderButton"
                    text: Theme.tr("Choose…")
                    font.pixelSize: Theme.captionSize + 1
                    onClicked: root.chooseSyncFolder()
                }
                Button {
                    objectName: "stopSyncingButton"
                    visible: root.value("enableCloudSync") === true
                    text: Theme.tr("Stop Syncing")
                    font.pixelSize: Theme.captionSize + 1
                    onClicked: root.stopSyncing()
                }
            }
            SettingRow {
                label: Theme.tr("Local Settings Backups")
                Button {
                    objectName: "manageBackupsButton"
                    text: Theme.tr("Manage Backups...")
                    font.pixelSize: Theme.captionSize + 1
                    onClicked: root.manageBackups()
                }
            }
            SettingRow {
                Button {
                    objectName: "importSettingsButton"
                    text: Theme.tr("Import Existing Settings...")
                    font.pixelSize: Theme.captionSize + 1
                    onClicked: root.importSettings()
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("UI Settings")
            SettingRow {
                label: Theme.tr("Show Usage Tips")
                SettingSwitch {
                    objectName: "showUsageTipsSwitch"
                    value: root.value("showUsageTips") === true
                    onToggledTo: on => root.edited("showUsageTips", on)
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("Window List HUD")
            footer: Theme.tr("Press the Window List shortcut for quick switching, or the Menu Bar shortcut to open the menu bar popover near your mouse.")
            SettingRow {
                objectName: "windowListShortcutRow"
                visible: root.windowListRecorder !== null
                label: Theme.tr("Global Shortcut")
                Loader {
                    active: root.windowListRecorder !== null
                    sourceComponent: KeyRecordingBinder {
                        objectName: "windowListRecorderView"
                        bridge: root.windowListRecorder
                    }
                }
            }
            SettingRow {
                objectName: "menuBarShortcutRow"
                visible: root.menuBarRecorder !== null
                label: Theme.tr("Menu Bar Shortcut")
                Loader {
                    active: root.menuBarRecorder !== null
                    sourceComponent: KeyRecordingBinder {
                        objectName: "menuBarRecorderView"
                        bridge: root.menuBarRecorder
                    }
                }
            }
            CaptionedSwitch {
                body: root
                key: "windowHUDFollowMouse"
                label: Theme.tr("Follow Mouse Position")
                caption: root.value("windowHUDFollowMouse") === true ? Theme.tr("Window List will appear at your mouse cursor position.") : ""
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("Visibility & Appearance")
            SettingRow {
                label: Theme.tr("Show Background Apps")
                SettingSwitch {
                    objectName: "showBackgroundAppsSwitch"
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    ToolTip.text: Theme.tr("Show applications without a taskbar entry or window")
                    value: root.value("showBackgroundApps") === true
                    onToggledTo: on => root.edited("showBackgroundApps", on)
                }
            }
            CaptionedSwitch {
                body: root
                key: "showSystemApps"
                label: Theme.tr("Show System Apps")
                caption: Theme.tr("Show system-level processes and background agents (Advanced)")
                caution: true
            }
            CaptionedSwitch {
                body: root
                key: "enableAdvancedProcessDetection"
                label: Theme.tr("Detailed Process Detection")
                caption: Theme.tr("Distinguish between app instances (e.g. Chrome Profiles, Automation). Requires Helper Tool.")
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("Resource Telemetry")
            footer: Theme.tr("Choose which resource metric to display in the app list.")
            SettingRow {
                label: Theme.tr("Resource Display Mode")
                Row {
                    objectName: "resourceDisplayPicker"
                    spacing: 0
                    Repeater {
                        model: [{ value: "memory", text: "Memory" }, { value: "cpu", text: "CPU %" }]
                        Button {
                            required property var modelData
                            objectName: "resource_" + modelData.value
                            text: Theme.tr(modelData.text)
                            checkable: true
                            checked: root.value("resourceDisplayType") === modelData.value
                            highlighted: checked
                            font.pixelSize: Theme.captionSize + 1
                            onClicked: {
                                checked = Qt.binding(() => root.value("resourceDisplayType") === modelData.value)
                                root.edited("resourceDisplayType", modelData.value)
                            }
                        }
                    }
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("Performance Diagnostics")
            footer: Theme.tr("Off by default. When enabled, Orvo records local counts and durations for background checks. Nothing is uploaded.")
            SettingRow {
                label: Theme.tr("Collect Local Performance Diagnostics")
                SettingSwitch {
                    objectName: "enablePerformanceDiagnosticsSwitch"
                    value: root.value("enablePerformanceDiagnostics") === true
                    onToggledTo: on => root.edited("enablePerformanceDiagnostics", on)
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("External Agent Control")
            footer: Theme.tr("Disabled by default. Enable only when external AI tools or scripts need to automate Orvo.")
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        spacing: 6
                        OrvoStyle.Symbol {
                            name: "exclamationmark.triangle"
                            pointSize: Theme.captionSize
                            color: Theme.caution
                        }
                        Text {
                            text: Theme.tr("Allow External Agent Control")
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.bodySize
                            font.weight: Font.Medium
                            color: Theme.text
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: Theme.tr("Allow external apps and AI Agents to control Orvo via URL scheme (orvo://)")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.captionSize
                        color: Theme.secondaryText
                    }
                }
                SettingSwitch {
                    objectName: "enableExternalControlSwitch"
                    value: root.value("enableExternalControl") === true
                    onToggledTo: on => root.edited("enableExternalControl", on)
                }
            }
            Rectangle {
                objectName: "externalControlWarning"
                Layout.fillWidth: true
                Layout.bottomMargin: 6
                visible: root.value("enableExternalControl") === true
                implicitHeight: warning.implicitHeight + 20
                radius: 8
                color: Theme.withOpacity(Theme.destructive, Theme.dark ? 0.12 : 0.06)
                ColumnLayout {
                    id: warning
                    x: 10
                    y: 10
                    width: parent.width - 20
                    spacing: 6
                    Text {
                        Layout.fillWidth: true
                        text: Theme.tr("High-Risk Operations Enabled")
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.captionSize
                        font.weight: Font.DemiBold
                        color: root.warningRed
                    }
                    Text {
                        Layout.fillWidth: true
                        text: Theme.tr("When enabled, all local applications (including AI Agents and scripts) can directly control core Orvo features via URL commands (scene switching, blacklist modification, protection toggles). Enable only in trusted environments.")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.captionSize
                        color: root.warningRed
                        opacity: 0.85
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 1
                        color: Theme.separator
                    }
                    Text {
                        text: Theme.tr("Available Command Examples:")
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.captionSize - 1
                        font.weight: Font.DemiBold
                        color: Theme.secondaryText
                    }
                    Repeater {
                        model: root.commandExamples
                        Text {
                            required property var modelData
                            Layout.fillWidth: true
                            text: "• " + modelData.command + (modelData.effect ? "  → " + Theme.tr(modelData.effect) : "")
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: "monospace"
                            font.pixelSize: Theme.captionSize - 1
                            color: Theme.secondaryText
                        }
                    }
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("Privileged Capabilities")
            footer: Theme.tr("Helper Tool Description")
            RowLayout {
                Layout.fillWidth: true
                Layout.minimumHeight: Theme.rowHeight + 6
                spacing: 12
                Text {
                    Layout.fillWidth: true
                    text: Theme.tr("Helper Tool Status")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.bodySize
                    color: Theme.text
                }
                RowLayout {
                    objectName: "helperStatusIndicator"
                    spacing: root.helperStatus === "checking" ? 6 : 4
                    readonly property color tint: {
                        switch (root.helperStatus) {
                        case "installed": return Theme.readableColor("green")
                        case "updateRequired":
                        case "repairRecommended":
                        case "notInstalled": return Theme.caution
                        }
                        return Theme.secondaryText
                    }
                    BusyIndicator {
                        visible: root.helperStatus === "checking"
                        running: visible
                        implicitWidth: 16
                        implicitHeight: 16
                    }
                    OrvoStyle.Symbol {
                        visible: root.helperStatus !== "checking"
                        name: {
                            switch (root.helperStatus) {
                            case "installed": return "checkmark.circle.fill"
                            case "updateRequired": return "arrow.clockwise.circle"
                            case "versionUnavailable": return "ellipsis.circle"
                            }
                            return "exclamationmark.triangle"
                        }
                        pointSize: Theme.captionSize
                        color: parent.tint
                    }
                    Text {
                        objectName: "helperStatusText"
                        text: {
                            switch (root.helperStatus) {
                            case "installed": return Theme.tr("Installed")
                            case "updateRequired": return Theme.tr("Helper Tool Update Title")
                            case "versionUnavailable": return Theme.tr("Installed, version unavailable")
                            case "repairRecommended": return Theme.tr("Repair recommended")
                            case "notInstalled": return Theme.tr("Not Installed")
                            }
                            return Theme.tr("Checking...")
                        }
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.bodySize
                        color: parent.tint
                    }
                    Text {
                        objectName: "helperStatusSuffix"
                        visible: text.length > 0
                        text: root.helperStatus === "installed" ? root.format("(v%@)", [root.helperVersion])
                            : root.helperStatus === "updateRequired" ? root.format("(v%@ → v%@)", [root.helperVersion, root.helperTargetVersion])
                            : ""
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.captionSize - 1
                        color: Theme.secondaryText
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 6
                spacing: 8
                Button {
                    objectName: "installHelperButton"
                    visible: root.offersInstall || root.helperStatus === "updateRequired"
                    text: Theme.tr(root.offersInstall ? "Install Helper Tool" : "Update Helper Tool")
                    icon.source: Theme.symbol(root.offersInstall ? "arrow.down.circle.fill" : "arrow.clockwise.circle")
                    icon.color: Theme.text
                    icon.width: 14
                    icon.height: 14
                    onClicked: root.installHelper()
                }
                Button {
                    objectName: "forceRepairButton"
                    visible: !root.offersInstall
                    enabled: !root.repairing
                    text: Theme.tr(root.repairing ? "Repairing..." : "Force Repair")
                    icon.source: Theme.symbol("wrench.and.screwdriver")
                    icon.color: Theme.destructive
                    icon.width: 14
                    icon.height: 14
                    palette.buttonText: Theme.destructive
                    onClicked: root.forceRepair()
                }
                Item { Layout.fillWidth: true }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("Maintenance")
            footer: Theme.tr("Maintenance Description")
            RowLayout {
                Layout.fillWidth: true
                Layout.minimumHeight: Theme.rowHeight + 6
                // The cleanup needs the helper.
                enabled: root.helperInstalled
                spacing: 8
                OrvoStyle.Symbol {
                    name: "wrench.and.screwdriver"
                    pointSize: Theme.smallSize
                    color: Theme.selection
                    opacity: parent.enabled ? 1 : 0.4
                }
                Button {
                    objectName: "cleanupButton"
                    text: Theme.tr("Cleanup System Processes")
                    onClicked: root.openMaintenance()
                }
                Item { Layout.fillWidth: true }
            }
        }
    }
}
