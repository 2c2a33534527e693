import QtQuick
import QtTest
import Orvo.Style
import OrvoTest

// The hint bubble after onboarding, fed as its window feeds it: its arrow on the side facing the
// icon, its words whole, and a tap that asks to dismiss it.
Item {
    id: stage
    width: 600
    height: 300

    // Stands in for the MenuBarHintWindow that shows the bubble.
    QtObject {
        id: hint
        property string text
        property string arrow: "up"
        property int arrowAt: 0
        property int dismissals: 0
        function dismiss() { dismissals += 1 }
    }

    TestCase {
        name: "MenuBarHint"
        when: windowShown

        function init() {
            hint.dismissals = 0
            fixture.setLanguage("en")
        }

        function bubbleFor(arrow, key, dark) {
            hint.arrow = arrow
            hint.arrowAt = 60
            hint.text = Theme.tr(key)
            const component = Qt.createComponent("qrc:/Orvo/MenuBar/qml/MenuBarHintView.qml")
            compare(component.status, Component.Ready, component.errorString())
            const view = createTemporaryObject(component, stage, {bridge: hint, dark: dark === true})
            verify(view)
            verify(Render.settle(view))
            return view
        }

        function test_theArrowFacesTheIconAndTheWordsAreWhole_data() {
            return [
                {tag: "up", key: "Orvo is up here — click the icon"},
                {tag: "down", key: "Orvo is down here — click the icon"},
                {tag: "left", key: "Orvo is over here — click the icon"},
                {tag: "right", key: "Orvo is over here — click the icon"},
            ]
        }
        function test_theArrowFacesTheIconAndTheWordsAreWhole(data) {
            for (const look of Render.looks()) {
                fixture.setLanguage(look.language)
                const view = bubbleFor(data.tag, data.key, look.dark)
                const text = findChild(view, "hintText")
                const arrow = findChild(view, "hintArrow")
                verify(text && arrow)
                verify(!text.truncated)
                verify(text.contentWidth <= text.width + 0.5)
                compare(text.text, Theme.tr(data.key))
                // The arrow sits on the bubble's side that faces the icon, outside the words.
                const a = arrow.mapToItem(view, 0, 0, arrow.width, arrow.height)
                const t = text.mapToItem(view, 0, 0, text.width, text.height)
                if (data.tag === "up") verify(a.y + a.height <= t.y)
                if (data.tag === "down") verify(a.y >= t.y + t.height)
                if (data.tag === "left") verify(a.x + a.width <= t.x)
                if (data.tag === "right") verify(a.x >= t.x + t.width)
                verify(Render.save(view, "HintBubble-" + data.tag + "-" + look.suffix, Qt.size(view.width, view.height)))
                view.destroy()
            }
        }

        function test_aTapAsksToDismissIt() {
            const view = bubbleFor("up", "Orvo is up here — click the icon")
            verify(view.visible)
            mouseClick(view, view.width / 2, view.height / 2)
            compare(hint.dismissals, 1)
        }
    }
}
