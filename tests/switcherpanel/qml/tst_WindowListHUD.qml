import QtQuick
import QtTest
import OrvoTest

Item {
    id: stage
    width: 420
    height: 640

    Rectangle {
        id: backdrop
        anchors.fill: parent
        color: "#808890"
    }

    TestCase {
        id: testCase
        name: "WindowListHUD"
        when: windowShown

        property var panel: Qt.createComponent("qrc:/Orvo/Switcher/qml/WindowListHUD.qml")

        function init() {
            // A key a view hands over that its bridge lacks fails the test.
            failOnWarning(/its bridge does not declare/)
        }

        function makePanel(count, options) {
            options = options || {}
            fixture.setLanguage(options.language || "en")
            const bridge = fixture.make(count, options.desktops || 4)
            compare(panel.status, Component.Ready, panel.errorString())
            const view = createTemporaryObject(panel, stage, {bridge: bridge, dark: !!options.dark, x: 20, y: 20})
            verify(view !== null)
            return view
        }

        function findAll(item, name, out) {
            out = out || []
            if (item.objectName === name)
                out.push(item)
            for (let i = 0; i < item.children.length; ++i)
                findAll(item.children[i], name, out)
            if (item.contentItem && item.contentItem !== item)
                findAll(item.contentItem, name, out)
            return out
        }

        function titles(view) {
            return findAll(view, "titleText").filter(t => t.visible).map(t => t.text)
        }

        function test_render_data() {
            return [
                {tag: "light-en-3", count: 3, dark: false, language: "en"},
                {tag: "dark-en-3", count: 3, dark: true, language: "en"},
                {tag: "light-de-60", count: 60, dark: false, language: "de"},
                {tag: "dark-de-60", count: 60, dark: true, language: "de"},
                {tag: "light-en-0", count: 0, dark: false, language: "en"},
                {tag: "light-ja-3", count: 3, dark: false, language: "ja"},
            ]
        }

        function test_render(data) {
            backdrop.color = data.dark ? "#1c1c1e" : "#d8dde3"
            const view = makePanel(data.count, data)
            verify(Render.settle(view))
            verify(Render.save(view, "WindowListHUD-" + data.tag))
            compare(view.width, 380)
            verify(view.height <= 640, view.height) // tabs, search, at most 450 of list, the hints
        }

        // Every key the switcher's views name is one their bridges declare.
        function test_theViewsNameOnlyKeysTheirBridgesDeclare() {
            const bridge = fixture.make(2)
            compare(Render.undeclaredKeys(":/Orvo/Switcher/qml", {
                "WindowListHUD.qml:root.bridge": bridge,
                "WindowListHUD.qml:root": bridge,
                "SpaceFeedbackView.qml:root.bridge": fixture.feedbackBridge("Desktop 2")
            }), [])
        }

        function test_titlesArePlainTextAndUntitledWindowsAreNamed() {
            let view = makePanel(6)
            verify(Render.settle(view))
            const shown = titles(view)
            verify(shown.indexOf("<b>Release notes</b> & <i>more</i>") >= 0, shown)
            verify(shown.indexOf("Untitled Window") >= 0, shown)
            verify(shown.indexOf("مرحبا بالعالم — صفحة") >= 0, shown)
            view = makePanel(6, {language: "de"})
            verify(Render.settle(view))
            verify(titles(view).indexOf("Unbenanntes Fenster") >= 0)
            compare(findAll(view, "searchField")[0].placeholderText, "Fenster suchen …")
        }

        // A long title is whole on its line, cut at the row's edge, and scrolls to its end while
        // the pointer is over its row; the marks are the shield and the seal.
        function test_longTitlesScrollWhileHoveredAndMarksShowTheirSymbols() {
            const view = makePanel(6)
            verify(Render.settle(view))
            const longTitle = findAll(view, "titleText").find(t => t.text === "A very long window title that does not fit in the row at all")
            verify(longTitle)
            verify(longTitle.overflow > 0)
            verify(!longTitle.elideAtRest)
            verify(!longTitle.isAnimating)
            mouseMove(longTitle, 5, longTitle.height / 2)
            tryVerify(() => longTitle.isAnimating)
            mouseMove(view, 5, 5)
            tryVerify(() => !longTitle.isAnimating)

            const marks = []
            const walk = item => {
                if (item.hasOwnProperty("name") && item.hasOwnProperty("pointSize") && item.visible
                        && ["shield.checkmark.fill", "xmark.seal.fill", "checkmark.shield.fill", "xmark.octagon.fill"].indexOf(item.name) >= 0)
                    marks.push(item.name)
                for (let i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
            }
            walk(view)
            verify(marks.indexOf("shield.checkmark.fill") >= 0, marks)
            verify(marks.indexOf("xmark.seal.fill") >= 0, marks)
            verify(marks.every(n => n === "shield.checkmark.fill" || n === "xmark.seal.fill"), marks)
        }

        function test_keysSelectFilterAndEscape() {
            const view = makePanel(3)
            const search = findAll(view, "searchField")[0]
            search.forceActiveFocus()
            compare(view.bridge.values.selectedIndex, -1)
            // Each application's row and its process's come before its window: the keys pass over them.
            keyClick(Qt.Key_Down)
            compare(view.bridge.values.selectedIndex, 2)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(view.bridge.values.selectedIndex, 8)
            keyClick(Qt.Key_Up)
            compare(view.bridge.values.selectedIndex, 5)
            const counts = findAll(view, "windowCount").filter(t => t.visible).map(t => t.text)
            verify(counts.length >= 3 && counts.every(t => t === "1 window"), counts)
            keyClick("t")
            keyClick("e")
            keyClick("r")
            keyClick("m")
            compare(search.text, "term")
            compare(view.bridge.values.rowCount, 3)
            // The application, its process and its one window, once the list has laid out the rows
            // that went (it takes them away at its next layout, as the frame is drawn).
            verify(Render.settle(view))
            compare(Array.from(new Set(titles(view))), ["Terminal", "~/src/orvo: make"])
            // Opened again, the last search is there but chosen: typing starts a new one.
            fixture.appear(view.bridge)
            keyClick("m")
            keyClick("a")
            compare(search.text, "ma")
            compare(view.bridge.values.searchText, "ma")
        }

        // The busy indicator is there only while the windows load, and the search field makes room for it.
        function test_busyIndicatorOnlyWhileLoading() {
            const view = makePanel(3)
            const search = findAll(view, "searchField")[0]
            const wide = search.width
            compare(findAll(view, "busyIndicator").length, 0)
            fixture.setLoading(view.bridge, true)
            const busy = findAll(view, "busyIndicator")
            compare(busy.length, 1)
            verify(busy[0].visible && busy[0].running)
            verify(search.width < wide, search.width)
            fixture.setLoading(view.bridge, false)
            compare(findAll(view, "busyIndicator").length, 0)
            compare(search.width, wide)
        }

        function test_tabsShowTheDesktopsAndHideWithOneDesktop() {
            let view = makePanel(3)
            const bar = findAll(view, "tabBar")[0]
            verify(bar.visible)
            compare(view.bridge.values.tabs.length, 4)
            // The names the window manager publishes, else the numbered desktop of the language.
            compare(view.bridge.values.tabs.map(t => t.title), ["Desktop 1", "Mail", "Code", "Desktop 4"])
            verify(view.bridge.values.tabs[0].isSelected)
            // "Desktop" is in every table.
            compare(makePanel(3, {language: "de"}).bridge.values.tabs[0].title, "Schreibtisch 1")
            view = makePanel(3, {desktops: 1})
            verify(!findAll(view, "tabBar")[0].visible)
        }

        function test_emptyStateAndListBound() {
            let view = makePanel(0)
            verify(findAll(view, "emptyState")[0].visible)
            compare(view.bridge.values.listHeight, 180)
            view = makePanel(60)
            compare(view.bridge.values.listHeight, 450)
            const list = findAll(view, "windowList")[0]
            compare(list.height, 450)
        }
    
        function rowAt(view, index) {
            return findAll(view, "windowList")[0].itemAtIndex(index)
        }

        function restOnMenuButton(view, index) {
            const row = rowAt(view, index)
            mouseMove(row, 100, row.height / 2)
            const button = findAll(row, "moreButton")[0]
            tryVerify(function () { return button.visible })
            mouseMove(button, button.width / 2, button.height / 2)
            return button
        }

        function entries(view) {
            return view.bridge.values.menuItems.map(i => i.divider ? "-" : i.title)
        }

        // The row menu opens by itself once the pointer has rested 0.35 s on a row's menu button,
        // under that button; it stays while the pointer is in it and closes two checks (0.25 s
        // apart) after the pointer has left both.
        function test_rowMenuOpensOnRestAndClosesWhenThePointerLeaves() {
            const view = makePanel(3)
            verify(Render.settle(view))
            let button = restOnMenuButton(view, 1)
            fixture.advance(0.3)
            verify(!view.rowMenu.opened)
            mouseMove(rowAt(view, 1), 100, 5) // left the button before the menu came
            fixture.advance(1)
            verify(!view.rowMenu.opened)

            button = restOnMenuButton(view, 1)
            fixture.advance(0.35)
            compare(view.bridge.values.menuRow, 1)
            tryVerify(function () { return view.rowMenu.opened })
            compare(entries(view), ["Close Window", "Quit App", "-", "Force Quit"])
            // Other values changing while it is open leave its entries as they are.
            const firstEntry = view.rowMenu.itemAt(0)
            verify(view.bridge.handleKey(Qt.Key_Down, 0, ""))
            compare(view.bridge.values.selectedIndex, 2)
            verify(view.rowMenu.itemAt(0) === firstEntry, "the open menu's entries were made again")
            const below = button.mapToItem(null, 0, button.height)
            const menuAt = view.rowMenu.background.mapToItem(null, 0, 0)
            fuzzyCompare(menuAt.y, below.y, 2)
            verify(button.visible, "the button stays while its menu is open")

            // Into the menu: it stays. (The test's pointer does not reach the popup's entries, so the
            // view's report of a pointer in the menu is made here.)
            mouseMove(stage, stage.width - 2, stage.height - 2)
            view.bridge.setPointerNearMenu(true)
            fixture.advance(1)
            verify(view.rowMenu.opened)
            // Away from both: closed after the second check.
            view.bridge.setPointerNearMenu(view.pointerNearMenu)
            verify(!view.pointerNearMenu)
            fixture.advance(0.25)
            verify(view.rowMenu.opened)
            fixture.advance(0.25)
            tryVerify(function () { return !view.rowMenu.opened })
            compare(view.bridge.values.menuRow, -1)
        }

        // A click on the button opens the menu at once (and does not switch to the row's window);
        // an entry acts on that row's window.
        function test_rowMenuEntryActsOnItsRow() {
            const view = makePanel(3)
            verify(Render.settle(view))
            const button = restOnMenuButton(view, 2) // the first window's row
            mouseClick(button)
            tryVerify(function () { return view.rowMenu.opened })
            compare(view.bridge.values.selectedIndex, -1)
            const titles = findAll(view.rowMenu.contentItem, "menuEntryTitle")
            const force = titles.filter(t => t.text === "Force Quit")[0]
            verify(force !== undefined)
            verify(Qt.colorEqual(force.color, "#ff3b30") || force.color.r > 0.9 && force.color.g < 0.4, force.color)
            // The test's pointer does not reach the popup's entries: the first is chosen as a click does.
            view.rowMenu.itemAt(0).triggered()
            tryVerify(function () { return fixture.closeRequests() === 1 })
        }

        function test_renderRowMenu_data() {
            return [
                {tag: "menu-light-en", dark: false, language: "en"},
                {tag: "menu-dark-de", dark: true, language: "de"},
            ]
        }

        function test_renderRowMenu(data) {
            backdrop.color = data.dark ? "#1c1c1e" : "#d8dde3"
            const view = makePanel(3, data)
            verify(Render.settle(view))
            mouseClick(restOnMenuButton(view, 0))
            tryVerify(function () { return view.rowMenu.opened })
            // The picture waits for the end of the menu's opening transition.
            tryVerify(function () { return view.rowMenu.opacity === 1 && view.rowMenu.scale === 1 })
            verify(Render.settle(view.Window.window.contentItem))
            const scene = view.Window.window.contentItem
            verify(Render.save(scene, "WindowListHUD-" + data.tag))
            view.rowMenu.close()
        }
    }
}
