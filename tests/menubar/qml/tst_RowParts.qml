import QtQuick
import QtTest
import Orvo.Style

// The row's parts on their own: countdown ring, protection badges and the smoke puff.
Item {
    id: stage
    width: 320
    height: 200

    function make(file, properties) {
        const component = Qt.createComponent("qrc:/Orvo/MenuBar/qml/" + file)
        if (component.status !== Component.Ready)
            throw new Error(component.errorString())
        return component.createObject(stage, properties)
    }

    TestCase {
        name: "CountdownRing"
        when: windowShown

        function test_colourRunsFromBlueToRed_data() {
            return [
                {tag: "start", p: 0, h: 0.6, s: 0.7, v: 0.9},
                {tag: "quarter", p: 0.25, h: 0.33, s: 0.8, v: 0.95},
                {tag: "half", p: 0.5, h: 0.15, s: 0.9, v: 0.95},
                {tag: "three quarters", p: 0.75, h: 0.08, s: 0.9, v: 0.9},
                {tag: "end", p: 1, h: 0, s: 1, v: 0.9},
                {tag: "beyond", p: 1.4, h: 0, s: 1, v: 0.9},
                {tag: "not a number", p: NaN, h: 0, s: 1, v: 0.9},
            ]
        }
        function test_colourRunsFromBlueToRed(data) {
            const c = Style.countdownColor(data.p)
            const expected = Qt.hsva(data.h, data.s, data.v, 1)
            fuzzyCompare(c.r, expected.r, 0.01)
            fuzzyCompare(c.g, expected.g, 0.01)
            fuzzyCompare(c.b, expected.b, 0.01)
        }

        function test_bodyDrawsItsState_data() {
            return [
                {tag: "no countdown, unprotected", has: false, p: 0, label: "", prot: false, ring: false, track: false, shown: false},
                {tag: "no countdown, protected", has: false, p: 0, label: "", prot: true, ring: true, track: false, shown: false},
                {tag: "start", has: true, p: 0, label: "", prot: false, ring: false, track: true, shown: false},
                {tag: "half, protected", has: true, p: 0.5, label: "", prot: true, ring: false, track: true, shown: false},
                {tag: "last seconds", has: true, p: 0.99, label: "9", prot: false, ring: false, track: true, shown: true},
                {tag: "due", has: true, p: 1, label: "0", prot: false, ring: false, track: true, shown: true},
            ]
        }
        function test_bodyDrawsItsState(data) {
            const ring = make("CountdownRingBody.qml", {hasProgress: data.has, progress: data.p, label: data.label, isProtected: data.prot})
            compare(ring.width, 28)
            compare(findChild(ring, "protectedRing").visible, data.ring)
            // The track, and the arc as far as it has come.
            compare(findChild(ring, "arc").visible, data.track)
            compare(findChild(ring, "arc").sweep, 360 * data.p)
            compare(findChild(ring, "secondsLabel").visible, data.shown)
            if (data.shown)
                compare(findChild(ring, "secondsText").text, data.label)
            ring.destroy()
        }
    }

    TestCase {
        name: "BadgeIcon"
        when: windowShown

        function test_eachBadge_data() {
            return [
                {tag: "AI active", name: "sparkles", color: "#00c7be", emphasis: "strong", scale: 1.05, opacity: 1, disc: "#ffffff"},
                {tag: "AI grace", name: "sparkles", color: "#00c7be", emphasis: "subtle", scale: 0.9, opacity: 0.72, disc: "#ffffff"},
                {tag: "microphone", name: "mic.fill", color: "#ff3b30", emphasis: "normal", scale: 1, opacity: 1, disc: "#ffffff"},
                {tag: "camera", name: "camera.fill", color: "#af52de", emphasis: "normal", scale: 1, opacity: 1, disc: "#ffffff"},
                {tag: "video", name: "play.tv.fill", color: "#007aff", emphasis: "normal", scale: 1, opacity: 1, disc: "#ffffff"},
                {tag: "audio", name: "speaker.wave.2.fill", color: "#ff2d55", emphasis: "normal", scale: 1, opacity: 1, disc: "#ffffff"},
                {tag: "download", name: "arrow.down.circle.fill", color: "#34c759", emphasis: "normal", scale: 1, opacity: 1, disc: "#ffffff"},
                {tag: "upload", name: "arrow.up.circle.fill", color: "#ff9500", emphasis: "normal", scale: 1, opacity: 1, disc: "#ffffff"},
                {tag: "whitelist", name: "checkmark.shield.fill", color: "#007aff", emphasis: "normal", scale: 1, opacity: 1, disc: "#ffffff"},
                {tag: "blacklist", name: "xmark.octagon.fill", color: "#ff3b30", emphasis: "normal", scale: 1, opacity: 1, disc: "#ffffff"},
                {tag: "instant task", name: "bolt.fill", color: "#ffcc00", emphasis: "normal", scale: 1, opacity: 1, disc: "#ffcc00"},
            ]
        }
        function test_eachBadge(data) {
            const badge = make("BadgeIcon.qml", {name: data.name, color: data.color, emphasis: data.emphasis})
            const glyph = findChild(badge, "badgeGlyph")
            tryVerify(() => glyph.status === Image.Ready, 2000, data.name + " is drawn from our icon set")
            compare(badge.scale, data.scale)
            compare(badge.opacity, data.opacity)
            compare(glyph.parent.color, data.disc)
            const bolt = data.name === "bolt.fill"
            compare(glyph.color, bolt ? "#ffffff" : data.color)
            compare(findChild(badge, "boltTurn").running, bolt)
            badge.active = false
            verify(!findChild(badge, "boltTurn").running)
            badge.destroy()
        }

        function test_helpTextWithMarkupIsShownAsItStands() {
            const help = "<b>Agent</b> holds <i>it</i>"
            const badge = make("BadgeIcon.qml", {name: "sparkles", color: "#00c7be", helpText: help})
            verify(!findChild(badge, "badgeHelp"), "no tool tip is made before the first hover")
            mouseMove(badge, badge.width / 2, badge.height / 2)
            tryVerify(() => findChild(badge, "badgeHelp") !== null)
            const tip = findChild(badge, "badgeHelp")
            compare(tip.text, help)
            compare(tip.contentItem.text, help)
            compare(tip.contentItem.textFormat, Text.PlainText)
            badge.destroy()
        }
    }

    TestCase {
        name: "SmokePuff"
        when: windowShown

        // The puff is loaded by URL when a row first dissolves, with its particle module.
        function test_aDissolvingRowLoadsItsPuff() {
            const row = {rowKey: "1", pid: 1, name: "Mail", iconSource: "", showBaseRing: false, menuItems: [],
                         dissolvePhase: "dissolving", showSmoke: false, dissolveScale: 1.0, dissolveOpacity: 1.0}
            const animated = make("AnimatedAppRow.qml", {row: row, width: 300, height: 40})
            const smoke = findChild(animated, "smoke")
            verify(!smoke.active)
            animated.row = Object.assign({}, row, {showSmoke: true})
            tryCompare(smoke, "status", Loader.Ready)
            verify(smoke.item.running)
            animated.reduceMotion = true
            verify(!smoke.active)
            animated.destroy()
        }
    }
}
