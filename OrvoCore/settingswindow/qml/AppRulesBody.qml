import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import "qrc:/Orvo/Switcher/qml"
import Orvo.Style as OrvoStyle
import Orvo.Style

// The App Rules tab drawn from plain values: on the left the rules (`rules`, a list model with the
// roles of ApplicationListModel) under the owner's add control; on the right the editor of the
// selected rule (`rule`: its values by field key, plus bundleIdentifier, name, iconSource,
// strategies, has.<capability>, canTestShortcut and access; empty for none), or a placeholder. The
// proxy shortcut is recorded through `shortcutRecorder` (a ShortcutRecorderBridge). Every edit
// leaves through a signal; the body shows whatever the owner's values say next.
Item {
    id: root

    property var rules: null
    property string selected
    property var rule: ({})
    property var thresholdOptions: []
    property Component addControl
    property var shortcutRecorder: null
    property bool dark: false
    property var tr: function (key) { return key }

    signal selectRequested(string bundleIdentifier)
    signal edited(string key, var value)
    signal removeRule(string bundleIdentifier)
    signal addCapability(string capability)
    signal removeCapability(string capability)
    signal addFolder()
    signal removeFolder(string path)
    signal checkAccess()
    signal testShortcut()

    readonly property bool hasRule: root.rule !== undefined && root.rule !== null && root.rule.bundleIdentifier !== undefined
    function value(key) { return root.hasRule ? root.rule[key] : undefined }
    function has(capability) { return root.hasRule && root.rule.has[capability] === true }

    readonly property var capabilityItems: [
        { capability: "network", text: "Add Network Protection" },
        { capability: "media", text: "Add Media Protection" },
        { capability: "windowRules", text: "Add Window Auto-Close" },
        { capability: "automation", text: "Add Automation" }
    ]
    readonly property var strategyTexts: ({ none: "None", closeIncognito: "Close Incognito Windows", closeNonWhitelisted: "Smart Path Clean", closeIdle: "Close Idle Windows" })

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // The rules.
        ColumnLayout {
            Layout.fillHeight: true
            Layout.fillWidth: false
            Layout.preferredWidth: 200
            Layout.minimumWidth: 180
            Layout.maximumWidth: 300
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 8
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                Text {
                    Layout.fillWidth: true
                    text: root.tr("Configured Apps")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Style.captionSize + 1
                    font.weight: Font.Medium
                    color: Style.secondaryText(root.dark)
                }
                Loader {
                    objectName: "rulesAddControl"
                    sourceComponent: root.addControl
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Style.separator(root.dark)
            }
            ListView {
                id: ruleList
                objectName: "ruleList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 6
                clip: true
                spacing: 2
                model: root.rules
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: OverflowScrollBar {}
                delegate: ItemDelegate {
                    id: ruleRow
                    required property string bundleIdentifier
                    required property string displayName
                    required property string iconSource
                    readonly property bool isSelected: bundleIdentifier === root.selected
                    width: ListView.view.width
                    height: 36
                    onClicked: root.selectRequested(bundleIdentifier)
                    background: Rectangle {
                        radius: 6
                        color: ruleRow.isSelected ? Qt.alpha(Style.selection(root.dark), 0.22)
                                                  : ruleRow.hovered ? Style.separator(root.dark) : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 12
                        OrvoStyle.AppIconView {
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 24
                            source: ruleRow.iconSource
                            dark: root.dark
                        }
                        Text {
                            objectName: "ruleName"
                            Layout.fillWidth: true
                            text: Style.oneLine(ruleRow.displayName)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: Style.fontSize
                            color: Style.text(root.dark)
                        }
                    }
                }
                Text {
                    objectName: "noRulesText"
                    visible: ruleList.count === 0
                    x: 8
                    y: 6
                    text: root.tr("No rules configured")
                    textFormat: Text.PlainText
                    font.pixelSize: Style.captionSize
                    color: Style.secondaryText(root.dark)
                }
            }
        }
        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 1
            color: Style.separator(root.dark)
        }

        // The selected rule, or the placeholder.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 250

            Text {
                objectName: "selectRulePlaceholder"
                visible: !root.hasRule
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 40)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.tr("Select an app to configure rules")
                textFormat: Text.PlainText
                font.pixelSize: 17
                color: Style.secondaryText(root.dark)
            }

            Flickable {
                id: editor
                objectName: "ruleEditor"
                visible: root.hasRule
                anchors.fill: parent
                contentWidth: width
                contentHeight: form.implicitHeight + 2 * Style.pagePadding
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: OverflowScrollBar {}

                ColumnLayout {
                    id: form
                    x: Style.pagePadding
                    y: Style.pagePadding
                    width: editor.width - 2 * Style.pagePadding
                    spacing: 18

                    // Who the rule is for, the capability menu and the remove button.
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        OrvoStyle.AppIconView {
                            Layout.preferredWidth: 48
                            Layout.preferredHeight: 48
                            source: root.hasRule ? root.rule.iconSource : ""
                            dark: root.dark
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "ruleTitle"
                                Layout.fillWidth: true
                                text: Style.oneLine(root.value("name"))
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 20
                                color: Style.text(root.dark)
                            }
                            Text {
                                Layout.fillWidth: true
                                text: Style.oneLine(root.value("bundleIdentifier"))
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                font.pixelSize: Style.captionSize
                                color: Style.secondaryText(root.dark)
                            }
                        }
                        ToolButton {
                            id: capabilityButton
                            objectName: "addCapabilityButton"
                            flat: true
                            enabled: capabilityRepeater.offered > 0
                            onClicked: {
                                // The menu hangs from the body, outside the scrolling form.
                                const at = capabilityButton.mapToItem(root, 0, capabilityButton.height)
                                capabilityMenu.x = at.x
                                capabilityMenu.y = at.y
                                capabilityMenu.open()
                            }
                            contentItem: RowLayout {
                                spacing: 4
                                OrvoStyle.Symbol {
                                    name: "plus"
                                    color: capabilityButton.enabled ? Style.selection(root.dark) : Style.tertiaryText(root.dark)
                                }
                                Text {
                                    text: root.tr("Add Capability")
                                    textFormat: Text.PlainText
                                    font.pixelSize: Style.fontSize
                                    color: capabilityButton.enabled ? Style.selection(root.dark) : Style.tertiaryText(root.dark)
                                }
                            }
                        }
                        Menu {
                            id: capabilityMenu
                            objectName: "capabilityMenu"
                            parent: root
                            // Kept inside the window: moved up when there is no room below.
                            margins: 8
                            Component.onCompleted: Style.applyPalette(palette, root.dark)
                            Repeater {
                                id: capabilityRepeater
                                readonly property int offered: {
                                    let n = 0
                                    for (const item of root.capabilityItems)
                                        if (!root.has(item.capability))
                                            ++n
                                    return n
                                }
                                model: root.capabilityItems.filter(item => !root.has(item.capability))
                                delegate: MenuItem {
                                    required property var modelData
                                    objectName: "add_" + modelData.capability
                                    text: root.tr(modelData.text)
                                    font.pixelSize: Style.fontSize
                                    // The menu closes first: the edit rebuilds this list, and an
                                    // item destroyed inside its own trigger leaves the menu open.
                                    onTriggered: {
                                        const capability = modelData.capability
                                        capabilityMenu.close()
                                        Qt.callLater(() => root.addCapability(capability))
                                    }
                                }
                            }
                        }
                        ToolButton {
                            objectName: "removeRuleButton"
                            flat: true
                            Accessible.name: root.tr("Remove Rule")
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            ToolTip.text: root.tr("Remove Rule")
                            contentItem: OrvoStyle.Symbol {
                                name: "trash"
                                pointSize: 13
                                color: Style.destructive(root.dark)
                            }
                            onClicked: root.removeRule(root.value("bundleIdentifier"))
                        }
                    }

                    SettingsSection {
                        Layout.fillWidth: true
                        dark: root.dark
                        header: root.tr("Auto-Quit")
                        SettingRow {
                            label: root.tr("Customize Idle Timeout")
                            dark: root.dark
                            SettingSwitch {
                                objectName: "customTimeoutSwitch"
                                value: root.value("customTimeoutEnabled") === true
                                onToggledTo: on => root.edited("customTimeoutEnabled", on)
                            }
                        }
                        TimeoutSlider {
                            objectName: "customTimeoutSlider"
                            visible: root.value("customTimeoutEnabled") === true
                            title: "Timeout"
                            seconds: typeof root.value("customTimeout") === "number" ? root.value("customTimeout") : 900
                            dark: root.dark
                            tr: root.tr
                            onMoved: s => root.edited("customTimeout", s)
                        }
                        SettingRow {
                            label: root.tr("Force Quit on Failure")
                            dark: root.dark
                            SettingSwitch {
                                objectName: "forceQuitSwitch"
                                value: root.value("enableForceQuit") === true
                                onToggledTo: on => root.edited("enableForceQuit", on)
                            }
                        }
                        Text {
                            objectName: "forceQuitCaution"
                            visible: root.value("enableForceQuit") === true
                            Layout.fillWidth: true
                            Layout.bottomMargin: 6
                            text: root.tr("Use force quit with caution. It may result in unsaved data loss.")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: Style.captionSize
                            color: Style.caution(root.dark)
                        }
                    }

                    SettingsSection {
                        objectName: "networkSection"
                        visible: root.has("network")
                        Layout.fillWidth: true
                        dark: root.dark
                        footer: root.tr("Prevents auto-quit when downloading or uploading.")
                        headerItem: CapabilityHeader {
                            title: root.tr("Network Protection")
                            capability: "network"
                        }
                        SettingRow {
                            label: root.tr("Download Protection")
                            dark: root.dark
                            SettingSwitch {
                                objectName: "downloadGuardSwitch"
                                value: root.value("enableDownloadGuard") === true
                                onToggledTo: on => root.edited("enableDownloadGuard", on)
                            }
                        }
                        SettingRow {
                            visible: root.value("enableDownloadGuard") === true
                            label: root.tr("Traffic Threshold")
                            dark: root.dark
                            OptionMenu {
                                objectName: "downloadThresholdMenu"
                                options: root.thresholdOptions
                                value: root.value("downloadThreshold")
                                tr: root.tr
                                onChosen: v => root.edited("downloadThreshold", v)
                            }
                        }
                        SettingRow {
                            label: root.tr("Upload Protection")
                            dark: root.dark
                            SettingSwitch {
                                objectName: "uploadGuardSwitch"
                                value: root.value("enableUploadGuard") === true
                                onToggledTo: on => root.edited("enableUploadGuard", on)
                            }
                        }
                        SettingRow {
                            visible: root.value("enableUploadGuard") === true
                            label: root.tr("Traffic Threshold")
                            dark: root.dark
                            OptionMenu {
                                objectName: "uploadThresholdMenu"
                                options: root.thresholdOptions
                                value: root.value("uploadThreshold")
                                tr: root.tr
                                onChosen: v => root.edited("uploadThreshold", v)
                            }
                        }
                    }

                    SettingsSection {
                        objectName: "mediaSection"
                        visible: root.has("media")
                        Layout.fillWidth: true
                        dark: root.dark
                        footer: root.tr("Prevents auto-quit when playing media or using mic/camera.")
                        headerItem: CapabilityHeader {
                            title: root.tr("Media Protection")
                            capability: "media"
                        }
                        Repeater {
                            model: [
                                { key: "enableAudioGuard", text: "Audio Protection" },
                                { key: "enableVideoGuard", text: "Video Protection" },
                                { key: "enableMicrophoneGuard", text: "Microphone Protection" },
                                { key: "enableCameraGuard", text: "Camera Protection" }
                            ]
                            delegate: SettingRow {
                                required property var modelData
                                label: root.tr(modelData.text)
                                dark: root.dark
                                SettingSwitch {
                                    objectName: modelData.key + "Switch"
                                    value: root.value(modelData.key) === true
                                    onToggledTo: on => root.edited(modelData.key, on)
                                }
                            }
                        }
                    }

                    SettingsSection {
                        objectName: "windowRulesSection"
                        visible: root.has("windowRules")
                        Layout.fillWidth: true
                        dark: root.dark
                        footer: root.tr("Automatically closes windows that match the strategy.")
                        headerItem: CapabilityHeader {
                            title: root.tr("Window Auto-Close")
                            capability: "windowRules"
                        }
                        SettingRow {
                            label: root.tr("Strategy")
                            dark: root.dark
                            OptionMenu {
                                objectName: "strategyMenu"
                                options: (root.hasRule ? root.rule.strategies : []).map(s => ({ value: s, text: root.strategyTexts[s] }))
                                value: root.value("windowRuleStrategy")
                                tr: root.tr
                                onChosen: v => root.edited("windowRuleStrategy", v)
                            }
                        }
                        Text {
                            objectName: "strategyMismatch"
                            visible: root.hasRule && root.value("windowRuleStrategy") !== "none"
                                     && root.rule.strategies.indexOf(root.value("windowRuleStrategy")) < 0
                            Layout.fillWidth: true
                            text: root.tr("This app only supports its dedicated window rule type.")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: Style.captionSize
                            color: Style.caution(root.dark)
                        }
                        TimeoutSlider {
                            objectName: "windowTimeoutSlider"
                            title: "Timeout"
                            seconds: typeof root.value("windowRuleTimeout") === "number" ? root.value("windowRuleTimeout") : 900
                            dark: root.dark
                            tr: root.tr
                            onMoved: s => root.edited("windowRuleTimeout", s)
                        }
                        // A file manager's kept folders, and what closing its windows needs here.
                        ColumnLayout {
                            objectName: "folderList"
                            visible: root.value("windowRuleStrategy") === "closeNonWhitelisted"
                            Layout.fillWidth: true
                            Layout.bottomMargin: 6
                            spacing: 4
                            readonly property var access: root.hasRule && root.rule.access ? root.rule.access : ({ windowManager: true, folders: true })
                            Rectangle {
                                objectName: "fileManagerAccessCard"
                                visible: !parent.access.windowManager || !parent.access.folders
                                Layout.fillWidth: true
                                Layout.bottomMargin: 4
                                implicitHeight: accessColumn.implicitHeight + 20
                                radius: 8
                                color: Qt.alpha(Style.caution(root.dark), 0.10)
                                border.width: 1
                                border.color: Qt.alpha(Style.caution(root.dark), 0.35)
                                ColumnLayout {
                                    id: accessColumn
                                    x: 10
                                    y: 10
                                    width: parent.width - 20
                                    spacing: 6
                                    Text {
                                        Layout.fillWidth: true
                                        text: root.tr("Permission Required")
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        font.pixelSize: Style.fontSize
                                        font.weight: Font.DemiBold
                                        color: Style.text(root.dark)
                                    }
                                    Text {
                                        objectName: "windowManagerMissing"
                                        visible: !accessColumn.parent.parent.access.windowManager
                                        Layout.fillWidth: true
                                        text: root.tr("Closing windows needs a window manager that follows the EWMH standard. None was found on this desktop.")
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font.pixelSize: Style.captionSize
                                        color: Style.secondaryText(root.dark)
                                    }
                                    Text {
                                        objectName: "foldersUnknown"
                                        visible: !accessColumn.parent.parent.access.folders
                                        Layout.fillWidth: true
                                        text: root.tr("The file manager does not tell which folder its windows show. Only windows titled with a folder path are checked; the others are never closed.")
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font.pixelSize: Style.captionSize
                                        color: Style.secondaryText(root.dark)
                                    }
                                    Button {
                                        objectName: "checkAccessButton"
                                        text: root.tr("Check Again")
                                        font.pixelSize: Style.captionSize
                                        onClicked: root.checkAccess()
                                    }
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: root.tr("Protected Paths (Whitelist)")
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: Style.captionSize
                                color: Style.secondaryText(root.dark)
                            }
                            Repeater {
                                model: root.hasRule && root.rule.windowRuleTargets ? root.rule.windowRuleTargets : []
                                delegate: Rectangle {
                                    id: folderRow
                                    required property string modelData
                                    objectName: "folderRow"
                                    Layout.fillWidth: true
                                    implicitHeight: 28
                                    radius: 4
                                    color: Qt.alpha(Style.separator(root.dark), 0.5)
                                    RowLayout {
                                        anchors.fill: parent
                                        anchors.leftMargin: 6
                                        anchors.rightMargin: 2
                                        spacing: 6
                                        OrvoStyle.Symbol {
                                            name: "folder"
                                            color: Style.secondaryText(root.dark)
                                        }
                                        Text {
                                            id: folderPathText
                                            objectName: "folderPath"
                                            Layout.fillWidth: true
                                            text: Style.oneLine(folderRow.modelData)
                                            textFormat: Text.PlainText
                                            elide: Text.ElideMiddle
                                            font.pixelSize: Style.fontSize
                                            color: Style.text(root.dark)
                                            HoverHandler { id: folderHover }
                                            // A folder's name may hold anything; the tip shows it as it stands.
                                            OrvoStyle.PlainToolTip {
                                                visible: folderHover.hovered && folderPathText.truncated
                                                text: folderRow.modelData
                                            }
                                        }
                                        ToolButton {
                                            objectName: "removeFolderButton"
                                            flat: true
                                            Accessible.name: root.tr("Remove")
                                            contentItem: OrvoStyle.Symbol {
                                                name: "minus.circle.fill"
                                                color: Style.destructive(root.dark)
                                            }
                                            onClicked: root.removeFolder(folderRow.modelData)
                                        }
                                    }
                                }
                            }
                            ToolButton {
                                id: addFolderButton
                                objectName: "addFolderButton"
                                flat: true
                                onClicked: root.addFolder()
                                contentItem: RowLayout {
                                    spacing: 4
                                    OrvoStyle.Symbol {
                                        name: "plus"
                                        color: Style.selection(root.dark)
                                    }
                                    Text {
                                        text: root.tr("Add Path")
                                        textFormat: Text.PlainText
                                        font.pixelSize: Style.captionSize
                                        color: Style.selection(root.dark)
                                    }
                                }
                            }
                        }
                    }

                    SettingsSection {
                        objectName: "automationSection"
                        visible: root.has("automation")
                        Layout.fillWidth: true
                        dark: root.dark
                        footer: root.tr("Automation Footer Description")
                        headerItem: CapabilityHeader {
                            title: root.tr("Instant Task Mode")
                            capability: "automation"
                        }
                        SettingRow {
                            label: root.tr("Enable Instant Task Mode")
                            dark: root.dark
                            SettingSwitch {
                                objectName: "instantSwitch"
                                value: root.value("isInstant") === true
                                onToggledTo: on => root.edited("isInstant", on)
                            }
                        }
                        SettingRow {
                            visible: root.value("isInstant") === true
                            label: root.tr("Deactivation Timeout")
                            dark: root.dark
                            TextField {
                                id: instantField
                                objectName: "instantTimeoutField"
                                Layout.preferredWidth: 80
                                horizontalAlignment: TextInput.AlignRight
                                placeholderText: "15"
                                font.pixelSize: Style.fontSize
                                readonly property var stored: root.value("instantTimeout")
                                text: typeof stored === "number" ? Number(stored).toLocaleString(Qt.locale(), "f", stored % 1 === 0 ? 0 : 1) : ""
                                onEditingFinished: {
                                    const typed = text.trim()
                                    let seconds = null
                                    if (typed.length > 0) {
                                        try { seconds = Number.fromLocaleString(Qt.locale(), typed) } catch (e) { seconds = NaN }
                                    }
                                    root.edited("instantTimeout", seconds)
                                    // Refused or clamped: the field shows what is stored.
                                    text = Qt.binding(() => typeof instantField.stored === "number"
                                                      ? Number(instantField.stored).toLocaleString(Qt.locale(), "f", instantField.stored % 1 === 0 ? 0 : 1) : "")
                                }
                            }
                            Text {
                                text: root.tr("Seconds")
                                textFormat: Text.PlainText
                                font.pixelSize: Style.fontSize
                                color: Style.text(root.dark)
                            }
                        }
                        SettingRow {
                            visible: root.value("isInstant") === true
                            label: root.tr("Function Activation")
                            dark: root.dark
                            SettingSwitch {
                                objectName: "proxyTriggerSwitch"
                                value: root.value("enableProxyTrigger") === true
                                onToggledTo: on => root.edited("enableProxyTrigger", on)
                            }
                        }
                        SettingRow {
                            visible: root.value("isInstant") === true && root.value("enableProxyTrigger") === true
                            label: root.tr("Target Shortcut")
                            dark: root.dark
                            // Loaded only while shown: a recording ends when its view goes.
                            Loader {
                                objectName: "shortcutRecorderLoader"
                                active: parent.visible && root.shortcutRecorder !== null
                                sourceComponent: KeyRecordingBinder {
                                    objectName: "shortcutRecorderView"
                                    bridge: root.shortcutRecorder
                                }
                            }
                        }
                        Button {
                            objectName: "testShortcutButton"
                            visible: root.value("isInstant") === true && root.value("enableProxyTrigger") === true
                                     && root.value("canTestShortcut") === true
                            Layout.fillWidth: true
                            Layout.topMargin: 4
                            Layout.bottomMargin: 6
                            onClicked: root.testShortcut()
                            contentItem: RowLayout {
                                spacing: 6
                                Item { Layout.fillWidth: true }
                                OrvoStyle.Symbol {
                                    name: "play.circle"
                                    color: Style.text(root.dark)
                                }
                                Text {
                                    text: root.tr("Test Simulation Now")
                                    textFormat: Text.PlainText
                                    font.pixelSize: Style.fontSize
                                    color: Style.text(root.dark)
                                }
                                Item { Layout.fillWidth: true }
                            }
                        }
                    }
                }
            }
        }
    }

    // The header of a capability section: its title and a "Remove" link that switches it off.
    component CapabilityHeader: RowLayout {
        property string title
        property string capability
        id: capabilityHeader
        Text {
            Layout.fillWidth: true
            text: capabilityHeader.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: Style.fontSize
            font.weight: Font.DemiBold
            color: Style.secondaryText(root.dark)
        }
        Text {
            objectName: "remove_" + capabilityHeader.capability
            text: root.tr("Remove")
            textFormat: Text.PlainText
            font.pixelSize: Style.captionSize
            color: Style.selection(root.dark)
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                cursorShape: Qt.PointingHandCursor
                onClicked: root.removeCapability(capabilityHeader.capability)
            }
        }
    }
}
