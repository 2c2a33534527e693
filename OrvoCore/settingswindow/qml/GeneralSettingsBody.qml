import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style

// The General settings drawn from plain values: `values` holds one entry per field (the keys of
// the General field table), the option lists are {value, text} tables, the Dock exclusions a list
// model with the roles of ApplicationListModel, and the add control a component the owner
// supplies. Every edit leaves through `edited(key, value)` or `removeDockExclusion(id)`; the body
// changes nothing itself and shows whatever the owner's values say next.
Flickable {
    id: root

    property var values: ({})
    property var languageOptions: []
    property var idleOptions: []
    property var ramOptions: []
    property var swapOptions: []
    property var multiplierOptions: []
    property var dockExclusions: null
    property Component addDockExclusionControl
    property bool dark: false
    property var tr: function (key) { return key }

    signal edited(string key, var value)
    signal removeDockExclusion(string bundleIdentifier)

    function value(key) { return root.values ? root.values[key] : undefined }

    contentWidth: width
    contentHeight: form.implicitHeight + 2 * Style.pagePadding
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: OverflowScrollBar {}

    ColumnLayout {
        id: form
        x: Style.pagePadding
        y: Style.pagePadding
        width: root.width - 2 * Style.pagePadding
        spacing: 18

        SettingsSection {
            Layout.fillWidth: true
            dark: root.dark
            SettingRow {
                label: root.tr("Launch at Login")
                dark: root.dark
                SettingSwitch {
                    objectName: "launchAtLoginSwitch"
                    value: root.value("launchAtLogin") === true
                    onToggledTo: on => root.edited("launchAtLogin", on)
                }
            }
            SettingRow {
                label: root.tr("Language")
                dark: root.dark
                OptionMenu {
                    objectName: "languageMenu"
                    options: root.languageOptions
                    value: root.value("appLanguage")
                    tr: root.tr
                    onChosen: v => root.edited("appLanguage", v)
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            dark: root.dark
            header: root.tr("Default Policy")
            footer: root.value("defaultAppPolicy") === "keepRunning"
                    ? root.tr("Standard Mode: Unlisted apps will stay running unless blacklisted.")
                    : root.tr("Strict Mode: Unlisted apps will be quit unless whitelisted.")
            SettingRow {
                label: root.tr("Behavior for Unlisted Apps")
                dark: root.dark
                OptionMenu {
                    objectName: "policyMenu"
                    options: [{ value: "checkAndQuit", text: "Auto Quit (Strict)" }, { value: "keepRunning", text: "Keep Running (Standard)" }]
                    value: root.value("defaultAppPolicy")
                    tr: root.tr
                    onChosen: v => root.edited("defaultAppPolicy", v)
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            dark: root.dark
            header: root.tr("Auto-Quit")
            SettingRow {
                label: root.tr("Enable Auto-Quit")
                dark: root.dark
                SettingSwitch {
                    objectName: "autoQuitSwitch"
                    value: root.value("enableAutoQuit") === true
                    onToggledTo: on => root.edited("enableAutoQuit", on)
                }
            }
            SettingRow {
                visible: root.value("enableAutoQuit") === true
                label: root.tr("Idle Timeout")
                dark: root.dark
                OptionMenu {
                    objectName: "idleTimeoutMenu"
                    options: root.idleOptions
                    value: root.value("quitTimeout")
                    tr: root.tr
                    onChosen: v => root.edited("quitTimeout", v)
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            dark: root.dark
            header: root.tr("Memory Pressure")
            footer: root.tr("Temporarily shortens normal idle-close delays when your computer is under memory pressure. It never overrides protected apps, allowlists, pinned apps, Focus Modes, downloads, calls, or media protection.")
            SettingRow {
                label: root.tr("Memory Pressure Acceleration")
                dark: root.dark
                SettingSwitch {
                    objectName: "memoryPressureSwitch"
                    value: root.value("enableMemoryPressureBoost") === true
                    onToggledTo: on => root.edited("enableMemoryPressureBoost", on)
                }
            }
            SettingRow {
                visible: root.value("enableMemoryPressureBoost") === true
                label: root.tr("RAM Usage Trigger")
                dark: root.dark
                OptionMenu {
                    objectName: "ramMenu"
                    options: root.ramOptions
                    value: root.value("ramPressurePercent")
                    tr: root.tr
                    onChosen: v => root.edited("ramPressurePercent", v)
                }
            }
            SettingRow {
                visible: root.value("enableMemoryPressureBoost") === true
                label: root.tr("Swap Usage Trigger")
                dark: root.dark
                OptionMenu {
                    objectName: "swapMenu"
                    options: root.swapOptions
                    value: root.value("swapPressureBytes")
                    tr: root.tr
                    onChosen: v => root.edited("swapPressureBytes", v)
                }
            }
            SettingRow {
                visible: root.value("enableMemoryPressureBoost") === true
                label: root.tr("Acceleration Strength")
                dark: root.dark
                OptionMenu {
                    objectName: "multiplierMenu"
                    options: root.multiplierOptions
                    value: root.value("pressureIdleMultiplier")
                    tr: root.tr
                    onChosen: v => root.edited("pressureIdleMultiplier", v)
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            dark: root.dark
            footer: root.tr("Regular apps will be quit 2 seconds after their last standard window closes. The file manager starts in the exclusion list by default. Apps with their own window auto-close rule are skipped here.")
            headerItem: RowLayout {
                Text {
                    Layout.fillWidth: true
                    text: root.tr("Windowless Apps")
                    textFormat: Text.PlainText
                    font.pixelSize: Style.fontSize
                    font.weight: Font.DemiBold
                    color: Style.secondaryText(root.dark)
                }
                Loader {
                    objectName: "dockExclusionAddControl"
                    sourceComponent: root.addDockExclusionControl
                }
            }
            SettingRow {
                label: root.tr("Auto-Close Apps With No Windows")
                dark: root.dark
                SettingSwitch {
                    objectName: "dockWindowlessSwitch"
                    value: root.value("enableDockWindowlessAutoQuit") === true
                    onToggledTo: on => root.edited("enableDockWindowlessAutoQuit", on)
                }
            }
            Repeater {
                model: root.value("enableDockWindowlessAutoQuit") === true ? root.dockExclusions : null
                delegate: ApplicationRow {
                    dark: root.dark
                    tr: root.tr
                    onRemoved: id => root.removeDockExclusion(id)
                }
            }
            Text {
                objectName: "noExclusionsText"
                visible: root.value("enableDockWindowlessAutoQuit") === true && (!root.dockExclusions || root.dockExclusions.count === 0)
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                text: root.tr("No excluded apps")
                textFormat: Text.PlainText
                font.pixelSize: Style.captionSize
                color: Style.tertiaryText(root.dark)
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            dark: root.dark
            SettingRow {
                label: root.tr("Auto-Reclaim Full-Screen Video")
                caption: root.tr("If another app pulls focus away from a full-screen video, Orvo switches back automatically. Requires Smart Guards to detect video playback.")
                dark: root.dark
                SettingSwitch {
                    objectName: "videoLockSwitch"
                    value: root.value("enableFullScreenVideoLock") === true
                    onToggledTo: on => root.edited("enableFullScreenVideoLock", on)
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            dark: root.dark
            SettingRow {
                label: root.tr("Advanced Mode")
                dark: root.dark
                SettingSwitch {
                    objectName: "advancedModeSwitch"
                    value: root.value("advancedMode") === true
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    ToolTip.text: root.tr("Show more advanced options")
                    onToggledTo: on => root.edited("advancedMode", on)
                }
            }
        }
    }
}
