import QtQuick
import QtTest
import Orvo.Style
import OrvoTest

Item {
    id: stage
    width: 420
    height: 120

    TestCase {
        name: "KeyRecordingView"
        when: windowShown

        function init() {
            // A key a view hands over that its bridge lacks fails the test.
            failOnWarning(/its bridge does not declare/)
        }
        function cleanupTestCase() { recorders.clear() }

        property var recorderView: Qt.createComponent("qrc:/Orvo/SettingsWindow/qml/KeyRecordingBinder.qml")

        function child(item, name) {
            if (item.objectName === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = child(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        // A click where the named button is drawn. The row places its buttons as the window is next
        // drawn, not the moment the recorder starts or stops: until then the capture box and its
        // buttons all sit at the row's start, Cancel over Confirm.
        function clickDrawn(view, name, x, y, button, modifiers) {
            verify(Render.settle(view))
            mouseClick(child(view, name), x, y, button, modifiers)
        }

        function test_recordsAltWInTheStoredForm() {
            recorders.setLanguage("en")
            const bridge = recorders.makeRecorder()
            compare(recorderView.status, Component.Ready, recorderView.errorString())
            const view = createTemporaryObject(recorderView, stage, {bridge: bridge, x: 10, y: 10})
            compare(bridge.values.displayText, "Alt+M")
            mouseClick(child(view, "editButton"))
            verify(bridge.values.isRecording)
            verify(recorders.written().recording)
            const box = child(view, "captureBox")
            box.forceActiveFocus()
            verify(box.activeFocus, "the capture box has the keyboard")
            keyPress(Qt.Key_Alt, Qt.AltModifier)
            keyClick(Qt.Key_W, Qt.AltModifier)
            keyRelease(Qt.Key_Alt, Qt.NoModifier)
            compare(bridge.values.displayText, "Alt+W")
            clickDrawn(view, "confirmButton")
            const stored = recorders.written()
            compare(stored.keyCode, 13)
            compare(stored.modifiers, 524288)
            compare(stored.button, -1)
            verify(!stored.recording)

            // An Alt-middle click in the box records a mouse trigger instead.
            clickDrawn(view, "editButton")
            clickDrawn(view, "captureBox", 5, 5, Qt.MiddleButton, Qt.AltModifier)
            clickDrawn(view, "confirmButton")
            compare(recorders.written().button, 2)
            compare(recorders.written().keyCode, -1)
        }

        // While recording, a click with a modifier anywhere in the window is the shortcut.
        function test_modifiedClickAnywhereInTheWindowIsRecorded() {
            recorders.setLanguage("en")
            const bridge = recorders.makeRecorder()
            const view = createTemporaryObject(recorderView, stage, {bridge: bridge, x: 10, y: 10})
            mouseClick(child(view, "editButton"))
            verify(bridge.values.isRecording)
            mouseClick(stage, stage.width - 5, stage.height - 5, Qt.LeftButton, Qt.ControlModifier)
            compare(bridge.values.displayText, "Ctrl+Left Click")
            // The test's pointer keeps Control for later clicks: confirmed as the button would.
            bridge.confirm()
            compare(recorders.written().button, 0)
            verify(!bridge.values.isRecording)
        }

        // Without trust the warning row shows; the menu-bar panel's failed shortcut shows the
        // unavailable row until its next word.
        function test_warningRows() {
            recorders.setLanguage("en")
            let bridge = recorders.makeRecorder(true)
            let view = createTemporaryObject(recorderView, stage, {bridge: bridge})
            verify(!child(view, "permissionRow").visible)
            verify(!child(view, "unavailableRow").visible)
            recorders.postMenuBarRegistration(false)
            verify(child(view, "unavailableRow").visible)
            recorders.postMenuBarRegistration(true)
            verify(!child(view, "unavailableRow").visible)
            bridge = recorders.makeRecorder(false)
            view = createTemporaryObject(recorderView, stage, {bridge: bridge})
            verify(child(view, "permissionRow").visible)
        }

        function test_render_data() {
            return [
                {tag: "light-en", dark: false, language: "en"},
                {tag: "dark-en", dark: true, language: "en"},
                {tag: "light-de", dark: false, language: "de"},
                {tag: "dark-de", dark: true, language: "de"},
            ]
        }

        // The stored shortcut with both warning rows, on the settings window's background.
        function test_render(data) {
            recorders.setLanguage(data.language)
            const bridge = recorders.makeRecorder(false)
            recorders.postMenuBarRegistration(false)
            // As the settings window's view sets it.
            Theme.dark = data.dark
            const card = createTemporaryObject(backdrop, stage, {color: data.dark ? "#1e1e1e" : "#ececec"})
            const view = createTemporaryObject(recorderView, card, {bridge: bridge, x: 12, y: 12})
            verify(Render.settle(card))
            verify(Render.save(card, "KeyRecordingView-" + data.tag))
            verify(view.implicitWidth <= card.width - 24, view.implicitWidth)
            Theme.dark = false
        }

        Component {
            id: backdrop
            Rectangle {
                width: 420
                height: 110
            }
        }
    }
}
