import QtQuick
import QtTest
import OrvoTest
import "Samples.js" as Samples

// The popover as a whole, fed by the bridge double: its size rule, rows, search, menus, the
// centre control, bad input, and nothing running while it is closed.
Item {
    id: stage
    width: 340
    height: 660

    FakeMenuBarBridge { id: bridge }

    // The scenes the header's control switches, as a SceneSwitchBridge gives them.
    QtObject {
        id: sceneSwitch
        property var toggled: []
        property var values: ({ scenes: [
            { sceneId: "A", name: "Do Not Disturb", iconName: "moon.fill", colorName: "indigo", isActive: false },
            { sceneId: "B", name: "Reading", iconName: "book.fill", colorName: "orange", isActive: true },
            { sceneId: "C", name: "<b>\u05e2\u05d1\u05d5\u05d3\u05d4</b> & a very long name that does not fit", iconName: "not.a.symbol",
              colorName: "violet", isActive: false }
        ] })
        function toggle(id) { toggled = toggled.concat([id]) }
    }

    TestCase {
        id: testCase
        name: "MenuBarPopover"
        when: windowShown

        property Item view

        function init() {
            bridge.calls = []
            bridge.searchText = ""
            bridge.selected = ({})
            bridge.visible = true
            bridge.showOnboardingMenuItem = false
            bridge.helperInstalled = true
            bridge.showHiddenApps = false
            bridge.updateAvailable = false
            bridge.showUsageTips = true
            bridge.canOpenAbout = true
            bridge.canOpenSettings = true
            bridge.canCheckForUpdates = true
            fixture.setLanguage("en")
            bridge.setApps(Samples.apps(3, fixture.dataUrl))
            const component = Qt.createComponent("qrc:/Orvo/MenuBar/qml/MenuBarContentView.qml")
            compare(component.status, Component.Ready, component.errorString())
            view = createTemporaryObject(component, stage, {bridge: bridge, dark: false})
            verify(view)
            verify(Render.settle(view))
        }

        function control(name, parent) {
            const item = findChild(parent || view, name)
            verify(item, name)
            return item
        }

        function rows() {
            const list = []
            const listView = control("listFlickable")
            for (let i = 0; i < listView.count; ++i)
                list.push(listView.itemAtIndex(i))
            return list
        }

        function rowNamed(name) {
            // The list lays out its rows before the next frame, not as the model changes.
            tryVerify(() => findChild(view, "row:" + name) !== null, 1000, name)
            const row = findChild(view, "row:" + name)
            verify(row, name)
            return row
        }

        function test_sizeRule_data() {
            return [
                {tag: "no apps", count: 0, scrolls: false},
                {tag: "3 apps", count: 3, scrolls: false},
                {tag: "8 apps", count: 8, scrolls: false},
                {tag: "9 apps", count: 9, scrolls: true},
                {tag: "30 apps", count: 30, scrolls: true},
            ]
        }
        function test_sizeRule(data) {
            bridge.setApps(Samples.apps(data.count, fixture.dataUrl))
            verify(Render.settle(view))
            compare(view.width, 300)
            const list = control("appList")
            compare(list.scrolls, data.scrolls)
            compare(control("listScrollBar").visible, data.scrolls)
            verify(list.height <= 450)
            verify(view.popoverHeight >= 80 && view.popoverHeight <= 600)
            if (data.count === 0) {
                verify(control("emptyState").visible)
                compare(control("emptyState").height, 100)
            }
            if (data.count <= 8)
                compare(list.height, 4 + data.count * 41 + 4 + 1 + (data.count === 0 ? 100 : 0))
            else
                compare(list.height, Math.min(450, 4 + data.count * 41 + 4 + 1))
            if (data.count === 30)
                compare(list.height, 450)
        }

        function test_rowsShowTheApplications() {
            const shown = rows()
            compare(shown.length, 3)
            compare(rowNamed("Firefox Web Browser").row.pid, 1000)
            // A countdown below 15 seconds shows its number; the ring follows the progress.
            const editorRing = control("countdownRing", rowNamed("Text Editor"))
            verify(editorRing.hasProgress)
            compare(control("secondsText", editorRing).text, "9")
            compare(control("resourceText", rowNamed("Music")).text, "143 MB")
            compare(control("badge", rowNamed("Music")).name, "speaker.wave.2.fill")
        }

        function test_searchFieldFiltersTheRows() {
            const field = control("searchField")
            verify(control("searchPrompt").visible)
            compare(control("searchPrompt").text, "Search...")
            verify(!control("clearButton").visible)
            mouseClick(field)
            keyClick("M")
            keyClick("U")
            compare(bridge.searchText, "MU")
            compare(rows().length, 1)
            verify(control("clearButton").visible)
            // Spaces count as text.
            bridge.searchText = "  "
            verify(control("clearButton").visible)
            compare(rows().length, 0)
            verify(control("emptyState").visible)
            mouseClick(control("clearButton"))
            compare(bridge.searchText, "")
            compare(rows().length, 3)
            verify(!control("clearButton").visible)
        }

        function test_theHeaderShowsTheSceneThatIsOnAndSwitchesScenes() {
            compare(control("sceneButton").visible, false) // no scenes handed in: no control
            const component = Qt.createComponent("qrc:/Orvo/MenuBar/qml/MenuBarContentView.qml")
            const withScenes = createTemporaryObject(component, stage, {bridge: bridge, sceneSwitch: sceneSwitch, dark: false})
            verify(Render.settle(withScenes))
            const button = control("sceneButton", withScenes)
            verify(button.visible)
            compare(control("activeSceneName", withScenes).text, "Reading")
            compare(control("activeSceneIcon", withScenes).glyphName, "book.closed.fill")
            mouseClick(button)
            const menu = control("sceneMenu", withScenes)
            tryVerify(() => menu.visible)
            verify(Render.settle(menu.contentItem))
            const entries = control("sceneMenu", withScenes).entries
            compare(entries.map(e => e.title), ["Off"].concat(sceneSwitch.values.scenes.map(s => s.name)))
            compare(entries.map(e => e.checked), [false, false, true, false])
            verify(Render.save(menu.contentItem, "PopoverSceneMenu-light-en", Qt.size(menu.width, menu.height)))
            mouseClick(control("entry:Do Not Disturb", menu.contentItem))
            compare(sceneSwitch.toggled, ["A"])
            verify(!menu.visible)
            // The scene that is on is turned off from the same menu, whose entries are made anew.
            mouseClick(button)
            tryVerify(() => menu.visible)
            verify(Render.settle(menu.contentItem))
            mouseClick(control("entry:Reading", menu.contentItem))
            compare(sceneSwitch.toggled, ["A", "B"])
            // "Off" turns off the scene that is on, and is checked while none is.
            mouseClick(button)
            tryVerify(() => menu.visible)
            verify(Render.settle(menu.contentItem))
            mouseClick(control("entry:Off", menu.contentItem))
            compare(sceneSwitch.toggled, ["A", "B", "B"])
            // With none on, the control shows the Focus symbol alone.
            const saved = sceneSwitch.values.scenes
            sceneSwitch.values = { scenes: saved.map(s => Object.assign({}, s, { isActive: false })) }
            compare(control("activeSceneName", withScenes).visible, false)
            compare(menu.entries[0].checked, true)
            compare(menu.entries[0].action, "")
            sceneSwitch.values = { scenes: saved }
            for (const dark of [false, true]) {
                withScenes.dark = dark
                verify(Render.save(withScenes, "PopoverWithScenes-" + (dark ? "dark" : "light"), Qt.size(300, withScenes.popoverHeight)))
            }
        }

        function menuEntryCount(item) {
            let count = String(item.objectName || "").startsWith("entry:") ? 1 : 0
            for (let i = 0; i < item.children.length; ++i)
                count += menuEntryCount(item.children[i])
            return count
        }

        // No menu's window is made before it first opens, and a closed menu holds no entry items:
        // many scenes cost nothing until their menu opens, and a switch meanwhile builds none.
        function test_theSceneMenuMakesItsEntriesOnlyWhileOpen() {
            const many = createTemporaryQmlObject("import QtQml; QtObject { property var values: ({ scenes: [] }); function toggle(id) {} }", stage)
            const scenes = []
            for (let i = 0; i < 300; ++i)
                scenes.push({ sceneId: "S" + i, name: "Scene " + i, iconName: "moon.fill", colorName: "indigo", isActive: i === 0 })
            many.values = { scenes: scenes }
            const component = Qt.createComponent("qrc:/Orvo/MenuBar/qml/MenuBarContentView.qml")
            const withScenes = createTemporaryObject(component, stage, {bridge: bridge, sceneSwitch: many, dark: false})
            verify(Render.settle(withScenes))
            for (const name of ["sceneMenu", "footerMenu", "rowMenu"])
                compare(findChild(withScenes, name), null, name)
            many.values = { scenes: scenes.map((s, i) => Object.assign({}, s, { isActive: i === 1 })) }
            mouseClick(control("sceneButton", withScenes))
            const menu = control("sceneMenu", withScenes)
            tryVerify(() => menu.visible)
            compare(menu.entries.length, 301)
            compare(menu.entries[2].checked, true)
            compare(menuEntryCount(menu.contentItem), 301)
            withScenes.closeFooterMenus()
            tryVerify(() => !menu.visible)
            compare(menuEntryCount(menu.contentItem), 0)
            many.values = { scenes: scenes }
            compare(menu.entries[1].checked, true)
            compare(menuEntryCount(menu.contentItem), 0)
        }

        function test_footerMenuFollowsItsInputs() {
            const shell = control("shell")
            let titles = shell.menuEntries.map(e => e.kind === "divider" ? "-" : e.title)
            compare(titles, ["About", "System Cleanup", "Show Hidden Apps", "Hide Background Apps", "-",
                             "Check for Updates...", "Quit Orvo"])
            bridge.showOnboardingMenuItem = true
            bridge.helperInstalled = false
            bridge.showHiddenApps = true
            titles = shell.menuEntries.map(e => e.kind === "divider" ? "-" : e.title)
            compare(titles, ["Show Onboarding", "-", "About", "Hide Hidden Apps", "Hide Background Apps", "-",
                             "Check for Updates...", "Quit Orvo"])
            compare(shell.menuEntries[3].icon, "eye.slash")

            mouseClick(control("menuButton"))
            const menu = control("footerMenu")
            tryVerify(() => menu.visible)
            const hide = control("entry:Hide Hidden Apps", menu.contentItem)
            verify(Render.settle(menu.contentItem))
            mouseClick(hide)
            compare(bridge.calls, ["actions.setHiddenApps:false"])
            verify(!menu.visible)
            mouseClick(control("settingsButton"))
            compare(bridge.calls[1], "actions.openSettings")
            mouseClick(control("menuButton"))
            tryVerify(() => menu.visible)
            const about = control("entry:About", menu.contentItem)
            verify(Render.settle(menu.contentItem))
            mouseClick(about)
            compare(bridge.calls[2], "actions.openWindow:about")

            verify(!control("updateDot").visible)
            bridge.updateAvailable = true
            verify(control("updateDot").visible)

            // Entries whose window or updater does not exist are left out, the gear too.
            bridge.canOpenAbout = false
            bridge.canCheckForUpdates = false
            bridge.canOpenSettings = false
            titles = shell.menuEntries.map(e => e.kind === "divider" ? "-" : e.title)
            compare(titles, ["Show Onboarding", "-", "Hide Hidden Apps", "Hide Background Apps", "-", "Quit Orvo"])
            verify(!control("settingsButton").visible)
        }

        // The value-rendered popover hands the shell only the values it has: what it leaves out
        // shows as it does when the settings window exists, and an edit leaves as a key and value.
        function test_theShellTakesAMapWithoutTheKeysItLeavesOut() {
            const component = Qt.createComponent("qrc:/Orvo/MenuBar/qml/OrvoMenuBarShell.qml")
            compare(component.status, Component.Ready, component.errorString())
            const footerEntries = fixture.footerEntries({helperInstalled: true, canCheckForUpdates: true,
                                                         windows: ["about", "onboarding", "maintenance"]})
            const shell = createTemporaryObject(component, stage, {values: {searchText: "no", footerEntries: footerEntries}})
            verify(Render.settle(shell))
            compare(shell.menuEntries.map(e => e.kind === "divider" ? "-" : e.title),
                    ["About", "System Cleanup", "Show Hidden Apps", "Show Background Apps", "-", "Check for Updates...", "Quit Orvo"])
            verify(control("settingsButton", shell).visible)
            verify(shell.compositing)
            const field = control("searchField", shell)
            compare(field.text, "no")
            const edits = []
            shell.edited.connect((key, value) => edits.push(key + "=" + value))
            field.forceActiveFocus()
            field.cursorPosition = field.text.length
            keyClick("W")
            compare(edits, ["searchText=noW"])
        }

        function test_footerMenuSpeaksTheLanguage_data() {
            return [
                {tag: "de", about: "Über", quit: "Orvo beenden", search: "Suchen …", empty: "Keine Apps gefunden"},
                {tag: "es", about: "Acerca de", quit: "Salir de Orvo", search: "Buscar...", empty: "No se encontraron apps"},
                {tag: "fr", about: "À propos", quit: "Quitter Orvo", search: "Rechercher…", empty: "Aucune app trouvée"},
            ]
        }
        function test_footerMenuSpeaksTheLanguage(data) {
            fixture.setLanguage(data.tag)
            const entries = control("shell").menuEntries
            compare(entries[0].title, data.about)
            compare(entries[entries.length - 1].title, data.quit)
            compare(control("searchPrompt").text, data.search)
            bridge.setApps([])
            compare(control("appList").emptyText, data.empty)
        }

        function test_restingOnMoreAsksForTheMenuWhoseEntriesGoToTheBridge() {
            const row = rowNamed("Firefox Web Browser")
            mouseMove(row, row.width / 2, row.height / 2)
            tryVerify(() => row.isHovered)
            const more = control("moreButton", row)
            verify(more.visible)
            mouseMove(more, more.width / 2, more.height / 2)
            compare(bridge.calls[bridge.calls.length - 1], "setMoreHovered:1000")
            // The bridge times the rest and opens the menu; the view shows it in its own window.
            bridge.openMenu(1000, Samples.menu(false))
            const menu = control("rowMenu")
            tryVerify(() => menu.visible)
            const force = control("entry:Force Quit", menu.contentItem)
            verify(force.entry.destructive)
            compare(force.tint, "#ff3b30")
            verify(Render.settle(menu.contentItem))
            mouseClick(force)
            compare(bridge.calls[bridge.calls.length - 1], "chooseMenuItem:1000/forceQuit")
            tryVerify(() => !menu.visible)
        }

        function test_hoverShowsQuitButtonAndStatusCapsule() {
            const row = rowNamed("Music")
            // Not made, or not shown, before the first hover.
            verify(!findChild(row, "statusCapsule")?.visible)
            mouseMove(row, row.width / 2, row.height / 2)
            tryVerify(() => row.isHovered)
            tryVerify(() => control("quitButton", row).opacity === 1)
            const capsule = control("statusCapsule", row)
            verify(capsule.visible)
            verify(capsule.width >= 104 && capsule.width <= 150)
            // The capsule takes the figure's place.
            compare(control("resourceText", row).text, "")
            mouseClick(control("quitButton", row))
            compare(bridge.calls[bridge.calls.length - 1], "requestQuit:1002")
            // On the name, clear of the buttons: the row's click. The "more" button takes its own.
            mouseClick(row, 100, row.height / 2)
            compare(bridge.calls[bridge.calls.length - 1], "activateOrHide:1002")
            mouseClick(control("moreButton", row))
            compare(bridge.calls[bridge.calls.length - 1], "clickMore:1002")
        }

        function test_selectionShowsTheQuitControl() {
            verify(control("tipLine").visible)
            bridge.toggleSelect(1000)
            bridge.toggleSelect(1001)
            bridge.toggleSelect(1002)
            const button = control("quitSelectionButton")
            verify(button.visible)
            verify(!control("tipLine").visible)
            compare(control("quitSelectionText").text, "Quit 3 Selected")
            verify(control("selectionButton", rowNamed("Music")))
            mouseClick(button)
            compare(bridge.calls[bridge.calls.length - 1], "quitSelection")

            fixture.setLanguage("de")
            compare(control("quitSelectionText").text, "3 ausgewählte beenden")

            bridge.selected = ({})
            bridge.showUsageTips = false
            bridge.refresh()
            verify(!control("tipLine").visible)
            verify(!control("quitSelectionButton").visible)
        }

        function test_aLongTipIsOneLineThatScrollsWhileHovered() {
            bridge.currentTip = "Rest the pointer on a row's more button to open its menu, or click the button to open it at once."
            const tip = control("tipLine")
            compare(tip.height, 18)
            verify(tip.overflow > 0)
            verify(!tip.isAnimating)
            mouseMove(tip, tip.width / 2, tip.height / 2)
            tryVerify(() => bridge.tipHovered)
            tryVerify(() => tip.isAnimating)
            verify(findChild(tip, "marqueeScroll").running)
            mouseMove(view, 5, 5)
            tryVerify(() => !tip.isAnimating)
        }

        function test_badInputStaysOnOneLine() {
            bridge.setApps(Samples.apps(10, fixture.dataUrl))
            verify(Render.settle(view))
            for (const name of ["A very long application name that keeps going well past the edge of the popover row",
                                "محرر النصوص العربي", "Two\nLines\r\nName", "<b>Bold</b> &amp; <a href=\"x\">link</a>"]) {
                const row = rowNamed(name)
                compare(row.height, 40, name)
                const label = control("nameText", row)
                compare(label.height, 18)
                verify(label.width < 200, name)
                const text = label.children[0]
                compare(text.textFormat, Text.PlainText)
                compare(text.lineCount, 1, name)
                verify(text.text.indexOf("\n") < 0)
            }
            compare(control("nameText", rowNamed("<b>Bold</b> &amp; <a href=\"x\">link</a>")).children[0].text,
                    "<b>Bold</b> &amp; <a href=\"x\">link</a>")
            // A missing icon and a broken one draw nothing; the rows keep their size.
            const missing = control("appIcon", rowNamed("<b>Bold</b> &amp; <a href=\"x\">link</a>"))
            const broken = control("appIcon", rowNamed("Broken Icon"))
            tryVerify(() => control("iconImage", broken).status === Image.Error)
            verify(!missing.ready && !broken.ready)
            verify(!control("iconImage", broken).visible)
            compare(rowNamed("Broken Icon").height, 40)
            tryVerify(() => control("appIcon", rowNamed("Music")).ready)
        }

        function test_nothingRunsWhileClosed() {
            bridge.setApps(Samples.apps(16, fixture.dataUrl))
            verify(Render.settle(view))
            const terminal = rowNamed("Terminal")
            const turn = control("boltTurn", terminal)
            verify(turn.running)
            const longRow = rowNamed("A very long application name that keeps going well past the edge of the popover row")
            mouseMove(longRow, longRow.width / 2, longRow.height / 2)
            const scroll = control("marqueeScroll", longRow)
            tryVerify(() => scroll.running)

            bridge.visible = false
            verify(!turn.running)
            verify(!scroll.running)
            bridge.visible = true
            verify(turn.running)
        }

        // Scrolling, a long name stays clear of the hover buttons at the row's end.
        function test_aLongNameScrollsClearOfTheRowButtons() {
            bridge.setApps(Samples.apps(10, fixture.dataUrl))
            verify(Render.settle(view))
            const row = rowNamed("A very long application name that keeps going well past the edge of the popover row")
            mouseMove(row, 150, row.height / 2)
            const scroll = control("marqueeScroll", row)
            tryVerify(() => scroll.running)
            const name = control("nameText", row)
            const label = name.children[0]
            tryVerify(() => name.offset < -20)
            verify(name.clip)
            const more = control("moreButton", row)
            const nameEnd = name.mapToItem(row, name.width, 0).x
            verify(nameEnd <= more.mapToItem(row, 0, 0).x, nameEnd)
            verify(label.width > name.width) // whole while it scrolls, cut by the strip
            verify(Render.save(view, "PopoverLongNameScrolling", Qt.size(300, view.popoverHeight)))
        }

        // The list's scroll bar: its handle drags the list, a press beside it brings the handle
        // there, and the wheel over it scrolls the list.
        function test_scrollBarMovesTheList() {
            bridge.setApps(Samples.apps(30, fixture.dataUrl))
            verify(Render.settle(view))
            const list = control("listFlickable")
            const bar = control("listScrollBar")
            const handle = control("scrollHandle", bar)
            verify(bar.x + bar.width <= list.width && bar.height === list.height)
            verify(handle.height >= handle.width && handle.height < bar.height / 2, handle.height)
            const top = list.contentY
            const grip = handle.y + 4
            mousePress(bar, bar.width / 2, grip)
            mouseMove(bar, bar.width / 2, grip + 30)
            mouseMove(bar, bar.width / 2, grip + 60)
            mouseRelease(bar, bar.width / 2, grip + 60)
            verify(list.contentY > top + 60, list.contentY)
            verify(Math.abs(handle.y - (grip + 60 - 4)) < 8, handle.y)
            const dragged = list.contentY
            // The list estimates its height from the rows it has made: the end is near, not exact.
            mouseClick(bar, bar.width / 2, bar.height - 2)
            tryVerify(() => list.contentY > dragged + 200)
            verify(handle.y + handle.height > bar.height - 20, handle.y)
            const end = list.contentY
            mouseWheel(bar, bar.width / 2, bar.height / 2, 0, 120)
            tryVerify(() => list.contentY < end)
            verify(Render.save(view, "PopoverScrolled", Qt.size(300, view.popoverHeight)))
        }

        // The gear's tip shows after the pointer rests on it, inside the window, its text as it
        // stands.
        function test_settingsTipShowsInsideTheWindow() {
            const gear = control("settingsButton")
            mouseMove(gear, gear.width / 2, gear.height / 2)
            const tip = control("settingsHelp")
            verify(!tip.opened)
            tryVerify(() => tip.opened)
            const bubble = control("toolTipBubble", view.Window.contentItem)
            compare(control("toolTipText", bubble).text, "Settings...")
            compare(control("toolTipText", bubble).textFormat, Text.PlainText)
            const place = bubble.mapToItem(view, 0, 0)
            const at = gear.mapToItem(view, 0, 0)
            verify(place.x >= 6 && place.x + bubble.width <= view.width - 6, place.x)
            verify(place.y + bubble.height <= at.y, "above the gear: " + place.y)
            // The tip is drawn over the whole window, outside the popover's own items.
            verify(Render.save(view.Window.contentItem, "PopoverSettingsTip", Qt.size(view.Window.contentItem.width, view.Window.contentItem.height)))
            mouseMove(view, 150, 20)
            tryVerify(() => !tip.opened)
        }

        function test_systemAppWarningAsksFirst() {
            bridge.systemAppBlacklistConfirmationRequested(1001, "⚠️ System App Safety Warning",
                "You are adding \"Text Editor\" to the auto-quit blacklist.", "Cancel Addition", "Add to Blacklist Anyway")
            const dialog = control("systemAppWarning")
            tryVerify(() => dialog.opened)
            verify(view.implicitHeight >= dialog.implicitHeight)
            verify(Render.save(view, "PopoverSystemAppWarning", Qt.size(300, view.popoverHeight)))
            // Modal: a click on the popover behind it reaches nothing there.
            mouseClick(view, 150, view.popoverHeight - 10)
            verify(dialog.opened)
            mouseClick(control("warningCancel", dialog.footer))
            tryVerify(() => !dialog.opened)
            verify(bridge.calls.indexOf("confirmBlacklist:1001") < 0)
            bridge.systemAppBlacklistConfirmationRequested(1001, "t", "m", "Cancel Addition", "Add to Blacklist Anyway")
            tryVerify(() => dialog.opened)
            mouseClick(control("warningConfirm", dialog.footer))
            compare(bridge.calls[bridge.calls.length - 1], "confirmBlacklist:1001")
        }
    }
}
