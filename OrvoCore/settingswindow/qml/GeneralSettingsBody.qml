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

    signal edited(string key, var value)
    signal removeDockExclusion(string bundleIdentifier)

    function value(key) { return root.values ? root.values[key] : undefined }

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
            SettingRow {
                label: Theme.tr("Launch at Login")
                SettingSwitch {
                    objectName: "launchAtLoginSwitch"
                    value: root.value("launchAtLogin") === true
                    onToggledTo: on => root.edited("launchAtLogin", on)
                }
            }
            SettingRow {
                label: Theme.tr("Language")
                OptionMenu {
                    objectName: "languageMenu"
                    options: root.languageOptions
                    value: root.value("appLanguage")
                    onChosen: v => root.edited("appLanguage", v)
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("Default Policy")
            footer: root.value("defaultAppPolicy") === "keepRunning"
                    ? Theme.tr("Standard Mode: Unlisted apps will stay running unless blacklisted.")
                    : Theme.tr("Strict Mode: Unlisted apps will be quit unless whitelisted.")
            SettingRow {
                label: Theme.tr("Behavior for Unlisted Apps")
                OptionMenu {
                    objectName: "policyMenu"
                    options: [{ value: "checkAndQuit", text: "Auto Quit (Strict)" }, { value: "keepRunning", text: "Keep Running (Standard)" }]
                    value: root.value("defaultAppPolicy")
                    onChosen: v => root.edited("defaultAppPolicy", v)
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("Auto-Quit")
            SettingRow {
                label: Theme.tr("Enable Auto-Quit")
                SettingSwitch {
                    objectName: "autoQuitSwitch"
                    value: root.value("enableAutoQuit") === true
                    onToggledTo: on => root.edited("enableAutoQuit", on)
                }
            }
            // A row that is not shown is not built.
            Loader {
                Layout.fillWidth: true
                active: root.value("enableAutoQuit") === true
                visible: active
                sourceComponent: SettingRow {
                    label: Theme.tr("Idle Timeout")
                    OptionMenu {
                        objectName: "idleTimeoutMenu"
                        options: root.idleOptions
                        value: root.value("quitTimeout")
                        onChosen: v => root.edited("quitTimeout", v)
                    }
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            header: Theme.tr("Memory Pressure")
            footer: Theme.tr("Temporarily shortens normal idle-close delays when your computer is under memory pressure. It never overrides protected apps, allowlists, pinned apps, Focus Modes, downloads, calls, or media protection.")
            SettingRow {
                label: Theme.tr("Memory Pressure Acceleration")
                SettingSwitch {
                    objectName: "memoryPressureSwitch"
                    value: root.value("enableMemoryPressureBoost") === true
                    onToggledTo: on => root.edited("enableMemoryPressureBoost", on)
                }
            }
            Loader {
                Layout.fillWidth: true
                active: root.value("enableMemoryPressureBoost") === true
                visible: active
                sourceComponent: ColumnLayout {
                    spacing: 0
                    SettingRow {
                        label: Theme.tr("RAM Usage Trigger")
                        OptionMenu {
                            objectName: "ramMenu"
                            options: root.ramOptions
                            value: root.value("ramPressurePercent")
                            onChosen: v => root.edited("ramPressurePercent", v)
                        }
                    }
                    SettingRow {
                        label: Theme.tr("Swap Usage Trigger")
                        OptionMenu {
                            objectName: "swapMenu"
                            options: root.swapOptions
                            value: root.value("swapPressureBytes")
                            onChosen: v => root.edited("swapPressureBytes", v)
                        }
                    }
                    SettingRow {
                        label: Theme.tr("Acceleration Strength")
                        OptionMenu {
                            objectName: "multiplierMenu"
                            options: root.multiplierOptions
                            value: root.value("pressureIdleMultiplier")
                            onChosen: v => root.edited("pressureIdleMultiplier", v)
                        }
                    }
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            footer: Theme.tr("Regular apps will be quit 2 seconds after their last standard window closes. The file manager starts in the exclusion list by default. Apps with their own window auto-close rule are skipped here.")
            headerItem: RowLayout {
                Text {
                    Layout.fillWidth: true
                    text: Theme.tr("Windowless Apps")
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                    color: Theme.secondaryText
                }
                Loader {
                    objectName: "dockExclusionAddControl"
                    sourceComponent: root.addDockExclusionControl
                }
            }
            SettingRow {
                label: Theme.tr("Auto-Close Apps With No Windows")
                SettingSwitch {
                    objectName: "dockWindowlessSwitch"
                    value: root.value("enableDockWindowlessAutoQuit") === true
                    onToggledTo: on => root.edited("enableDockWindowlessAutoQuit", on)
                }
            }
            Repeater {
                model: root.value("enableDockWindowlessAutoQuit") === true ? root.dockExclusions : null
                delegate: ApplicationRow {
                    onRemoved: id => root.removeDockExclusion(id)
                }
            }
            Text {
                objectName: "noExclusionsText"
                visible: root.value("enableDockWindowlessAutoQuit") === true && (!root.dockExclusions || root.dockExclusions.count === 0)
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                text: Theme.tr("No excluded apps")
                textFormat: Text.PlainText
                font.pixelSize: Theme.captionSize
                color: Theme.tertiaryText
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            SettingRow {
                label: Theme.tr("Auto-Reclaim Full-Screen Video")
                caption: Theme.tr("If another app pulls focus away from a full-screen video, Orvo switches back automatically. Requires Smart Guards to detect video playback.")
                SettingSwitch {
                    objectName: "videoLockSwitch"
                    value: root.value("enableFullScreenVideoLock") === true
                    onToggledTo: on => root.edited("enableFullScreenVideoLock", on)
                }
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            SettingRow {
                label: Theme.tr("Advanced Mode")
                SettingSwitch {
                    objectName: "advancedModeSwitch"
                    value: root.value("advancedMode") === true
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    ToolTip.text: Theme.tr("Show more advanced options")
                    onToggledTo: on => root.edited("advancedMode", on)
                }
            }
        }
    }
}
