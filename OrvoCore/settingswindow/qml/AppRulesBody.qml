import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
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
    // The guard switches, one per guard of the rule (AppRulesBridge.guardRows): {key, text, kind
    // ("traffic" or "media"), thresholdKey}; a traffic guard's threshold shows while it is on.
    property var guardRows: []
    property Component addControl
    property var shortcutRecorder: null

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
            // Narrower in a small window, so that the editor keeps room for its rows.
            Layout.preferredWidth: Math.max(140, Math.min(200, root.width * 0.3))
            Layout.minimumWidth: 140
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
                    text: Theme.tr("Configured Apps")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.captionSize + 1
                    font.weight: Font.Medium
                    color: Theme.secondaryText
                }
                Loader {
                    objectName: "rulesAddControl"
                    sourceComponent: root.addControl
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.separator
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
                        color: ruleRow.isSelected ? Theme.withOpacity(Theme.selection, 0.22)
                                                  : ruleRow.hovered ? Theme.separator : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 12
                        OrvoStyle.AppIconView {
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 24
                            source: ruleRow.iconSource
                        }
                        Text {
                            objectName: "ruleName"
                            Layout.fillWidth: true
                            text: Theme.oneLine(ruleRow.displayName)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: Theme.bodySize
                            color: Theme.text
                        }
                    }
                }
                Text {
                    objectName: "noRulesText"
                    visible: ruleList.count === 0
                    x: 8
                    y: 6
                    text: Theme.tr("No rules configured")
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondaryText
                }
            }
        }
        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 1
            color: Theme.separator
        }

        // The selected rule, or the placeholder.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 240

            Text {
                objectName: "selectRulePlaceholder"
                visible: !root.hasRule
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 40)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Theme.tr("Select an app to configure rules")
                textFormat: Text.PlainText
                font.pixelSize: Theme.headlineSize
                color: Theme.secondaryText
            }

            Flickable {
                id: editor
                objectName: "ruleEditor"
                visible: root.hasRule
                anchors.fill: parent
                contentWidth: width
                contentHeight: form.implicitHeight + 2 * Theme.pagePadding
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: OverflowScrollBar {}

                ColumnLayout {
                    id: form
                    x: Theme.pagePadding
                    y: Theme.pagePadding
                    width: editor.width - 2 * Theme.pagePadding
                    spacing: 18

                    // Who the rule is for, the capability menu and the remove button.
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        OrvoStyle.AppIconView {
                            Layout.preferredWidth: 48
                            Layout.preferredHeight: 48
                            source: root.hasRule ? root.rule.iconSource : ""
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "ruleTitle"
                                Layout.fillWidth: true
                                text: Theme.oneLine(root.value("name"))
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: Theme.title3Size
                                color: Theme.text
                            }
                            Text {
                                Layout.fillWidth: true
                                text: Theme.oneLine(root.value("bundleIdentifier"))
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                font.pixelSize: Theme.captionSize
                                color: Theme.secondaryText
                            }
                            Text {
                                objectName: "ruleProcessOnly"
                                visible: root.value("processOnly") === true
                                Layout.fillWidth: true
                                text: Theme.tr("Only while this process runs, on this device")
                                textFormat: Text.PlainText
                                wrapMode: Text.WordWrap
                                font.pixelSize: Theme.captionSize
                                color: Theme.secondaryText
                            }
                        }
                        ToolButton {
                            id: capabilityButton
                            objectName: "addCapabilityButton"
                            // Only its symbol where the name and the text would not both fit.
                            readonly property bool compact: form.width < 420
                            flat: true
                            enabled: capabilityRepeater.offered > 0
                            Accessible.name: Theme.tr("Add Capability")
                            ToolTip.visible: compact && hovered
                            ToolTip.delay: 500
                            ToolTip.text: Theme.tr("Add Capability")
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
                                    color: capabilityButton.enabled ? Theme.selection : Theme.tertiaryText
                                }
                                Text {
                                    visible: !capabilityButton.compact
                                    text: Theme.tr("Add Capability")
                                    textFormat: Text.PlainText
                                    font.pixelSize: Theme.bodySize
                                    color: capabilityButton.enabled ? Theme.selection : Theme.tertiaryText
                                }
                            }
                        }
                        Menu {
                            id: capabilityMenu
                            objectName: "capabilityMenu"
                            parent: root
                            // Kept inside the window: moved up when there is no room below.
                            margins: 8
                            Component.onCompleted: Theme.applyPalette(palette)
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
                                    text: Theme.tr(modelData.text)
                                    font.pixelSize: Theme.bodySize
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
                            Accessible.name: Theme.tr("Remove Rule")
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            ToolTip.text: Theme.tr("Remove Rule")
                            contentItem: OrvoStyle.Symbol {
                                name: "trash"
                                pointSize: Theme.bodySize
                                color: Theme.destructive
                            }
                            onClicked: root.removeRule(root.value("bundleIdentifier"))
                        }
                    }

                    SettingsSection {
                        Layout.fillWidth: true
                        header: Theme.tr("Auto-Quit")
                        SettingRow {
                            label: Theme.tr("Customize Idle Timeout")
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
                            onMoved: s => root.edited("customTimeout", s)
                        }
                        SettingRow {
                            label: Theme.tr("Force Quit on Failure")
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
                            text: Theme.tr("Use force quit with caution. It may result in unsaved data loss.")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: Theme.captionSize
                            color: Theme.caution
                        }
                    }

                    SettingsSection {
                        objectName: "networkSection"
                        visible: root.has("network")
                        Layout.fillWidth: true
                        footer: Theme.tr("Prevents auto-quit when downloading or uploading. Download Protection counts data received over the network and data written to disk, Upload Protection data sent over the network and data read from disk; either one above the Traffic Threshold keeps the app open.")
                        headerItem: CapabilityHeader {
                            title: Theme.tr("Network Protection")
                            capability: "network"
                        }
                        Repeater {
                            model: root.guardRows.filter(row => row.kind === "traffic")
                            delegate: ColumnLayout {
                                id: trafficRow
                                required property var modelData
                                Layout.fillWidth: true
                                spacing: 0
                                SettingRow {
                                    label: Theme.tr(trafficRow.modelData.text)
                                    SettingSwitch {
                                        objectName: trafficRow.modelData.key + "Switch"
                                        value: root.value(trafficRow.modelData.key) === true
                                        onToggledTo: on => root.edited(trafficRow.modelData.key, on)
                                    }
                                }
                                SettingRow {
                                    visible: root.value(trafficRow.modelData.key) === true
                                    label: Theme.tr("Traffic Threshold")
                                    OptionMenu {
                                        objectName: trafficRow.modelData.thresholdKey + "Menu"
                                        options: root.thresholdOptions
                                        value: root.value(trafficRow.modelData.thresholdKey)
                                        onChosen: v => root.edited(trafficRow.modelData.thresholdKey, v)
                                    }
                                }
                            }
                        }
                    }

                    SettingsSection {
                        objectName: "mediaSection"
                        visible: root.has("media")
                        Layout.fillWidth: true
                        footer: Theme.tr("Prevents auto-quit when playing media or using mic/camera.")
                        headerItem: CapabilityHeader {
                            title: Theme.tr("Media Protection")
                            capability: "media"
                        }
                        Repeater {
                            model: root.guardRows.filter(row => row.kind === "media")
                            delegate: SettingRow {
                                id: guardRow
                                required property var modelData
                                label: Theme.tr(modelData.text)
                                SettingSwitch {
                                    objectName: guardRow.modelData.key + "Switch"
                                    value: root.value(guardRow.modelData.key) === true
                                    onToggledTo: on => root.edited(guardRow.modelData.key, on)
                                }
                            }
                        }
                    }

                    SettingsSection {
                        objectName: "windowRulesSection"
                        visible: root.has("windowRules")
                        Layout.fillWidth: true
                        footer: Theme.tr("Automatically closes windows that match the strategy.")
                        headerItem: CapabilityHeader {
                            title: Theme.tr("Window Auto-Close")
                            capability: "windowRules"
                        }
                        SettingRow {
                            label: Theme.tr("Strategy")
                            OptionMenu {
                                objectName: "strategyMenu"
                                options: (root.hasRule ? root.rule.strategies : []).map(s => ({ value: s, text: root.strategyTexts[s] }))
                                value: root.value("windowRuleStrategy")
                                onChosen: v => root.edited("windowRuleStrategy", v)
                            }
                        }
                        Text {
                            objectName: "strategyMismatch"
                            visible: root.hasRule && root.value("windowRuleStrategy") !== "none"
                                     && root.rule.strategies.indexOf(root.value("windowRuleStrategy")) < 0
                            Layout.fillWidth: true
                            text: Theme.tr("This app only supports its dedicated window rule type.")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: Theme.captionSize
                            color: Theme.caution
                        }
                        TimeoutSlider {
                            objectName: "windowTimeoutSlider"
                            title: "Timeout"
                            seconds: typeof root.value("windowRuleTimeout") === "number" ? root.value("windowRuleTimeout") : 900
                            onMoved: s => root.edited("windowRuleTimeout", s)
                        }
                        // A file manager's kept folders, and what closing its windows needs here.
                        ColumnLayout {
                            id: folderList
                            objectName: "folderList"
                            visible: root.value("windowRuleStrategy") === "closeNonWhitelisted"
                            Layout.fillWidth: true
                            Layout.bottomMargin: 6
                            spacing: 4
                            readonly property var access: root.hasRule && root.rule.access ? root.rule.access : ({ windowManager: true, folders: true })
                            Rectangle {
                                objectName: "fileManagerAccessCard"
                                visible: !folderList.access.windowManager || !folderList.access.folders
                                Layout.fillWidth: true
                                Layout.bottomMargin: 4
                                implicitHeight: accessColumn.implicitHeight + 20
                                radius: 8
                                color: Theme.withOpacity(Theme.caution, 0.10)
                                border.width: 1
                                border.color: Theme.withOpacity(Theme.caution, 0.35)
                                ColumnLayout {
                                    id: accessColumn
                                    x: 10
                                    y: 10
                                    width: parent.width - 20
                                    spacing: 6
                                    Text {
                                        Layout.fillWidth: true
                                        text: Theme.tr("Permission Required")
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        font.pixelSize: Theme.bodySize
                                        font.weight: Font.DemiBold
                                        color: Theme.text
                                    }
                                    Text {
                                        objectName: "windowManagerMissing"
                                        visible: !folderList.access.windowManager
                                        Layout.fillWidth: true
                                        text: Theme.tr("Closing windows needs a window manager that follows the EWMH standard. None was found on this desktop.")
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font.pixelSize: Theme.captionSize
                                        color: Theme.secondaryText
                                    }
                                    Text {
                                        objectName: "foldersUnknown"
                                        visible: !folderList.access.folders
                                        Layout.fillWidth: true
                                        text: Theme.tr("The file manager does not tell which folder its windows show. Only windows titled with a folder path are checked; the others are never closed.")
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font.pixelSize: Theme.captionSize
                                        color: Theme.secondaryText
                                    }
                                    Button {
                                        objectName: "checkAccessButton"
                                        text: Theme.tr("Check Again")
                                        font.pixelSize: Theme.captionSize
                                        onClicked: root.checkAccess()
                                    }
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: Theme.tr("Protected Paths (Whitelist)")
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: Theme.captionSize
                                color: Theme.secondaryText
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
                                    color: Theme.withOpacity(Theme.separator, 0.5)
                                    RowLayout {
                                        anchors.fill: parent
                                        anchors.leftMargin: 6
                                        anchors.rightMargin: 2
                                        spacing: 6
                                        OrvoStyle.Symbol {
                                            name: "folder"
                                            color: Theme.secondaryText
                                        }
                                        Text {
                                            id: folderPathText
                                            objectName: "folderPath"
                                            Layout.fillWidth: true
                                            text: Theme.oneLine(folderRow.modelData)
                                            textFormat: Text.PlainText
                                            elide: Text.ElideMiddle
                                            font.pixelSize: Theme.bodySize
                                            color: Theme.text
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
                                            Accessible.name: Theme.tr("Remove")
                                            contentItem: OrvoStyle.Symbol {
                                                name: "minus.circle.fill"
                                                color: Theme.destructive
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
                                        color: Theme.selection
                                    }
                                    Text {
                                        text: Theme.tr("Add Path")
                                        textFormat: Text.PlainText
                                        font.pixelSize: Theme.captionSize
                                        color: Theme.selection
                                    }
                                }
                            }
                        }
                    }

                    SettingsSection {
                        objectName: "automationSection"
                        visible: root.has("automation")
                        Layout.fillWidth: true
                        footer: Theme.tr("Automation Footer Description")
                        headerItem: CapabilityHeader {
                            title: Theme.tr("Instant Task Mode")
                            capability: "automation"
                        }
                        SettingRow {
                            label: Theme.tr("Enable Instant Task Mode")
                            SettingSwitch {
                                objectName: "instantSwitch"
                                value: root.value("isInstant") === true
                                onToggledTo: on => root.edited("isInstant", on)
                            }
                        }
                        SettingRow {
                            visible: root.value("isInstant") === true
                            label: Theme.tr("Deactivation Timeout")
                            TextField {
                                id: instantField
                                objectName: "instantTimeoutField"
                                Layout.preferredWidth: 80
                                horizontalAlignment: TextInput.AlignRight
                                placeholderText: "15"
                                font.pixelSize: Theme.bodySize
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
                                text: Theme.tr("Seconds")
                                textFormat: Text.PlainText
                                font.pixelSize: Theme.bodySize
                                color: Theme.text
                            }
                        }
                        SettingRow {
                            visible: root.value("isInstant") === true
                            label: Theme.tr("Function Activation")
                            SettingSwitch {
                                objectName: "proxyTriggerSwitch"
                                value: root.value("enableProxyTrigger") === true
                                onToggledTo: on => root.edited("enableProxyTrigger", on)
                            }
                        }
                        SettingRow {
                            visible: root.value("isInstant") === true && root.value("enableProxyTrigger") === true
                            label: Theme.tr("Target Shortcut")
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
                                    color: Theme.text
                                }
                                Text {
                                    text: Theme.tr("Test Simulation Now")
                                    textFormat: Text.PlainText
                                    font.pixelSize: Theme.bodySize
                                    color: Theme.text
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
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
            color: Theme.secondaryText
        }
        Text {
            objectName: "remove_" + capabilityHeader.capability
            text: Theme.tr("Remove")
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: Theme.selection
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                cursorShape: Qt.PointingHandCursor
                onClicked: root.removeCapability(capabilityHeader.capability)
            }
        }
    }
}
