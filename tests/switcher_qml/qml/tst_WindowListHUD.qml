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
            ]
        }

        function test_render(data) {
            backdrop.color = data.dark ? "#1c1c1e" : "#d8dde3"
            const view = makePanel(data.count, data)
            waitForRendering(view)
            verify(Render.save(view, "WindowListHUD-" + data.tag))
            compare(view.width, 380)
            verify(view.height <= 640, view.height) // tabs, search, at most 450 of list, the hints
        }

        function test_titlesArePlainTextAndUntitledWindowsAreNamed() {
            let view = makePanel(6)
            waitForRendering(view)
            const shown = titles(view)
            verify(shown.indexOf("<b>Release notes</b> & <i>more</i>") >= 0, shown)
            verify(shown.indexOf("Untitled Window") >= 0, shown)
            verify(shown.indexOf("مرحبا بالعالم — صفحة") >= 0, shown)
            view = makePanel(6, {language: "de"})
            waitForRendering(view)
            verify(titles(view).indexOf("Unbenanntes Fenster") >= 0)
            compare(findAll(view, "searchField")[0].placeholderText, "Fenster suchen …")
        }

        function test_keysSelectFilterAndEscape() {
            const view = makePanel(3)
            const search = findAll(view, "searchField")[0]
            search.forceActiveFocus()
            compare(view.bridge.selectedIndex, -1)
            keyClick(Qt.Key_Down)
            compare(view.bridge.selectedIndex, 0)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(view.bridge.selectedIndex, 2)
            keyClick(Qt.Key_Up)
            compare(view.bridge.selectedIndex, 1)
            keyClick("t")
            keyClick("e")
            keyClick("r")
            keyClick("m")
            compare(search.text, "term")
            compare(view.bridge.rowCount, 1)
            verify(titles(view).every(t => t === "~/src/orvo: make"), titles(view))
        }

        function test_tabsShowTheDesktopsAndHideWithOneDesktop() {
            let view = makePanel(3)
            const bar = findAll(view, "tabBar")[0]
            verify(bar.visible)
            compare(view.bridge.tabs.length, 4)
            verify(view.bridge.tabs[0].isSelected)
            view = makePanel(3, {desktops: 1})
            verify(!findAll(view, "tabBar")[0].visible)
        }

        function test_emptyStateAndListBound() {
            let view = makePanel(0)
            verify(findAll(view, "emptyState")[0].visible)
            compare(view.bridge.listHeight, 180)
            view = makePanel(60)
            compare(view.bridge.listHeight, 450)
            const list = findAll(view, "windowList")[0]
            compare(list.height, 450)
        }
    }
}
