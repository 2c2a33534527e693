import QtQuick
import QtTest
import OrvoTest

// The feedback panel of a desktop switch: where and how it stands, how it ends, and its pictures.
Item {
    id: stage
    width: 260
    height: 240

    Rectangle {
        id: backdrop
        anchors.fill: parent
        color: "#808890"
    }

    TestCase {
        name: "SpaceFeedback"
        when: windowShown

        property var body: Qt.createComponent("qrc:/Orvo/Switcher/qml/SpaceFeedbackView.qml")

        function init() {
            // A key a view hands over that its bridge lacks fails the test.
            failOnWarning(/its bridge does not declare/)
        }
        function cleanup() { fixture.clear() }

        function test_thePanelStandsCentredLetsClicksThroughAndFadesOnlyOnSuccess() {
            fixture.setLanguage("en")
            const view = fixture.showFeedback("Mail")
            verify(view)
            verify(fixture.feedbackShown())
            compare(view.width, 220)
            compare(view.height, 200)
            const screen = fixture.feedbackScreen()
            compare(view.x + view.width / 2, screen.x + screen.width / 2)
            compare(view.y + view.height / 2, screen.y + screen.height / 2)
            verify(view.flags & Qt.WindowTransparentForInput)
            verify(view.flags & Qt.WindowDoesNotAcceptFocus)
            verify(view.flags & Qt.Tool)
            const label = findChild(view.contentItem, "spaceFeedbackLabel")
            compare(label.text, "Mail")

            // Confirmed: a moment on screen, then a fade, then gone.
            fixture.fadeFeedback()
            fixture.advanceFeedback(0.7)
            verify(fixture.feedbackShown())
            fixture.advanceFeedback(0.2)
            verify(fixture.feedbackShown(), "fading")
            fixture.advanceFeedback(1.0)
            tryVerify(() => !fixture.feedbackShown())

            // Not confirmed: gone at once.
            fixture.showFeedback("")
            verify(fixture.feedbackShown())
            fixture.closeFeedback()
            verify(!fixture.feedbackShown())
        }

        function test_theCardFadesOutWhenTold() {
            fixture.setLanguage("en")
            const bridge = fixture.feedbackBridge("")
            const view = createTemporaryObject(body, stage, {bridge: bridge, x: 20, y: 20})
            compare(findChild(view, "spaceFeedbackLabel").text, "Desktop") // no name: the plain word
            compare(view.opacity, 1)
            bridge.startFading()
            tryCompare(view, "opacity", 0)
        }

        function test_render_data() {
            return [
                {tag: "light-en", dark: false, language: "en", label: "Desktop 2"},
                {tag: "dark-en", dark: true, language: "en", label: "A very long desktop name that does not fit"},
                {tag: "light-de", dark: false, language: "de", label: ""},
                {tag: "dark-de", dark: true, language: "de", label: "Arbeit"},
            ]
        }

        function test_render(data) {
            backdrop.color = data.dark ? "#1c1c1e" : "#d8dde3"
            fixture.setLanguage(data.language)
            const view = createTemporaryObject(body, stage, {bridge: fixture.feedbackBridge(data.label), dark: data.dark, x: 20, y: 20})
            verify(Render.settle(view))
            verify(Render.save(view, "SpaceFeedback-" + data.tag))
        }
    }
}
