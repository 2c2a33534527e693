import QtQuick
import QtTest
import Orvo.Style

// The style's one marquee: a line that scrolls a text too long for it while hovered.
Item {
    id: stage
    width: 320
    height: 200

    function marquee(properties) {
        const component = Qt.createComponent("qrc:/qt-project.org/imports/Orvo/Style/qml/MarqueeText.qml")
        if (component.status !== Component.Ready)
            throw new Error(component.errorString())
        return component.createObject(stage, properties)
    }

    TestCase {
        name: "MarqueeText"
        when: windowShown

        function test_fittingTextNeverMoves() {
            const m = marquee({text: "Mail", width: 200, alignment: Qt.AlignHCenter})
            m.isHovered = true
            verify(!m.isAnimating)
            compare(m.offset, 0)
            const label = m.children[0]
            fuzzyCompare(label.x, (200 - label.implicitWidth) / 2, 0.5)
            m.destroy()
        }

        function test_overflowScrollsWhileHoveredAndOpen() {
            const m = marquee({text: "An application name far too long for its narrow strip", width: 80})
            compare(m.height, 18)
            verify(m.overflow > 0)
            compare(m.scrollDuration, Math.max(m.overflow * 0.02, 1.0))
            verify(!m.isAnimating)
            // At rest it is cut at the strip's edge, or ends in "…" within it where asked;
            // scrolling shows it whole.
            const label = m.children[0]
            verify(m.clip)
            verify(!label.truncated)
            m.elideAtRest = true
            verify(label.truncated)
            verify(label.width <= 80)
            m.isHovered = true
            verify(m.isAnimating)
            verify(!label.truncated)
            verify(findChild(m, "marqueeScroll").running)
            m.active = false
            verify(!findChild(m, "marqueeScroll").running)
            m.active = true
            m.isHovered = false
            verify(!m.isAnimating)
            verify(!findChild(m, "marqueeScroll").running)
            m.destroy()
        }

        function test_noWidthNoScroll() {
            const m = marquee({text: "Something long enough", width: 0, isHovered: true})
            verify(!m.isAnimating)
            m.destroy()
        }

        function test_lineBreaksBecomeSpaces() {
            const m = marquee({text: "a\nb\r\nc\u2028d", width: 200})
            compare(m.children[0].text, "a b c d")
            compare(m.children[0].lineCount, 1)
            m.destroy()
        }
    }
}
