import QtQuick
import QtTest
import "Samples.js" as Samples

// Not a check: leaves the popover as a person would see it, as menubar_<appearance>_<language>_
// <count>.png in the build's test folder, in light and dark, English and German, with 3 and 30
// applications (names and icons that must not break the layout among them).
Item {
    id: stage
    width: 320
    height: 640

    FakeMenuBarBridge { id: bridge }

    TestCase {
        name: "RenderForReview"
        when: windowShown

        function render(dark, language, count, hovered) {
            bridge.setLanguage(fixture.table(language))
            bridge.searchText = ""
            bridge.selected = ({})
            bridge.setApps(Samples.apps(count, fixture.dataUrl))
            const component = Qt.createComponent("qrc:/Orvo/MenuBar/qml/MenuBarContentView.qml")
            compare(component.status, Component.Ready, component.errorString())
            const backdrop = createTemporaryObject(backdropComponent, stage, {dark: dark})
            const view = createTemporaryObject(component, backdrop, {bridge: bridge, darkAppearance: dark, x: 10, y: 10})
            backdrop.width = 320
            backdrop.height = Qt.binding(() => view.popoverHeight + 20)
            view.height = Qt.binding(() => view.popoverHeight)
            waitForRendering(backdrop)
            if (hovered) {
                const row = findChild(view, "row:" + hovered)
                mouseMove(row, row.width / 2, row.height / 2)
                tryVerify(() => row.isHovered)
                tryVerify(() => findChild(row, "quitButton").opacity === 1 && findChild(row, "quitButton").scale === 1)
            }
            // The icons load asynchronously.
            tryVerify(() => { const icon = findChild(view, "appIcon"); return icon && icon.ready }, 3000)
            waitForRendering(backdrop)
            let saved = false
            const file = fixture.renderDirectory + "/menubar_" + (dark ? "dark" : "light") + "_" + language + "_" + count + (hovered ? "_hover" : "") + ".png"
            verify(backdrop.grabToImage(function (result) { saved = result.saveToFile(file) }))
            tryVerify(() => saved, 5000, file)
            mouseMove(stage, 1, 1)
        }

        Component {
            id: backdropComponent
            Rectangle {
                property bool dark
                color: dark ? "#1d1f24" : "#c9d3df"
            }
        }

        function test_render_data() {
            return [
                {tag: "light en 3", dark: false, language: "en", count: 3},
                {tag: "dark en 3", dark: true, language: "en", count: 3},
                {tag: "light de 3", dark: false, language: "de", count: 3},
                {tag: "dark de 3", dark: true, language: "de", count: 3},
                {tag: "light en 30", dark: false, language: "en", count: 30},
                {tag: "dark en 30", dark: true, language: "en", count: 30},
                {tag: "light de 30", dark: false, language: "de", count: 30},
                {tag: "dark de 30", dark: true, language: "de", count: 30},
                {tag: "light en 10 hover", dark: false, language: "en", count: 10, hovered: "Music"},
                {tag: "dark de 10 hover", dark: true, language: "de", count: 10, hovered: "Team Chat"},
            ]
        }
        function test_render(data) {
            render(data.dark, data.language, data.count, data.hovered)
        }
    }
}
