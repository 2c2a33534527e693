import QtQuick
import QtTest
import OrvoTest
import Orvo.Style

// The settings window's views: the live window over real bridges, and the value-rendered views
// over adapters. The last case leaves images of every view in the build folder.
Item {
    id: stage
    width: 900
    height: 520

    Component {
        id: liveView
        Loader {
            width: stage.width
            height: stage.height
            property bool dark: false
            Component.onCompleted: setSource("qrc:/Orvo/SettingsWindow/qml/SettingsWindowView.qml", {
                window: windowBridge, general: generalBridge, whitelist: whitelistBridge, blacklist: blacklistBridge,
                whitelistMenu: whitelistMenu, blacklistMenu: blacklistMenu, exclusionMenu: exclusionMenu,
                appRules: appRulesBridge, ruleMenu: ruleMenu, about: aboutBridge, activityHistory: historyBridge,
                privacy: privacyBridge, advanced: advancedBridge, backups: backupsBridge, scenes: scenesBridge,
                sceneWhitelistMenu: sceneWhitelistMenu, sceneBlacklistMenu: sceneBlacklistMenu, iconTuner: iconTunerBridge, dark: dark
            })
        }
    }

    // The symbols by name, in rows of ten, each with its name under it.
    Component {
        id: symbolSheet
        Rectangle {
            id: sheet
            property var names: []
            property bool dark: false
            width: 10 * 88
            height: Math.ceil(names.length / 10) * 80
            color: dark ? "#1e1e1e" : "#ffffff"
            Flow {
                anchors.fill: parent
                Repeater {
                    model: sheet.names
                    Column {
                        id: cell
                        required property string modelData
                        width: 88
                        height: 80
                        Symbol { anchors.horizontalCenter: parent.horizontalCenter; name: cell.modelData; size: 40; color: sheet.dark ? "#ffffff" : "#000000" }
                        Text { width: 88; text: cell.modelData; font.pixelSize: 8; elide: Text.ElideMiddle; horizontalAlignment: Text.AlignHCenter; color: sheet.dark ? "#cccccc" : "#333333" }
                    }
                }
            }
        }
    }

    FontMetrics { id: bodyMetrics; font.pixelSize: Theme.bodySize }

    TestCase {
        id: testCase
        name: "SettingsWindow"
        when: windowShown

        function init() {
            // A key a view hands over that its bridge lacks fails the test.
            failOnWarning(/its bridge does not declare/)
            settingsModel.reset()
            windowBridge.setValue("selectedTab", "general")
            windowBridge.setValue("sidebarVisible", true)
        }

        function openLive(dark) {
            const loader = createTemporaryObject(liveView, stage, { dark: dark === true })
            verify(loader)
            tryCompare(loader, "status", Loader.Ready)
            verify(Render.settle(loader.item))
            return loader.item
        }
        function openAdapter(tab, section, withSections, dark) {
            const component = Qt.createComponent("qrc:/Orvo/SettingsWindow/qml/OrvoSettingsPresentationAdapterView.qml")
            compare(component.status, Component.Ready, component.errorString())
            const view = createTemporaryObject(component, stage, {
                adapter: settingsModel.adapter(tab, withSections, dark === true), section: section, dark: dark === true,
                width: stage.width, height: stage.height
            })
            verify(view)
            verify(Render.settle(view))
            return view
        }
        function child(root, name) {
            const item = findChild(root, name)
            verify(item, name)
            return item
        }
        // Whether the named item is there and shown: a row that is not shown may not be built.
        function shown(root, name) {
            const item = findChild(root, name)
            return item !== null && item.visible
        }
        // A menu's items are not its children: they are looked up by index.
        function menuItem(menu, name) {
            for (let i = 0; i < menu.count; ++i)
                if (menu.itemAt(i).objectName === name)
                    return menu.itemAt(i)
            return null
        }
        // Scrolls a form so that the item is inside its view.
        // Scrolls the item into view, measured where it is laid out (a section just shown moves
        // what lies below it only when the window is next drawn).
        function reveal(form, item) {
            verify(Render.settle(form))
            const y = item.mapToItem(form.contentItem, 0, 0).y
            form.contentY = Math.max(0, Math.min(y - 40, form.contentHeight - form.height))
            verify(Render.settle(form))
        }
        function visibleTexts(root) {
            let texts = []
            const walk = item => {
                if (!item || !item.visible)
                    return
                if (item.text !== undefined && typeof item.text === "string" && item.text.length > 0 && item.font !== undefined)
                    texts.push(item.text)
                for (let i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
            }
            walk(root)
            return texts
        }

        function test_theShellListsTheBuiltTabsAndTogglesItsSidebar() {
            const view = openLive()
            child(view, "sidebarRow_general")
            child(view, "sidebarRow_whitelist")
            child(view, "sidebarRow_blacklist")
            child(view, "sidebarRow_appRules")
            child(view, "sidebarRow_about")
            child(view, "sidebarRow_privacy")
            child(view, "sidebarRow_activityHistory")
            child(view, "sidebarRow_scenes")
            // The advanced tab is listed only in advanced mode.
            compare(findChild(view, "sidebarRow_advanced"), null)
            settingsModel.setValue("advancedMode", true)
            tryVerify(() => findChild(view, "sidebarRow_advanced") !== null)
            compare(child(view, "detailTitle").text, "General")
            mouseClick(child(view, "sidebarRow_whitelist"))
            compare(windowBridge.values.selectedTab, "whitelist")
            tryVerify(() => findChild(view, "whitelistBody") !== null)
            compare(child(view, "detailTitle").text, "Whitelist")

            mouseClick(child(view, "sidebarToggle"))
            compare(child(view, "sidebar").visible, false)
            mouseClick(child(view, "sidebarToggle"))
            compare(child(view, "sidebar").visible, true)

            settingsModel.switchTab("blacklist")
            tryVerify(() => findChild(view, "blacklistBody") !== null)
            windowBridge.setValue("selectedTab", "")
            tryVerify(() => findChild(view, "placeholderText") !== null)
            compare(child(view, "placeholderText").text, "Select an option")
        }

        // The shell takes the style's colours in every colour group, and the controls under it with
        // it, light and dark alike, and again when the window turns the other way.
        function test_theShellAndItsControlsTakeTheStylesPaletteInEveryGroup() {
            const loader = createTemporaryObject(liveView, stage, { dark: false })
            tryCompare(loader, "status", Loader.Ready)
            const shell = child(loader.item, "settingsShell")
            const control = child(loader.item, "sidebarToggle")
            for (const dark of [false, true, false]) {
                loader.item.dark = dark
                verify(Render.settle(loader.item))
                for (const item of [shell, control]) {
                    for (const group of ["active", "inactive", "disabled"]) {
                        const colours = item.palette[group]
                        const where = item.objectName + " " + group + (dark ? " dark" : " light")
                        verify(Qt.colorEqual(colours.window, Theme.background), where)
                        verify(Qt.colorEqual(colours.base, Theme.sectionBackground), where)
                        verify(Qt.colorEqual(colours.text, Theme.text), where)
                        verify(Qt.colorEqual(colours.highlight, Theme.selection), where)
                        verify(Qt.colorEqual(colours.placeholderText, Theme.tertiaryText), where)
                    }
                }
            }
        }

        // What menus and the sidebar are sized by: the widest text as the font measures it, asked
        // again from what was measured; a name in Han, kana or Hangul counts a line's height a
        // character, unmeasured, except in an interface written in those scripts.
        function test_widestTextMeasuresAsTheFontDoes() {
            const font = bodyMetrics.font
            compare(Theme.widestText(font, []), 0)
            // Digits and signs belong to no script: they are measured, not counted as wide.
            fuzzyCompare(Theme.widestText(font, ["80%"]), bodyMetrics.advanceWidth("80%"), 0.01)
            const texts = ["Deutsch", "Follow System", "Balanced (85%)"]
            const widest = Math.max(...texts.map(t => bodyMetrics.advanceWidth(t)))
            fuzzyCompare(Theme.widestText(font, texts), widest, 0.01)
            fuzzyCompare(Theme.widestText(font, texts.slice().reverse()), widest, 0.01)
            fuzzyCompare(Theme.widestText(font, ["日本語", "한국어"]), 3 * bodyMetrics.height, 0.01)
            verify(Theme.widestText(font, ["日本語"]) >= bodyMetrics.advanceWidth("日本語"))
            // A mixed name is measured.
            fuzzyCompare(Theme.widestText(font, ["Qt 日本"]), bodyMetrics.advanceWidth("Qt 日本"), 0.01)
            settingsModel.setLanguage("ja")
            fuzzyCompare(Theme.widestText(font, ["日本語"]), bodyMetrics.advanceWidth("日本語"), 0.01)
            settingsModel.setLanguage("en")
            fuzzyCompare(Theme.widestText(font, ["日本語"]), 3 * bodyMetrics.height, 0.01)
        }

        function test_generalFollowsTheLiveSettingsAndWritesBack() {
            const view = openLive()
            const body = child(view, "generalBody")
            compare(child(body, "autoQuitSwitch").checked, true)
            const timeouts = child(body, "idleTimeoutMenu")
            compare(timeouts.displayText, "15 Minutes")
            compare(timeouts.count, 7)
            settingsModel.setValue("quitTimeout", 1800)
            compare(timeouts.displayText, "30 Minutes")
            // A timeout the list lacks (set by the settings file, a command, sync or a scene) is
            // shown as an entry of its own, in its place by length, until another is picked.
            for (const [seconds, text, index] of [[15, "15 Seconds", 0], [1, "1 Second", 0], [15.5, "15.5 Seconds", 0], [90, "90 Seconds", 1],
                                                  [2700, "45 Minutes", 6], [7200, "2 Hours", 7], [86400, "24 Hours", 7]]) {
                settingsModel.setValue("quitTimeout", seconds)
                compare(timeouts.displayText, text, seconds)
                compare(timeouts.currentIndex, index, seconds)
                compare(timeouts.count, 8, seconds)
            }
            settingsModel.setValue("quitTimeout", 15)
            timeouts.popup.open()
            tryCompare(timeouts.popup, "opened", true)
            const inUse = child(timeouts.popup.contentItem, "option_0")
            compare(inUse.text, "15 Seconds")
            verify(child(inUse, "currentMark").visible)
            mouseClick(child(timeouts.popup.contentItem, "option_4"))
            tryCompare(timeouts.popup, "visible", false)
            compare(settingsModel.value("quitTimeout"), 600)
            compare(timeouts.displayText, "10 Minutes")
            compare(timeouts.count, 7)

            mouseClick(child(body, "autoQuitSwitch"))
            compare(settingsModel.value("enableAutoQuit"), false)
            verify(settingsModel.hasPendingSave())
            compare(shown(body, "idleTimeoutMenu"), false)
            settingsModel.setValue("enableAutoQuit", true)
            compare(child(body, "autoQuitSwitch").checked, true)
            compare(shown(body, "idleTimeoutMenu"), true)

            compare(shown(body, "ramMenu"), false)
            settingsModel.setValue("enableMemoryPressureBoost", true)
            compare(shown(body, "ramMenu"), true)
            compare(child(body, "multiplierMenu").displayText, "Fast (20%)")
            const menu = child(body, "multiplierMenu")
            menu.chosen(0.35)
            compare(settingsModel.value("pressureIdleMultiplier"), 0.35)
            compare(menu.displayText, "Balanced (35%)")

            settingsModel.setValue("enableDockWindowlessAutoQuit", true)
            tryVerify(() => visibleTexts(body).indexOf("org.gnome.Nautilus") >= 0 || visibleTexts(body).indexOf("No excluded apps") >= 0)

            // The language menu's list marks the language in force, and that one alone.
            const languages = child(body, "languageMenu")
            languages.popup.open()
            tryCompare(languages.popup, "opened", true)
            const marked = []
            for (let i = 0; i < languages.count; ++i) {
                const row = findChild(languages.popup.contentItem, "option_" + i)
                if (row && child(row, "currentMark").visible)
                    marked.push(i)
            }
            compare(marked, [languages.currentIndex])
            verify(languages.currentIndex >= 0)
            languages.popup.close()
        }

        // Through the view: the add menu offers running and installed applications, each group
        // under its title; typing narrows it and Return adds the first match; a remove button takes
        // it off again.
        function test_addingAndRemovingThroughTheWhitelistView() {
            // A section header Qt Quick cannot make says so, and is missing from the menu.
            failOnWarning(/Component is not ready/)
            settingsModel.addRunning("org.example.Editor", "Editor")
            windowBridge.setValue("selectedTab", "whitelist")
            const view = openLive()
            const body = child(view, "whitelistBody")
            compare(child(body, "emptyListText").visible, true)
            const add = child(body, "addButton")
            mouseClick(add)
            const popup = child(body, "addMenuPopup")
            tryCompare(popup, "opened", true)
            const list = child(body, "addMenuList")
            tryCompare(list, "count", 3)
            compare(whitelistMenu.candidates.bundleIdentifierAt(0), "org.example.Editor")
            // The list grows to its content as its rows are laid out.
            const titles = () => Array.from(list.contentItem.children)
                .filter(item => item.objectName === "addMenuSection" && item.visible)
                .map(item => item.text).sort().join(", ")
            tryVerify(() => titles() === "Installed Applications, Running Applications", 5000, titles())
            keyClick("a"); keyClick("t"); keyClick("l")
            tryCompare(list, "count", 1)
            keyClick(Qt.Key_Return)
            compare(settingsModel.list("whitelist"), ["org.example.Atlas"])
            tryCompare(popup, "visible", false)
            tryCompare(child(body, "emptyListText"), "visible", false)

            // Listed applications are no longer offered.
            mouseClick(add)
            tryCompare(popup, "opened", true)
            tryCompare(list, "count", 2)
            keyClick(Qt.Key_Escape)
            tryCompare(popup, "visible", false)

            mouseClick(child(body, "removeButton"))
            compare(settingsModel.list("whitelist"), [])
        }

        // An entry under the identifier of an application no desktop entry names says that it lasts
        // while that process runs, on this device only; the others show their identifiers.
        function test_anEntryThatNamesAProcessSaysSo() {
            settingsModel.setList("whitelist", ["com.lumbra.unknown.4242", "org.example.Editor"])
            windowBridge.setValue("selectedTab", "whitelist")
            const view = openLive()
            const body = child(view, "whitelistBody")
            const details = () => {
                const found = []
                const visit = item => {
                    if (item.objectName === "rowDetail")
                        found.push(item.text)
                    for (let i = 0; i < item.children.length; ++i)
                        visit(item.children[i])
                }
                visit(body)
                return found.join(" | ")
            }
            tryVerify(() => details() === "Only while this process runs, on this device | Not Installed", 5000, details())
        }

        // A picked file that is no application entry, or one already listed, is reported and adds
        // nothing; an application entry is added under its desktop id.
        function test_choosingADesktopEntryFile() {
            windowBridge.setValue("selectedTab", "whitelist")
            const view = openLive()
            const body = child(view, "whitelistBody")
            const popup = child(body, "addMenuPopup")
            // The alert is built at the first refused file.
            const error = () => child(body, "addMenuError")
            const pick = (file, content) => {
                settingsModel.preparePick(file, content)
                mouseClick(child(body, "addButton"))
                tryCompare(popup, "opened", true)
                mouseClick(child(body, "chooseApplicationItem"))
            }
            pick("readme.txt", "[Desktop Entry]\nType=Application\nName=x\n")
            tryCompare(error(), "opened", true)
            compare(child(error(), "alertMessage").text, "Invalid application for whitelist.")
            mouseClick(child(error(), "alertAccept"))
            tryCompare(error(), "visible", false)
            pick("site.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n")
            tryCompare(error(), "opened", true)
            mouseClick(child(error(), "alertAccept"))
            tryCompare(error(), "visible", false)
            compare(settingsModel.list("whitelist"), [])

            pick("org.example.Picked.desktop", "[Desktop Entry]\nType=Application\nName=<b>Picked</b>\nExec=true\n")
            tryCompare(popup, "visible", false)
            compare(settingsModel.list("whitelist"), ["org.example.Picked"])
            pick("org.example.Picked.desktop", "[Desktop Entry]\nType=Application\nName=Picked\n")
            tryCompare(error(), "opened", true)
            compare(child(error(), "alertMessage").text, "App is already in the whitelist.")
            mouseClick(child(error(), "alertAccept"))
            compare(settingsModel.list("whitelist"), ["org.example.Picked"])
        }

        function test_blacklistingASystemApplicationAsksFirst() {
            settingsModel.addRunning(settingsModel.systemBundleId(), "Panel")
            windowBridge.setValue("selectedTab", "blacklist")
            const view = openLive()
            const body = child(view, "blacklistBody")
            mouseClick(child(body, "addButton"))
            tryCompare(child(body, "addMenuPopup"), "opened", true)
            keyClick(Qt.Key_Return)
            const warning = child(view, "systemApplicationWarning")
            tryCompare(warning, "opened", true)
            verify(child(warning, "alertMessage").text.indexOf("\"Panel\"") > 0)
            compare(settingsModel.list("blacklist"), [])
            mouseClick(child(warning, "alertReject"))
            tryCompare(warning, "visible", false)
            compare(settingsModel.list("blacklist"), [])

            mouseClick(child(body, "addButton"))
            tryCompare(child(body, "addMenuPopup"), "opened", true)
            keyClick(Qt.Key_Return)
            tryCompare(warning, "opened", true)
            mouseClick(child(warning, "alertAccept"))
            compare(settingsModel.list("blacklist"), [settingsModel.systemBundleId()])
        }

        // Outside text stays one plain line: markup is not rendered, a very long name is cut, and a
        // right-to-left name keeps its row.
        function test_oddNamesStayPlainSingleLines() {
            // The longest id the settings take, and markup without the "/" no id holds.
            const longName = "x".repeat(512)
            settingsModel.setList("whitelist", ["<b>bold", longName, "org.example.\u05E9\u05DC\u05D5\u05DD"])
            windowBridge.setValue("selectedTab", "whitelist")
            const view = openLive()
            const body = child(view, "whitelistBody")
            let rows = []
            const walk = item => {
                if (item.objectName === "rowName")
                    rows.push(item)
                for (let i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
            }
            walk(body)
            compare(rows.length, 3)
            for (const row of rows) {
                compare(row.textFormat, Text.PlainText)
                verify(row.height < 30, row.text.substring(0, 20))
                verify(row.width <= body.width)
            }
            compare(rows[0].text, "<b>bold")
            verify(rows[1].truncated)
            // No desktop entry, no icon: the generic symbol stands in.
            verify(child(body, "iconPlaceholder").visible)
        }

        function test_theGeneralAdapterSendsActionsAndShowsOnlyTheSnapshot() {
            const view = openAdapter("general", "general", true)
            const body = child(view, "generalBody")
            compare(child(body, "ramMenu").currentIndex, -1)
            compare(child(body, "idleTimeoutMenu").displayText, "45 Seconds")
            compare(child(body, "swapMenu").displayText, "8 GB")
            child(body, "multiplierMenu").chosen(0.35)
            child(body, "swapMenu").chosen(8589934592)
            child(body, "ramMenu").chosen(85)
            mouseClick(child(body, "autoQuitSwitch"))
            compare(child(body, "autoQuitSwitch").checked, true)
            // Below the fold of the window: pressed directly.
            child(body, "addButton").clicked()
            child(body, "removeButton").clicked()
            mouseClick(child(view, "sidebarRow_general"))
            compare(settingsModel.actions(), [
                "setValue general.pressureIdleMultiplier 0.35",
                "setValue general.swapPressureBytes 8589934592",
                "setValue general.ramPressurePercent 85.0",
                "setValue general.enableAutoQuit false",
                "chooseApplication dockAutoQuitExclusions",
                "removeApplication dockAutoQuitExclusions org.gnome.Nautilus",
                "setValue selectedTab general"
            ])
        }

        function test_theListAdapterShowsTheSelectedListOrThePlaceholder() {
            let view = openAdapter("blacklist", "applicationList", true)
            compare(child(view, "listHeader").text, "Always Killed (Blacklist)")
            mouseClick(child(view, "removeButton"))
            mouseClick(child(view, "addButton"))
            compare(settingsModel.actions(), ["removeApplication blacklist org.example.Game", "chooseApplication blacklist"])
            view.destroy()
            view = openAdapter("general", "applicationList", true)
            compare(child(view, "placeholderText").text, "Select an option")
            view.destroy()
            view = openAdapter("whitelist", "applicationList", false)
            child(view, "placeholderText")
            view.destroy()
            view = openAdapter("whitelist", "applicationList", true)
            compare(child(view, "emptyListText").visible, false)
            compare(child(view, "listDescription").text, "Apps here will always be kept running.")
        }

        // A rule added through the view for a running application with a preset, then edited in the
        // editor: each edit is in the settings; removing it leaves the placeholder.
        function test_appRulesAddEditAndRemoveThroughTheView() {
            settingsModel.addRunning("org.example.Player", "Player")
            windowBridge.setValue("selectedTab", "appRules")
            const view = openLive()
            const body = child(view, "appRulesBody")
            compare(child(body, "noRulesText").visible, true)
            compare(child(body, "selectRulePlaceholder").visible, true)
            mouseClick(child(body, "addButton"))
            tryCompare(child(body, "addMenuPopup"), "opened", true)
            tryCompare(child(body, "addMenuList"), "count", 3)
            keyClick(Qt.Key_Return)
            const presets = child(body, "presetMenu")
            tryCompare(presets, "opened", true)
            mouseClick(menuItem(presets, "preset_Media Mode"))
            compare(settingsModel.ruleKeys(), ["org.example.Player"])
            compare(settingsModel.ruleValue("org.example.Player", "enableAudioGuard"), true)
            compare(appRulesBridge.values.selected, "org.example.Player") // the new rule is shown at once
            tryCompare(child(body, "noRulesText"), "visible", false)
            tryCompare(child(body, "ruleEditor"), "visible", true)

            mouseClick(child(body, "ruleName"))
            compare(appRulesBridge.values.selected, "org.example.Player")
            verify(Render.settle(body))
            compare(child(body, "ruleTitle").text, "Player")
            verify(child(body, "mediaSection").visible)
            verify(!child(body, "networkSection").visible)
            mouseClick(child(body, "customTimeoutSwitch"))
            compare(settingsModel.ruleValue("org.example.Player", "customTimeout"), 900)
            tryCompare(child(body, "customTimeoutSlider"), "visible", true)
            compare(child(body, "timeoutLabel").text, "15 min")
            child(body, "timeoutSlider").value = 1230
            child(body, "timeoutSlider").moved()
            compare(settingsModel.ruleValue("org.example.Player", "customTimeout"), 1260)
            mouseClick(child(body, "forceQuitSwitch"))
            verify(child(body, "forceQuitCaution").visible)

            // The capability menu offers what is off; a section's Remove switches it off.
            mouseClick(child(body, "addCapabilityButton"))
            const capabilities = child(body, "capabilityMenu")
            tryCompare(capabilities, "opened", true)
            compare(capabilities.count, 3)
            const menuTop = capabilities.contentItem.mapToItem(null, 0, 0)
            verify(menuTop.y >= 0 && menuTop.y + capabilities.contentItem.height <= body.Window.height,
                   "the menu stays inside the window: " + menuTop.y + " + " + capabilities.contentItem.height + " of " + body.Window.height)
            compare(menuItem(capabilities, "add_media"), null)
            // Triggered directly: after an earlier click in the tab, synthesised clicks on the
            // offscreen platform close this menu without reaching its items. Choosing closes it.
            menuItem(capabilities, "add_network").triggered()
            tryCompare(capabilities, "visible", false)
            tryCompare(child(body, "networkSection"), "visible", true)
            compare(child(body, "downloadThresholdMenu").displayText, "Global Default")
            child(body, "downloadThresholdMenu").chosen(1048576)
            compare(settingsModel.ruleValue("org.example.Player", "downloadThreshold"), 1048576)
            revealInEditor(body, child(body, "remove_media"))
            mouseClick(child(body, "remove_media"))
            tryCompare(child(body, "mediaSection"), "visible", false)
            compare(settingsModel.ruleValue("org.example.Player", "enableAudioGuard"), false)

            // A deactivation timeout of zero is refused: the field shows the stored one again.
            revealInEditor(body, child(body, "addCapabilityButton"))
            mouseClick(child(body, "addCapabilityButton"))
            tryCompare(capabilities, "opened", true)
            compare(menuItem(capabilities, "add_network"), null)
            menuItem(capabilities, "add_automation").triggered()
            tryCompare(capabilities, "visible", false)
            tryCompare(child(body, "automationSection"), "visible", true)
            // Added automation has no deactivation timeout yet: the field is empty.
            compare(child(body, "instantTimeoutField").text, "")
            child(body, "instantSwitch").toggledTo(false)
            compare(settingsModel.ruleValue("org.example.Player", "isInstant"), false)
            child(body, "instantSwitch").toggledTo(true) // on again: 15 seconds
            compare(settingsModel.ruleValue("org.example.Player", "instantTimeout"), 15)
            const field = child(body, "instantTimeoutField")
            tryCompare(field, "visible", true)
            field.text = "0"
            field.editingFinished()
            compare(settingsModel.ruleValue("org.example.Player", "instantTimeout"), 15)
            compare(field.text, "15")
            field.text = "40"
            field.editingFinished()
            compare(settingsModel.ruleValue("org.example.Player", "instantTimeout"), 40)

            revealInEditor(body, child(body, "removeRuleButton"))
            mouseClick(child(body, "removeRuleButton"))
            compare(settingsModel.ruleKeys(), [])
            tryCompare(child(body, "selectRulePlaceholder"), "visible", true)
        }

        // Scrolls the rule editor so that the item is on screen, for a real click.
        function revealInEditor(body, item) {
            verify(Render.settle(body))
            const editor = child(body, "ruleEditor")
            const at = item.mapToItem(editor.contentItem, 0, 0)
            editor.contentY = Math.max(0, Math.min(at.y - 60, editor.contentHeight - editor.height))
            verify(Render.settle(body))
        }

        // Function activation: the shortcut is recorded in the editor and stored only when confirmed;
        // "Test Simulation Now" appears once there is one and sends it to the rule's application.
        // Every guard of the rule table has its switch in the editor, and the switch writes it.
        function test_everyGuardOfTheRuleHasAWorkingSwitch() {
            settingsModel.storeFullRule("org.example.Player", "Player")
            windowBridge.setValue("selectedTab", "appRules")
            const body = child(openLive(), "appRulesBody")
            appRulesBridge.setValue("selected", "org.example.Player")
            verify(Render.settle(body))
            verify(appRulesBridge.guardRows.length > 0)
            for (const row of appRulesBridge.guardRows) {
                const control = child(body, row.key + "Switch")
                const before = settingsModel.ruleValue("org.example.Player", row.key)
                verify(control.visible, row.key)
                control.toggledTo(!before)
                compare(settingsModel.ruleValue("org.example.Player", row.key), !before, row.key)
                verify(Render.settle(body))
            }
        }

        function test_functionActivationRecordsConfirmsAndTestsTheShortcut() {
            const id = "org.example.Editor"
            appRulesBridge.addRule(id, "Editor", "Standard")
            windowBridge.setValue("selectedTab", "appRules")
            const view = openLive()
            const body = child(view, "appRulesBody")
            appRulesBridge.setValue("selected", id)
            appRulesBridge.addCapability("automation")
            tryCompare(child(body, "automationSection"), "visible", true)
            const proxySwitch = child(body, "proxyTriggerSwitch")
            revealInEditor(body, proxySwitch)
            mouseClick(proxySwitch)
            compare(settingsModel.ruleValue(id, "enableProxyTrigger"), true)
            const loader = child(body, "shortcutRecorderLoader")
            tryCompare(loader, "status", Loader.Ready)
            const recorder = loader.item
            verify(!child(body, "testShortcutButton").visible)
            revealInEditor(body, recorder)

            // Cancelled: nothing is stored, and the global shortcuts come back.
            mouseClick(child(recorder, "recordButton"))
            verify(appRulesBridge.shortcutRecorder.values.isRecording)
            keyClick(Qt.Key_J, Qt.ControlModifier)
            verify(Render.settle(recorder))
            mouseClick(child(recorder, "cancelButton"))
            verify(!appRulesBridge.shortcutRecorder.values.isRecording)
            compare(settingsModel.storedProxyShortcut(id), undefined)

            mouseClick(child(recorder, "recordButton"))
            keyClick(Qt.Key_K, Qt.ControlModifier | Qt.ShiftModifier)
            const expected = settingsModel.shortcutText(Qt.Key_K, Qt.ControlModifier | Qt.ShiftModifier)
            compare(child(recorder, "captureBox").visible, true)
            compare(settingsModel.storedProxyShortcut(id), undefined)
            // The capture row grows the editor: the button is clicked once it is shown and in view.
            const confirm = child(recorder, "confirmButton")
            tryVerify(() => confirm.visible && confirm.enabled)
            revealInEditor(body, confirm)
            mouseClick(confirm)
            compare(settingsModel.storedProxyShortcut(id), expected)
            const test = child(body, "testShortcutButton")
            tryCompare(test, "visible", true)
            revealInEditor(body, test)
            mouseClick(test)
            mouseClick(test)
            compare(settingsModel.sentKeystrokes().length, 2)
            verify(settingsModel.sentKeystrokes()[0].endsWith(" " + id))

            // Cleared: no shortcut, no test.
            revealInEditor(body, recorder)
            mouseClick(child(recorder, "clearButton"))
            compare(settingsModel.storedProxyShortcut(id), undefined)
            tryCompare(test, "visible", false)
        }

        // A file manager's rule lists its kept folders, added through the chooser and removed by
        // value, and says what this desktop lacks for closing its windows.
        function test_fileManagerFoldersAndWhatTheDesktopLacks() {
            const id = "org.gnome.Nautilus"
            settingsModel.setFileManagerAccess(true, false)
            appRulesBridge.addRule(id, "Files", "Standard")
            windowBridge.setValue("selectedTab", "appRules")
            const view = openLive()
            const body = child(view, "appRulesBody")
            appRulesBridge.setValue("selected", id)
            appRulesBridge.addCapability("windowRules")
            const folders = child(body, "folderList")
            tryCompare(folders, "visible", true)
            compare(child(body, "strategyMenu").displayText, "Smart Path Clean")
            verify(child(body, "foldersUnknown").visible)
            verify(!child(body, "windowManagerMissing").visible)

            const add = child(body, "addFolderButton")
            revealInEditor(body, add)
            for (const path of ["/home/u/Keep", "/home/u/Keep", "", "/srv/Data"]) {
                settingsModel.prepareFolder(path)
                mouseClick(add)
            }
            compare(settingsModel.storedRuleTargets(id), ["/home/u/Keep", "/srv/Data"])
            verify(Render.settle(body))
            const remove = child(body, "removeFolderButton") // the first row's
            revealInEditor(body, remove)
            mouseClick(remove)
            compare(settingsModel.storedRuleTargets(id), ["/srv/Data"])

            settingsModel.setFileManagerAccess(true, true)
            const check = child(body, "checkAccessButton")
            revealInEditor(body, check)
            mouseClick(check)
            tryCompare(child(body, "fileManagerAccessCard"), "visible", false)

            // Any other application: no folders.
            appRulesBridge.addRule("org.example.Tool", "Tool", "Browser Mode")
            appRulesBridge.setValue("selected", "org.example.Tool")
            tryCompare(folders, "visible", false)
        }

        // The rules' summary over a snapshot: a selection naming no rule shows the first one,
        // highlighted nowhere; each card sends the value it was drawn with.
        function test_theAppRulesSummarySendsEachCardsValue() {
            settingsModel.setAppRuleSelection("org.example.Nowhere")
            let view = openAdapter("appRules", "appRules", true)
            let body = child(view, "appRulesSummary")
            compare(child(body, "summaryName").text, "Editor")
            verify(!child(body, "summaryRow_org.example.Editor").isSelected)
            const value = card => findChild(child(body, card), "cardValue").text
            compare(value("autoQuitCard"), "Enabled")
            compare(value("idleTimeoutCard"), "2m")
            compare(value("forceQuitCard"), "Disabled")
            compare(value("proxyShortcutCard"), "Not Set")
            mouseClick(child(body, "autoQuitCard"))
            mouseClick(child(body, "autoQuitCard"))
            mouseClick(child(body, "idleTimeoutCard"))
            mouseClick(child(body, "forceQuitCard"))
            mouseClick(child(body, "proxyShortcutCard"))
            mouseClick(child(body, "summaryRemoveButton"))
            mouseClick(child(body, "addRuleButton"))
            mouseClick(child(body, "summaryRow_org.example.Player"))
            compare(settingsModel.actions(), [
                "setValue appRules.enableAutoQuit false",
                "setValue appRules.enableAutoQuit false",
                "setValue appRules.quitTimeout 90",
                "setValue appRules.enableForceQuit true",
                "setValue appRules.proxyShortcut record",
                "removeApplication appRules org.example.Editor",
                "chooseApplication appRules",
                "setValue appRules.selectedBundleIdentifier org.example.Player"
            ])
            // Nothing changed on screen: only a new snapshot does that.
            compare(child(body, "summaryName").text, "Editor")
            view.destroy()

            settingsModel.setAppRuleSelection("org.example.Player")
            view = openAdapter("appRules", "appRules", true)
            body = child(view, "appRulesSummary")
            verify(child(body, "summaryRow_org.example.Player").isSelected)
            compare(value("proxyShortcutCard"), settingsModel.shortcutText(Qt.Key_P, Qt.ControlModifier | Qt.ShiftModifier))
            compare(value("idleTimeoutCard"), "30m")
            compare(value("autoQuitCard"), "Disabled")
            view.destroy()
            view = openAdapter("appRules", "appRules", false)
            child(view, "placeholderText")
        }

        function test_aboutShowsTheVersionAndDrivesTheChannelAndLinks() {
            windowBridge.setValue("selectedTab", "about")
            const view = openLive()
            const body = child(view, "aboutBody")
            compare(child(body, "aboutVersion").text, "v1.2.0")
            verify(child(body, "channel_stable").highlighted)
            mouseClick(child(body, "channel_beta"))
            compare(aboutBridge.values.channel, "beta")
            verify(child(body, "channel_beta").highlighted)
            mouseClick(child(body, "websiteButton"))
            mouseClick(child(body, "supportButton"))
            compare(settingsModel.openedUrls().length, 2)
            aboutBridge.setValue("channel", "stable")
        }

        function descendants(root, name) {
            let found = []
            const walk = item => {
                if (!item)
                    return
                if (item.objectName === name)
                    found.push(item)
                for (let i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
            }
            walk(root)
            return found
        }
        function historyRows(body) {
            let rows = []
            for (let i = 0; i < body.count; ++i) {
                const index = body.model.index(i, 0)
                rows.push(body.model.data(index, 257 /* kind */) === "header"
                          ? "#" + body.model.data(index, 258 /* title */)
                          : body.model.data(index, 261 /* message */))
            }
            return rows
        }

        // Every text of the sidebar and the history's filters is whole in a language of long
        // words: the section names are in the tables, each menu is as wide as its longest choice.
        function test_sidebarAndHistoryFiltersReadWholeInFrench() {
            settingsModel.setLanguage("fr")
            windowBridge.setValue("selectedTab", "activityHistory")
            const view = openLive()
            historyBridge.setValue("selectedTimeRange", "last7Days")
            const sections = descendants(view, "sidebarSection").map(s => s.text).filter(t => t.length > 0)
            compare(sections.sort(), ["Avancé", "Essentiel", "Historique"])
            const body = child(view, "activityHistoryBody")
            for (const name of ["rangeMenu", "sectionMenu"]) {
                const menu = child(body, name)
                verify(menu.width >= menu.implicitWidth, name + ": " + menu.width + " < " + menu.implicitWidth)
            }
            tryCompare(child(body, "rangeMenu"), "displayText", "7 derniers jours")
            const range = child(body, "rangeMenu")
            verify(range.width >= range.implicitWidth, range.width + " < " + range.implicitWidth)
        }

        function test_historyFiltersExpandsAndShowsItsEmptyStates() {
            settingsModel.seedHistory(false, 0)
            windowBridge.setValue("selectedTab", "activityHistory")
            const view = openLive()
            let body = child(view, "activityHistoryBody")
            compare(child(body, "emptyTitle").text, "No activity yet.")
            compare(child(body, "card_automaticallyHandled").visible, true)

            // Recorded while the tab is open: listed at once.
            settingsModel.seedHistory(true, 0)
            tryCompare(body, "count", 6)
            compare(historyRows(body)[0], "#Today")
            compare(child(body, "emptyState").visible, false)
            // Markup in a stored text stays text.
            verify(historyRows(body).indexOf("Did not close <b>markup</b> \u05E9\u05DC\u05D5\u05DD because it is in Whitelist") >= 0)

            // A row opens its details on a click; the failed one names its outcome.
            verify(Render.settle(body))
            const failedRow = descendants(body, "historyRow").find(r => r.message === "Could not force close Mail")
            verify(failedRow)
            compare(child(failedRow, "failedOutcome").visible, true)
            mouseClick(child(failedRow, "rowHeader"))
            tryCompare(failedRow, "expanded", true)
            compare(child(failedRow, "methodLine").value, "Force Quit")
            compare(child(failedRow, "triggeredByLine").value, "User Manual")
            mouseClick(child(failedRow, "rowHeader"))
            tryCompare(failedRow, "expanded", false)

            // A card narrows to its metric over the week; "Clear Filters" goes back to today.
            compare(child(body, "clearFiltersButton").visible, false)
            mouseClick(child(body, "card_needsAttention"))
            compare(historyBridge.values.selectedSummaryMetric, "needsAttention")
            compare(historyBridge.values.selectedTimeRange, "last7Days")
            tryCompare(child(body, "clearFiltersButton"), "visible", true)
            mouseClick(child(body, "clearFiltersButton"))
            compare(historyBridge.values.selectedTimeRange, "today")
            compare(historyBridge.values.selectedSummaryMetric, "")

            // Typing in the search field filters; nothing matching shows the other empty state.
            const search = child(body, "searchField")
            mouseClick(search)
            keyClick(Qt.Key_Z)
            keyClick(Qt.Key_Q)
            compare(historyBridge.values.appFilter, "zq")
            tryCompare(body, "count", 0)
            compare(child(body, "emptyTitle").text, "No activity matches these filters.")

            // The not-closed request: only the failed and blocked quits of today.
            settingsModel.postNotClosed()
            compare(search.text, "")
            compare(child(body, "sectionMenu").displayText, "Failed to Close")
            tryCompare(body, "count", 3)
            compare(historyRows(body).slice(1).sort(), ["Could not close Player", "Could not force close Mail"])
        }

        function test_privacyShowsStatesAndWritesTheSwitches() {
            settingsModel.setPermission("accessibility", false)
            settingsModel.setPermission("helper", false)
            settingsModel.setPermission("notifications", true)
            windowBridge.setValue("selectedTab", "privacy")
            const view = openLive()
            const body = child(view, "privacyBody")
            const accessibility = child(body, "accessibilityRow")
            compare(child(accessibility, "button").visible, true)
            compare(child(body, "permissionNote").visible, true)
            compare(child(child(body, "notificationsRow"), "status").visible, true)
            // Disk access and automation have nothing to grant here: no button that does nothing.
            compare(child(child(body, "fullDiskAccessRow"), "button").visible, false)
            compare(child(child(body, "automationRow"), "status").text, "Not Needed")

            settingsModel.setPermission("accessibility", true)
            mouseClick(child(accessibility, "button"))
            tryCompare(child(accessibility, "button"), "visible", false)
            compare(child(body, "permissionNote").visible, false)

            // A failed installation leaves the button and says why under the row.
            const helper = child(body, "helperRow")
            compare(child(helper, "note").visible, false)
            mouseClick(child(helper, "button"))
            compare(settingsModel.installCount(), 1)
            compare(child(helper, "button").visible, true)
            tryCompare(child(helper, "note"), "visible", true)
            compare(child(helper, "note").text, "Install Failed: Cannot ask for an administrator's password: pkexec could not be started.")
            // Where no installation can start, no button: the row says why instead.
            settingsModel.setPermission("helperInstallable", false)
            body.installHelper()
            tryCompare(child(helper, "button"), "visible", false)
            compare(child(helper, "status").text, "Unavailable")
            compare(child(helper, "note").text, "This copy of Orvo came without the helper's installer.")
            compare(settingsModel.installCount(), 1)
            settingsModel.setPermission("helperInstallable", true)

            // The switches are below the fold.
            body.contentY = body.contentHeight - body.height
            verify(Render.settle(body))
            mouseClick(child(body, "notifyQuitFailedSwitch"))
            compare(settingsModel.notificationFlag("notifyQuitFailed"), false)
            compare(settingsModel.notificationFlag("notifySystemEvents"), true)
            tryCompare(child(body, "notifyQuitFailedSwitch"), "checked", false)
            verify(settingsModel.hasPendingSave())
        }

        function test_thePrivacyAndHistoryAdaptersSendActionsOnly() {
            let view = openAdapter("privacy", "privacy", true)
            let body = child(view, "privacyBody")
            body.contentY = body.contentHeight - body.height
            verify(Render.settle(body))
            mouseClick(child(body, "notifyQuitFailedSwitch"))
            compare(child(body, "notifyQuitFailedSwitch").checked, true) // the snapshot's value until a new one comes
            mouseClick(child(child(body, "helperRow"), "button"))
            compare(settingsModel.actions(), ["setValue privacy.notifyQuitFailed false", "openSystemSettings privilegedHelper"])
            view.destroy()

            view = openAdapter("activityHistory", "activityHistory", true)
            body = child(view, "activityHistoryBody")
            compare(child(body, "summaryHeading").text, "Recent activity")
            compare(child(body, "outcomeButton").text, "Failed")
            compare(body.count, 4)
            mouseClick(child(body, "card_needsAttention"))
            mouseClick(child(body, "clearFiltersButton"))
            compare(settingsModel.actions(), ["setValue activityHistory.summaryMetric needsAttention",
                                              "setValue activityHistory.summaryMetric needsAttention",
                                              "setValue activityHistory.appFilter ", "setValue activityHistory.selectedSection none",
                                              "setValue activityHistory.selectedOutcome none", "setValue activityHistory.summaryMetric none",
                                              "setValue activityHistory.selectedTimeRange today"])
            // The expanded row collapses by an action, not by itself.
            const expanded = descendants(body, "historyRow").find(r => r.expanded)
            verify(expanded)
            mouseClick(child(expanded, "rowHeader"))
            compare(settingsModel.actions().slice(-1)[0], "setValue activityHistory.expandedEventID none")
            verify(expanded.expanded)
            view.destroy()
        }

        function test_advancedTabStoresItsSwitchesAndDrivesTheHelper() {
            settingsModel.setHelper(true, "2.3.4", "2.3.10")
            windowBridge.setValue("selectedTab", "advanced")
            const view = openLive()
            const body = child(view, "advancedBody")
            tryCompare(child(body, "helperStatusText"), "text", Theme.tr("Helper Tool Update Title"))
            compare(child(body, "helperStatusSuffix").text, "(v2.3.4 → v2.3.10)")
            verify(child(body, "installHelperButton").visible)
            verify(child(body, "forceRepairButton").visible)
            // Under the offscreen test platform a simulated press does not reach this button (the
            // repair button beside it takes one); its signal is sent directly.
            child(body, "installHelperButton").clicked()
            compare(settingsModel.installerOpened, 1)
            body.contentY = 0

            compare(child(body, "externalControlWarning").visible, false)
            reveal(body, child(body, "enableExternalControlSwitch"))
            mouseClick(child(body, "enableExternalControlSwitch"))
            verify(settingsModel.settingValue("enableExternalControl"))
            verify(settingsModel.hasPendingSave())
            compare(child(body, "externalControlWarning").visible, true)
            reveal(body, child(body, "showSystemAppsSwitch"))
            mouseClick(child(body, "showSystemAppsSwitch"))
            verify(settingsModel.settingValue("showSystemApps"))
            // In the caution colour while on, no longer the plain text colour.
            verify(!Qt.colorEqual(child(body, "showSystemAppsLabel").color, "#1d1d1f"))
            reveal(body, child(body, "resource_cpu"))
            mouseClick(child(body, "resource_cpu"))
            compare(advancedBridge.values.resourceDisplayType, "cpu")

            reveal(body, child(body, "cleanupButton"))
            mouseClick(child(body, "cleanupButton"))
            compare(settingsModel.maintenanceOpened, 1)

            // Importing settings is the application's to offer: the tab only asks once per click.
            reveal(body, child(body, "importSettingsButton"))
            compare(child(body, "importSettingsButton").text, "Import Existing Settings...")
            mouseClick(child(body, "importSettingsButton"))
            compare(settingsModel.migrationRequests, 1)

            // The window list's shortcut: recorded in its box and stored once confirmed. The
            // menu-bar panel's takes keys only, so the warning about clicks elsewhere is not its.
            const hud = child(body, "windowListRecorderView")
            reveal(body, hud)
            mouseClick(child(hud, "editButton"))
            verify(advancedBridge.windowListRecorder.values.isRecording)
            keyClick(Qt.Key_J, Qt.ControlModifier | Qt.ShiftModifier)
            // Clicked where it is drawn: the recorder's row places its buttons as the window is next
            // drawn, and until then Cancel lies over Confirm.
            verify(Render.settle(hud))
            mouseClick(child(hud, "confirmButton"))
            compare(settingsModel.storedShortcut("windowList"), settingsModel.shortcutText(Qt.Key_J, Qt.ControlModifier | Qt.ShiftModifier))
            tryCompare(child(hud, "chip").children[0], "text", settingsModel.storedShortcut("windowList"))
            verify(settingsModel.hasPendingSave())
            const menuBar = child(body, "menuBarRecorderView")
            verify(child(hud, "permissionRow").visible)
            verify(!child(menuBar, "permissionRow").visible)
            compare(child(body, "menuBarShortcutRow").label, "Menu Bar Shortcut")

            // Without the helper's files: install only, and the cleanup is shut.
            settingsModel.setHelper(false, "", "")
            advancedBridge.appeared()
            tryCompare(child(body, "helperStatusText"), "text", "Not Installed")
            compare(child(body, "forceRepairButton").visible, false)
            compare(child(body, "installHelperButton").text, Theme.tr("Install Helper Tool"))
            compare(child(body, "cleanupButton").enabled, false)
            mouseClick(child(body, "cleanupButton"))
            compare(settingsModel.maintenanceOpened, 1)
            settingsModel.setHelper(true, "1.4.0", "")
            advancedBridge.appeared()
            tryCompare(child(body, "helperStatusText"), "text", "Installed")
            compare(child(body, "helperStatusSuffix").text, "(v1.4.0)")
            // A view opened again shows the helper's version at once.
            view.parent.destroy()
            const again = child(openLive(true), "advancedBody")
            compare(child(again, "helperStatusSuffix").text, "(v1.4.0)")
        }

        // Every switch of the bridge's list is on the tab and writes the setting of its key; a
        // switch the list lacks would write nothing (and its warning fails the test).
        function test_everyAdvancedSwitchWritesItsSetting() {
            settingsModel.resetSync()
            windowBridge.setValue("selectedTab", "advanced")
            const view = openLive()
            const body = child(view, "advancedBody")
            verify(advancedBridge.switchKeys.length > 0)
            for (const key of advancedBridge.switchKeys) {
                const control = child(body, key + "Switch")
                const before = settingsModel.settingValue(key)
                reveal(body, control)
                mouseClick(control)
                compare(settingsModel.settingValue(key), !before, key)
                if (view.syncFolderSheet && view.syncFolderSheet.opened)
                    view.syncFolderSheet.close()
            }
        }

        // Every key the window's views read or write is one their bridge declares.
        function test_theViewsNameOnlyKeysTheirBridgesDeclare() {
            compare(Render.undeclaredKeys(":/Orvo/SettingsWindow/qml", {
                "root.window": windowBridge,
                "tab.view.about": aboutBridge,
                "tab.view.activityHistory": historyBridge,
                "tab.view.advanced": advancedBridge,
                "sheet.view.advanced": advancedBridge,
                "tab.view.appRules": appRulesBridge,
                "tab.view.scenes": scenesBridge,
                "sheet.view.backups": backupsBridge,
                "tunerWindow.view.iconTuner": iconTunerBridge,
                "AddApplicationMenuBinder.qml:root.bridge": whitelistMenu,
                "KeyRecordingBinder.qml:root.bridge": advancedBridge.windowListRecorder,
                "GeneralSettingsBody.qml:root": generalBridge,
                "AdvancedSettingsBody.qml:root": advancedBridge,
                "AppRulesBody.qml:root": appRulesBridge,
                "PrivacySettingsBody.qml:root": privacyBridge
            }), [])
        }

        function test_syncSectionChoosesAFolderAndSaysWhatIsTrue() {
            settingsModel.resetSync()
            windowBridge.setValue("selectedTab", "advanced")
            const view = openLive()
            const body = child(view, "advancedBody")
            compare(body.syncFooter, "Sync is disabled.")
            compare(child(body, "syncFolderRow").caption, "No folder chosen")
            compare(child(body, "stopSyncingButton").visible, false)

            // On without a folder: the footer says so and the chooser opens.
            mouseClick(child(body, "enableCloudSyncSwitch"))
            verify(settingsModel.settingValue("enableCloudSync"))
            tryCompare(body, "syncStatus", "noFolder")
            const sheet = view.syncFolderSheet
            tryCompare(sheet, "opened", true)
            const field = child(sheet, "syncFolderPathField")
            for (const [path, reason] of [["relative/path", "Enter the full path of a folder."], ["/nonexistent/orvo-sync", "This folder does not exist."]]) {
                field.text = path
                mouseClick(child(sheet, "syncFolderChooseButton"))
                compare(child(sheet, "syncFolderError").text, reason)
                verify(sheet.opened)
            }
            // Into a subfolder by the list, then chosen with Return.
            const parent = settingsModel.makeSyncFolder("Cloud")
            settingsModel.makeSyncFolder("Cloud/Orvo")
            sheet.go(parent)
            const list = child(sheet, "syncFolderList")
            tryCompare(list, "count", 1)
            tryVerify(() => list.itemAtIndex(0) !== null)
            list.itemAtIndex(0).clicked()
            compare(field.text, parent + "/Orvo")
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(sheet, "opened", false)
            compare(advancedBridge.values.syncFolder, parent + "/Orvo")
            compare(child(body, "syncFolderRow").caption, parent + "/Orvo")
            tryCompare(body, "syncStatus", "syncing")
            settingsModel.showSyncedAtNineFortyOne()
            tryCompare(body, "syncStatus", "synced")
            verify(body.syncFooter.startsWith("Last synced at "))

            // Only while sync is on is there anything to stop.
            verify(child(body, "stopSyncingButton").visible)
            mouseClick(child(body, "enableCloudSyncSwitch"))
            tryCompare(child(body, "stopSyncingButton"), "visible", false)
            mouseClick(child(body, "enableCloudSyncSwitch"))
            tryCompare(child(body, "stopSyncingButton"), "visible", true)

            // Stop Syncing: off, no folder, and the files stay.
            mouseClick(child(body, "stopSyncingButton"))
            verify(!settingsModel.settingValue("enableCloudSync"))
            compare(advancedBridge.values.syncFolder, "")
            tryCompare(body, "syncFooter", "Sync is disabled.")
        }

        function test_backupSheetMakesRestoresAndRefuses() {
            settingsModel.clearBackups()
            windowBridge.setValue("selectedTab", "advanced")
            const view = openLive()
            const body = child(view, "advancedBody")
            mouseClick(child(body, "manageBackupsButton"))
            const sheet = view.backupSheet
            tryCompare(sheet, "opened", true)
            verify(child(sheet, "noBackups").visible)
            mouseClick(child(sheet, "backUpNowButton"))
            tryCompare(child(sheet, "noBackups"), "visible", false)
            compare(backupsBridge.backups.count, 1)
            const list = child(sheet, "backupList")
            tryVerify(() => list.itemAtIndex(0) !== null && list.height > 0)
            verify(Render.settle(list))
            const restoreButton = child(list.itemAtIndex(0), "restoreButton_0")
            mouseClick(restoreButton)
            const confirm = child(sheet, "restoreConfirm")
            tryCompare(confirm, "opened", true)
            verify(confirm.message.indexOf(backupsBridge.backups.dateAt(0)) >= 0)
            // A lone "&" would mark a shortcut letter and show as "Restart _Restore".
            compare(child(confirm, "alertAccept").text, "Restart && Restore")
            confirm.reject()
            compare(settingsModel.relaunches, 0)
            confirm.accept()
            compare(settingsModel.relaunches, 1)

            // A file in the folder that is no backup: a red line, no relaunch.
            settingsModel.clearBackups()
            settingsModel.writeBackupFile("UserSettings_Backup_20300101_000000_000_DDDDDDDD_Manual.json", "{\"name\": \"not settings\"}")
            backupsBridge.reload()
            backupsBridge.restore(backupsBridge.backups.data(backupsBridge.backups.index(0, 0), 257))
            tryCompare(child(sheet, "backupError"), "visible", true)
            compare(child(sheet, "backupError").text, "Failed to restore backup: This file is not an Orvo settings backup.")
            compare(settingsModel.relaunches, 0)
            mouseClick(child(sheet, "backupsDoneButton"))
            tryCompare(sheet, "opened", false)
        }

        function test_scenesThroughTheView() {
            settingsModel.resetScenes([0, 8])
            scenesBridge.setValue("selected", "")
            windowBridge.setValue("selectedTab", "scenes")
            const view = openLive()
            const body = child(view, "scenesBody")
            // Nothing picked: the placeholder; the row of the scene that is on says so.
            verify(child(body, "scenePlaceholder").visible)
            compare(child(body, "sceneDetail").visible, false)
            verify(child(child(body, "sceneRow_Do Not Disturb"), "onMarker").visible)
            compare(child(child(body, "sceneRow_Reading"), "onMarker").visible, false)

            // Pointer and keys pick a scene.
            mouseClick(child(body, "sceneRow_Reading"))
            compare(child(body, "shownSceneName").text, "Reading")
            verify(child(body, "sceneRow_Reading").highlighted)
            keyClick(Qt.Key_Up)
            compare(child(body, "shownSceneName").text, "Do Not Disturb")
            // The fixed scene: no appearance editor, a greyed trash.
            mouseClick(child(body, "sceneHeaderIcon"))
            compare(child(body, "appearancePopup").opened, false)
            verify(child(body, "fixedSceneTrash").visible)
            compare(child(body, "deleteSceneButton").visible, false)
            keyClick(Qt.Key_Down)
            compare(child(body, "shownSceneName").text, "Reading")

            settingsModel.addRunning("org.example.Editor", "Editor")
            verify(child(child(body, "sceneWhitelistSection"), "sceneWhitelistEmpty").visible)
            const add = child(child(body, "sceneWhitelistSection"), "sceneWhitelistAdd").item
            add.picked("org.example.Editor", "Editor")
            compare(settingsModel.sceneList(1, "sceneWhitelist"), ["org.example.Editor"])
            tryVerify(() => visibleTexts(body).indexOf("org.example.Editor") >= 0)
            compare(child(child(body, "sceneWhitelistSection"), "sceneWhitelistEmpty").visible, false)

            // A system application bound for the scene's blacklist waits for the user's word.
            settingsModel.addRunning(settingsModel.systemBundleId(), "Panel")
            child(child(body, "sceneBlacklistSection"), "sceneBlacklistAdd").item.picked(settingsModel.systemBundleId(), "Panel")
            const warning = child(view, "systemApplicationWarning")
            tryCompare(warning, "opened", true)
            verify(child(warning, "alertMessage").text.indexOf("\"Panel\"") > 0)
            compare(settingsModel.sceneList(1, "sceneBlacklist"), [])
            mouseClick(child(warning, "alertAccept"))
            tryCompare(warning, "visible", false)
            compare(settingsModel.sceneList(1, "sceneBlacklist"), [settingsModel.systemBundleId()])

            // The picker: a template tile adds that scene and shows it; Escape adds nothing; the
            // custom tile answers the keyboard.
            mouseClick(child(body, "addSceneButton"))
            const sheet = child(body, "templateSheet")
            tryCompare(sheet, "opened", true)
            const workId = scenesBridge.values.templates.find(t => t.name === "Work").templateId
            mouseClick(child(sheet.contentItem, "templateTile_" + workId))
            tryCompare(sheet, "opened", false)
            compare(settingsModel.sceneCount(), 3)
            compare(child(body, "shownSceneName").text, "Work")
            mouseClick(child(body, "addSceneButton"))
            tryCompare(sheet, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "opened", false)
            compare(settingsModel.sceneCount(), 3)
            mouseClick(child(body, "addSceneButton"))
            tryCompare(sheet, "opened", true)
            keyClick(Qt.Key_Space)
            tryCompare(sheet, "opened", false)
            compare(settingsModel.sceneCount(), 4)

            // The appearance editor: colour and icon are stored as they are chosen, the name once
            // its editing ends. The new scene's row and then its header are clicked where they
            // are drawn.
            verify(Render.settle(body))
            mouseClick(child(body, "sceneRow_Custom Focus Mode"))
            verify(Render.settle(body))
            mouseClick(child(body, "sceneHeaderIcon"))
            const popup = child(body, "appearancePopup")
            tryCompare(popup, "opened", true)
            const field = child(popup.contentItem, "sceneNameField")
            const problem = child(popup.contentItem, "sceneNameProblem")
            tryVerify(() => field.activeFocus)
            keyClick(Qt.Key_Backspace)
            keyClick(Qt.Key_Return)
            compare(problem.text, "A focus mode needs a name.")
            verify(popup.opened) // a refusal keeps the editor open, with the stored name kept
            compare(settingsModel.sceneName(3), "Custom Focus Mode")
            // Typing through another scene's name on the way to a free one stores nothing midway.
            const typeReading = () => {
                keyClick("R")
                for (const key of [Qt.Key_E, Qt.Key_A, Qt.Key_D, Qt.Key_I, Qt.Key_N, Qt.Key_G])
                    keyClick(key)
            }
            typeReading()
            compare(settingsModel.sceneName(3), "Custom Focus Mode")
            keyClick(Qt.Key_Return)
            compare(problem.text, "Another focus mode has this name.")
            verify(problem.visible)
            compare(settingsModel.sceneName(3), "Custom Focus Mode")
            keyClick(Qt.Key_S)
            compare(settingsModel.sceneName(3), "Custom Focus Mode")
            // The reason spoke of the name refused: a name typed since is not under it.
            compare(problem.visible, false)
            field.focus = false // leaving the field ends the editing too
            compare(settingsModel.sceneName(3), "Readings")
            compare(problem.visible, false)
            // A longer name is cut in the field as it is typed, so what is shown is what is kept.
            field.forceActiveFocus()
            field.selectAll()
            for (let i = 0; i < 45; ++i)
                keyClick(Qt.Key_X)
            compare(field.text.length, 40)
            keyClick(Qt.Key_Return)
            tryCompare(popup, "opened", false)
            compare(settingsModel.sceneName(3), "x".repeat(40))
            mouseClick(child(body, "sceneHeaderIcon"))
            tryCompare(popup, "opened", true)
            compare(field.text, "x".repeat(40))
            tryVerify(() => field.activeFocus)
            typeReading()
            keyClick(Qt.Key_S)
            // The refusal's line has gone: the swatches move up as the editor is next drawn.
            verify(Render.settle(popup.contentItem))
            mouseClick(child(popup.contentItem, "swatch_brown"))
            compare(settingsModel.sceneColor(3), "brown")
            verify(child(popup.contentItem, "swatch_brown").selected)
            mouseClick(child(popup.contentItem, "iconCell_person.fill"))
            compare(settingsModel.sceneIcon(3), "person.fill")
            compare(settingsModel.sceneColor(3), "purple")
            compare(child(popup.contentItem, "appearanceIcon").glyphName, "person.fill")
            keyClick(Qt.Key_Return)
            tryCompare(popup, "opened", false)
            compare(child(body, "shownSceneName").text, "Readings")

            // The link with do-not-disturb: the sensitive button shows its help on hover and
            // flips the link on a click; it is offered only while Focus integration is on.
            const link = child(body, "linkButton")
            mouseMove(link)
            tryVerify(() => link.tipShown)
            tryCompare(child(link, "sensitiveButtonTip"), "visible", true)
            compare(child(link, "sensitiveButtonTip").children[0].text, "Link with System Focus")
            mouseClick(link)
            verify(scenesBridge.scenes.rowAt(3).isLinked)
            verify(child(body, "linkedCaption").visible)
            compare(link.icon, "link.circle.fill")
            mouseMove(body, 5, 5)
            tryVerify(() => !link.tipShown)
            settingsModel.setValue("enableFocusIntegration", false)
            tryCompare(link, "visible", false)
            settingsModel.setValue("enableFocusIntegration", true)

            // The row menu: only what a scene allows; none where nothing is allowed.
            const menu = child(body, "sceneRowMenu")
            mouseClick(child(body, "sceneRow_Work"), 10, 10, Qt.RightButton)
            tryCompare(menu, "opened", true)
            verify(menuItem(menu, "tuneIconItem").visible)
            verify(menuItem(menu, "deleteSceneItem").visible)
            menu.close()
            tryCompare(menu, "opened", false)
            mouseClick(child(body, "sceneRow_Do Not Disturb"), 10, 10, Qt.RightButton)
            compare(menu.visible, false)

            // Deleting the shown scene from its header clears the selection first.
            mouseClick(child(body, "deleteSceneButton"))
            compare(settingsModel.sceneCount(), 3)
            compare(scenesBridge.values.selected, "")
            verify(child(body, "scenePlaceholder").visible)
        }

        function test_theIconTunerPreviewsAndCopiesTheComposedIcon() {
            const component = Qt.createComponent("qrc:/Orvo/SettingsWindow/qml/IconTunerView.qml")
            compare(component.status, Component.Ready, component.errorString())
            const tuner = createTemporaryObject(component, stage, {
                commonSymbols: iconTunerBridge.values.commonSymbols, suggest: text => iconTunerBridge.suggestions(text),
                resolve: name => iconTunerBridge.resolvedPath(name)
            })
            verify(Render.settle(tuner))
            compare(iconTunerBridge.values.commonSymbols.length, 80)
            compare(iconTunerBridge.values.commonSymbols[0], "airplane")
            // The default rocket is drawn from the set; a custom image that is not falls back to
            // the dashed square, with no path.
            compare(child(tuner, "tunerBackground").name, "custom_rocket_fill")
            verify(child(tuner, "resolvedPath").text.endsWith("custom_rocket_fill.svg"))
            tuner.bgIconName = "custom_nothing_here"
            compare(child(tuner, "tunerBackground").name, "questionmark.square.dashed")
            verify(child(tuner, "resolvedPath").text.endsWith("NOT FOUND"))
            tuner.bgIconName = "custom_rocket_fill"
            compare(iconTunerBridge.suggestions("FILL").length, 20)
            verify(iconTunerBridge.suggestions("FILL").every(n => n.toLowerCase().indexOf("fill") >= 0))
            // Picking a suggestion changes the preview at once.
            const field = child(child(tuner, "backgroundField"), "symbolField")
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Backspace)
            for (const key of [Qt.Key_L, Qt.Key_A, Qt.Key_N, Qt.Key_Y])
                keyClick(key)
            compare(tuner.bgIconName, "lany")
            compare(iconTunerBridge.suggestions("lany"), ["lanyardcard.fill"])
            tuner.bgIconName = "lanyardcard.fill"
            compare(child(tuner, "tunerBackground").name, "lanyardcard.fill")
            verify(child(tuner, "resolvedPath").text.endsWith("lanyardcard.fill.svg".slice(-30)))
            let copied = []
            tuner.copyRequested.connect((bg, fg, cs, cy, ps, py, tile) => copied.push(iconTunerBridge.copySnippet(bg, fg, cs, cy, ps, py, tile)))
            mouseClick(child(tuner, "copySnippet"))
            compare(copied.length, 1)
            verify(copied[0].indexOf('name: "lanyardcard.fill"') >= 0)
            verify(copied[0].indexOf("size: size * 0.655") >= 0)
            verify(copied[0].indexOf('name: "person.fill"') >= 0)
            tuner.fgIconName = ""
            mouseClick(child(tuner, "copySnippet"))
            compare(copied[1].indexOf("person.fill"), -1)
        }

        // Every name the tuner suggests and both of its default pictures draw something: a name
        // without a drawing would show an empty tile. The sheet is left for a person to look at.
        function test_everySuggestedSymbolHasADrawing() {
            const names = iconTunerBridge.values.commonSymbols.concat(["custom_rocket_fill", "custom_mindfulness"])
            compare(names.filter(n => iconTunerBridge.resolvedPath(n) === ""), [])
            const sheet = createTemporaryObject(symbolSheet, stage, {names: names})
            verify(Render.settle(sheet))
            for (const look of Render.looks().filter(l => l.language === "en")) {
                sheet.dark = look.dark
                verify(Render.save(sheet, "SuggestedSymbols-" + look.suffix, Qt.size(sheet.width, sheet.height)))
            }
        }

        function test_aSensitiveButtonWithoutHelpShowsNoTip() {
            const button = createTemporaryQmlObject('import QtQuick; import Orvo.Style as OrvoStyle; '
                                                    + 'OrvoStyle.SensitiveButton { x: 40; y: 40; icon: "link.circle" }', stage)
            let clicks = 0
            button.clicked.connect(() => ++clicks)
            compare(button.width, 28)
            compare(button.height, 28)
            mouseMove(button)
            tryVerify(() => button.hovered)
            compare(button.tipShown, false)
            compare(button.z, 100)
            mouseClick(button)
            compare(clicks, 1)
            button.forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(clicks, 2)
            button.helpText = "Link with System Focus"
            verify(button.tipShown)
            compare(button.width, 28)
            mouseMove(stage, 1, 1)
            tryVerify(() => !button.hovered)
            compare(button.tipShown, false)
            compare(button.z, 1)
        }

        function test_theScenesAdapterSendsActions() {
            const view = openAdapter("scenes", "scenes", true)
            const body = child(view, "scenesBody")
            compare(child(body, "shownSceneName").text, "Reading")
            mouseClick(child(body, "sceneRow_Work"))
            mouseClick(child(body, "addSceneButton"))
            mouseClick(child(body, "deleteSceneButton"))
            child(child(body, "sceneBlacklistSection"), "sceneBlacklistAdd").item.clicked()
            compare(settingsModel.actions(), [
                "setValue scenes.selectedSceneID 00000000-0000-4000-8000-0000000000A1",
                "setValue scenes.add template",
                "setValue scenes.delete 00000000-0000-4000-8000-0000000000A2",
                "chooseApplication sceneBlacklist"])
            // Nothing changed on screen: the next snapshot decides.
            compare(child(body, "shownSceneName").text, "Reading")
        }

        function test_texts_followTheLanguage() {
            const view = openLive()
            settingsModel.setLanguage("de")
            tryCompare(child(view, "detailTitle"), "text", "Allgemein")
            verify(visibleTexts(view).indexOf("Bei Anmeldung starten") >= 0)
            settingsModel.setLanguage("en")
            tryCompare(child(view, "detailTitle"), "text", "General")
        }

        // The history with its sidebar in a CJK language and in French, whose filter words are long.
        function test_zz_renderHistoryInJapaneseAndFrench() {
            for (const language of ["ja", "fr"]) {
                settingsModel.setLanguage(language)
                settingsModel.seedHistory(true, 1200)
                windowBridge.setValue("selectedTab", "activityHistory")
                const view = openLive(false)
                historyBridge.setValue("selectedTimeRange", "last7Days")
                save(view, "SettingsWindow-activityHistory-light-" + language)
            }
        }

        // Images for a person to look at: every view, light and dark, English and German.
        function test_zz_renderImages() {
            settingsModel.addRunning("org.example.Editor", "Editor")
            settingsModel.setList("whitelist", ["org.example.Editor", "<b>markup", "org.example.\u05E9\u05DC\u05D5\u05DD"])
            settingsModel.setValue("enableMemoryPressureBoost", true)
            settingsModel.setValue("enableDockWindowlessAutoQuit", true)
            for (const language of ["en", "de"]) {
                settingsModel.setLanguage(language)
                for (const dark of [false, true]) {
                    const suffix = (dark ? "dark" : "light") + "-" + language
                    settingsModel.seedHistory(true, 1200)
                    settingsModel.setPermission("accessibility", dark)
                    settingsModel.setPermission("helper", false)
                    settingsModel.setPermission("notifications", true)
                    for (const tab of ["general", "privacy", "whitelist", "blacklist", "activityHistory", "appRules", "about", "advanced",
                                       "scenes"]) {
                        windowBridge.setValue("selectedTab", tab)
                        const view = openLive(dark)
                        save(view, "SettingsWindow-" + tab + "-" + suffix)
                        if (tab === "general") {
                            const body = child(view, "generalBody")
                            // A timeout the list lacks, shown and in its list.
                            settingsModel.setValue("quitTimeout", 15)
                            const timeouts = child(body, "idleTimeoutMenu")
                            timeouts.popup.open()
                            tryCompare(timeouts.popup, "opened", true)
                            save(view, "SettingsWindow-general-timeoutInUse-" + suffix)
                            timeouts.popup.close()
                            tryCompare(timeouts.popup, "visible", false)
                            save(view, "SettingsWindow-general-timeoutInUseClosed-" + suffix)
                            settingsModel.setValue("quitTimeout", 900)
                            body.contentY = body.contentHeight - body.height
                            save(view, "SettingsWindow-general-end-" + suffix)
                        }
                        if (tab === "whitelist") {
                            mouseClick(child(view, "addButton"))
                            tryCompare(child(view, "addMenuPopup"), "opened", true)
                            save(view, "SettingsWindow-addMenu-" + suffix)
                            keyClick(Qt.Key_Escape)
                        }
                        if (tab === "appRules") {
                            settingsModel.storeFullRule("org.example.Browser", "Browser")
                            settingsModel.storeFullRule("org.example.Editor", "Editor")
                            appRulesBridge.setValue("selected", "org.example.Browser")
                            // Only for the picture: the switches finish sliding to their place.
                            wait(300)
                            save(view, "SettingsWindow-appRules-editor-" + suffix)
                            const editor = child(view, "ruleEditor")
                            editor.contentY = editor.contentHeight - editor.height
                            save(view, "SettingsWindow-appRules-editor-end-" + suffix)
                            appRulesBridge.removeRule("org.example.Browser")
                            appRulesBridge.removeRule("org.example.Editor")
                            // A file manager's rule: kept folders, what the desktop lacks, the shortcut and its test.
                            settingsModel.setFileManagerAccess(false, false)
                            settingsModel.storeFileManagerRule("org.gnome.Nautilus", "Files")
                            appRulesBridge.setValue("selected", "org.gnome.Nautilus")
                            wait(300)
                            const folders = child(view, "folderList")
                            editor.contentY = Math.min(folders.mapToItem(editor.contentItem, 0, 0).y - 120, editor.contentHeight - editor.height)
                            save(view, "SettingsWindow-appRules-folders-" + suffix)
                            editor.contentY = editor.contentHeight - editor.height
                            save(view, "SettingsWindow-appRules-shortcut-" + suffix)
                            appRulesBridge.shortcutRecorder.start()
                            appRulesBridge.shortcutRecorder.handleModifiers(Qt.ControlModifier | Qt.AltModifier)
                            save(view, "SettingsWindow-appRules-recording-" + suffix)
                            appRulesBridge.shortcutRecorder.cancel()
                            appRulesBridge.removeRule("org.gnome.Nautilus")
                            settingsModel.setFileManagerAccess(true, true)
                        }
                        if (tab === "advanced") {
                            const body = child(view, "advancedBody")
                            advancedBridge.setValue("enableExternalControl", true)
                            for (const part of [0.5, 1]) {
                                body.contentY = (body.contentHeight - body.height) * part
                                wait(300)
                                save(view, "SettingsWindow-advanced-" + (part === 1 ? "end" : "middle") + "-" + suffix)
                            }
                            advancedBridge.setValue("enableExternalControl", false)
                            settingsModel.clearBackups()
                            save(view, "SettingsWindow-advanced-top-" + suffix)
                            // The sync section: a folder chosen and synced; then its chooser.
                            settingsModel.resetSync()
                            advancedBridge.setValue("enableCloudSync", true)
                            const folder = settingsModel.makeSyncFolder("Nextcloud/Orvo Settings")
                            settingsModel.makeSyncFolder("Nextcloud/Documents")
                            compare(advancedBridge.chooseSyncFolder(folder), "")
                            settingsModel.showSyncedAtNineFortyOne()
                            const section = child(body, "syncFolderRow")
                            body.contentY = Math.max(0, section.mapToItem(body.contentItem, 0, 0).y - 140)
                            wait(300)
                            save(view, "SettingsWindow-advanced-sync-" + suffix)
                            view.openSyncFolderSheet()
                            tryCompare(view.syncFolderSheet, "opened", true)
                            view.syncFolderSheet.go(folder.substring(0, folder.lastIndexOf("/")))
                            save(view, "SettingsWindow-syncFolder-" + suffix)
                            view.syncFolderSheet.close()
                            advancedBridge.stopSyncing()
                            body.contentY = 0
                            view.openBackupSheet()
                            tryCompare(view.backupSheet, "opened", true)
                            save(view, "SettingsWindow-backupsEmpty-" + suffix)
                            backupsBridge.createBackup()
                            settingsModel.writeBackupFile("UserSettings_Backup_20260101_090000_000_EEEEEEEE_BeforeCloudSyncDown.json", "{}")
                            backupsBridge.reload()
                            // The file that is no backup, with its red line under the list.
                            for (let i = 0; i < backupsBridge.backups.count; ++i)
                                if (backupsBridge.backups.data(backupsBridge.backups.index(i, 0), 259) === "BeforeCloudSyncDown")
                                    backupsBridge.restore(backupsBridge.backups.data(backupsBridge.backups.index(i, 0), 257))
                            save(view, "SettingsWindow-backups-" + suffix)
                            view.backupSheet.close()
                        }
                        if (tab === "scenes") {
                            settingsModel.resetScenes([0, 2, 8])
                            scenesBridge.setValue("selected", scenesBridge.scenes.rowAt(1).sceneId)
                            scenesBridge.addApplication("sceneWhitelist", "org.example.Editor")
                            scenesBridge.addApplication("sceneBlacklist", "org.example.Game")
                            scenesBridge.setLinked(scenesBridge.scenes.rowAt(1).sceneId, true)
                            save(view, "SettingsWindow-scenes-filled-" + suffix)
                            const body = child(view, "scenesBody")
                            body.openTemplatePicker()
                            tryCompare(child(body, "templateSheet"), "opened", true)
                            save(view, "SettingsWindow-scenes-templates-" + suffix)
                            child(body, "templateSheet").close()
                            tryCompare(child(body, "templateSheet"), "opened", false)
                            body.openAppearanceEditor()
                            tryCompare(child(body, "appearancePopup"), "opened", true)
                            wait(200)
                            save(view, "SettingsWindow-scenes-appearance-" + suffix)
                            child(body, "appearancePopup").close()
                            tryCompare(child(body, "appearancePopup"), "opened", false)
                            // Odd names: right to left, markup, very long; a colour outside the palette.
                            settingsModel.addOddScenes()
                            scenesBridge.setValue("selected", scenesBridge.scenes.rowAt(3).sceneId)
                            save(view, "SettingsWindow-scenes-odd-" + suffix)
                            // The tuner's own window draws with the settings window's Theme.
                            Theme.dark = dark
                            const tunerComponent = Qt.createComponent("qrc:/Orvo/SettingsWindow/qml/IconTunerView.qml")
                            const tuner = createTemporaryObject(tunerComponent, stage, {
                                commonSymbols: iconTunerBridge.values.commonSymbols, suggest: text => iconTunerBridge.suggestions(text),
                                resolve: name => iconTunerBridge.resolvedPath(name),
                                bgIconName: "lanyardcard.fill"
                            })
                            verify(Render.settle(tuner))
                            verify(Render.save(tuner, "IconTuner-" + suffix, Qt.size(650, 700)))
                            tuner.destroy()
                        }
                        if (tab === "activityHistory") {
                            const body = child(view, "activityHistoryBody")
                            historyBridge.setValue("selectedTimeRange", "all")
                            verify(Render.settle(body))
                            const row = descendants(body, "historyRow").find(r => r.failed)
                            historyBridge.toggleExpanded(row.eventId)
                            wait(300)
                            save(view, "SettingsWindow-activityHistory-expanded-" + suffix)
                            body.positionViewAtIndex(body.count / 2, ListView.Center)
                            save(view, "SettingsWindow-activityHistory-middle-" + suffix)
                            historyBridge.setValue("appFilter", "zqxj")
                            body.positionViewAtBeginning()
                            tryCompare(body, "count", 0)
                            save(view, "SettingsWindow-activityHistory-noMatches-" + suffix)
                        }
                        if (tab === "blacklist") {
                            settingsModel.addRunning(settingsModel.systemBundleId(), "Panel")
                            blacklistBridge.add(settingsModel.systemBundleId(), "Panel")
                            tryCompare(child(view, "systemApplicationWarning"), "opened", true)
                            save(view, "SettingsWindow-systemWarning-" + suffix)
                            child(view, "systemApplicationWarning").reject()
                        }
                        view.parent.destroy()
                    }
                    for (const [tab, section] of [["general", "general"], ["blacklist", "applicationList"], ["about", "applicationList"],
                                                  ["appRules", "appRules"], ["scenes", "scenes"], ["privacy", "privacy"],
                                                  ["activityHistory", "activityHistory"]]) {
                        const view = openAdapter(tab, section, true, dark)
                        save(view, "SettingsAdapter-" + section + "-" + tab + "-" + suffix)
                        view.destroy()
                    }
                }
            }
            settingsModel.setLanguage("en")
        }

        // The window at its smallest size: every tab, light and dark, English and German.
        function test_zz_renderImagesAtTheMinimumSize() {
            settingsModel.addRunning("org.example.Editor", "Editor")
            settingsModel.storeFullRule("org.example.Browser", "Browser")
            settingsModel.resetScenes([0, 2, 8])
            stage.width = 640
            stage.height = 400
            for (const language of ["en", "de"]) {
                settingsModel.setLanguage(language)
                for (const dark of [false, true]) {
                    const suffix = (dark ? "dark" : "light") + "-" + language
                    for (const tab of ["general", "privacy", "whitelist", "blacklist", "activityHistory", "appRules", "about", "advanced",
                                       "scenes"]) {
                        windowBridge.setValue("selectedTab", tab)
                        if (tab === "scenes")
                            scenesBridge.setValue("selected", scenesBridge.scenes.rowAt(1).sceneId)
                        const loader = createTemporaryObject(liveView, stage, { dark: dark })
                        tryCompare(loader, "status", Loader.Ready)
                        if (tab === "appRules")
                            appRulesBridge.setValue("selected", "org.example.Browser")
                        verify(Render.settle(loader.item))
                        verify(Render.save(loader.item, "SettingsWindow-small-" + tab + "-" + suffix, Qt.size(640, 400)))
                        // No control is cut by the page's edges: a narrow window wraps, elides or scrolls.
                        const page = child(loader.item, "settingsPage")
                        for (const control of controlsIn(page)) {
                            const at = control.mapToItem(page, 0, 0)
                            verify(at.x >= -0.5 && at.x + control.width <= page.width + 0.5,
                                   tab + " " + suffix + ": " + control + " " + (control.text || "") + " at " + at.x + "+" + control.width
                                   + " in " + page.width)
                        }
                        if (tab === "scenes") {
                            // The appearance editor stays inside the window, its "Done" within reach.
                            const body = child(loader.item, "scenesBody")
                            body.openAppearanceEditor()
                            tryCompare(child(body, "appearancePopup"), "opened", true)
                            const done = child(body, "appearanceDone")
                            const bottom = done.mapToItem(loader.item, 0, done.height).y
                            verify(bottom > 0 && bottom <= loader.item.height, "Done ends at " + bottom)
                            verify(Render.save(loader.item, "SettingsWindow-small-scenes-appearance-" + suffix, Qt.size(640, 400)))
                            child(body, "appearancePopup").close()
                        }
                        loader.destroy()
                    }
                }
            }
            settingsModel.setLanguage("en")
            stage.width = 900
            stage.height = 520
        }

        // The visible switches, buttons and menus under an item.
        function controlsIn(item) {
            let found = []
            for (let i = 0; i < item.children.length; ++i) {
                const c = item.children[i]
                if (!c.visible || c.width <= 0)
                    continue
                if (/^(\w*Switch|\w*Button|OptionMenu|ComboBox)(_QMLTYPE_\d+)?\(/.test(String(c)))
                    found.push(c)
                found = found.concat(controlsIn(c))
            }
            return found
        }

        // The whole window, so that menus and alerts over the view are in the picture.
        function save(item, name) {
            // Render.save draws the item itself; waiting for a frame first would wait out its
            // time-out whenever nothing had changed since the last one.
            verify(Render.save(item, name, Qt.size(900, 520)), name)
        }
    }
}
