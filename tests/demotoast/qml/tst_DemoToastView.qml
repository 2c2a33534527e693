import QtQuick
import QtTest
import OrvoTest

Item {
    id: stage
    width: 420
    height: 120

    TestCase {
        id: testCase
        name: "DemoToastView"
        when: windowShown

        property Item view

        function init() {
            // A key a view hands over that its bridge lacks fails the test.
            failOnWarning(/its bridge does not declare/)
            toast.setLanguage("en")
            toast.setSaved("")
            const component = Qt.createComponent("qrc:/Orvo/DemoToast/qml/DemoToastView.qml")
            compare(component.status, Component.Ready, component.errorString())
            view = createTemporaryObject(component, stage, {bridge: toast.bridge()})
            verify(view)
            verify(Render.settle(view))
        }

        function control(name) {
            const item = findChild(view, name)
            verify(item, name)
            return item
        }

        // The file name follows each capture, shown as plain text on one line; none shows no line.
        function test_theViewNamesOnlyKeysItsBridgeDeclares() {
            compare(Render.undeclaredKeys(":/Orvo/DemoToast/qml", {"root.bridge": toast.bridge()}), [])
        }

        function test_namesTheSavedPicture() {
            compare(control("toastTitle").text, "Screenshot Saved")
            compare(control("toastFileName").visible, false)
            toast.setSaved("/home/u/Desktop/Orvo_Demo_Screenshots/Orvo_cleanFocus_20260101_120000.png")
            compare(control("toastFileName").visible, true)
            compare(control("toastFileName").text, "Orvo_cleanFocus_20260101_120000.png")
            toast.setSaved("/tmp/<b>bold</b>\nline.png")
            compare(control("toastFileName").textFormat, Text.PlainText)
            compare(control("toastFileName").text.indexOf("\n"), -1)
            toast.setLanguage("de")
            compare(control("toastTitle").text, "Bildschirmfoto gespeichert")
        }

        // Not a check: leaves the toast as a person would see it, in the build's renders/ folder.
        function test_renderForReview() {
            toast.setSaved("/home/u/Desktop/Orvo_Demo_Screenshots/Orvo_settingsPrivacy_20260101_120000.png")
            for (const look of Render.looks(["en", "de"])) {
                toast.setLanguage(look.language)
                view.dark = look.dark
                verify(Render.settle(view))
                verify(Render.save(view, "DemoToastView-" + look.suffix, Qt.size(view.implicitWidth, view.implicitHeight)))
            }
            view.dark = false
        }
    }
}
