import QtQuick
import QtTest

Item {
    id: stage
    width: 560
    height: 180

    TestCase {
        id: testCase
        name: "GeneralSettingsView"
        when: windowShown

        property Item view

        function init() {
            settingsModel.reset()
            const component = Qt.createComponent("qrc:/Orvo/SettingsWindow/qml/GeneralSettingsView.qml")
            compare(component.status, Component.Ready, component.errorString())
            view = createTemporaryObject(component, stage, {bridge: generalSettings, width: stage.width, height: stage.height})
            verify(view)
            waitForRendering(view)
        }

        function control(name) {
            const item = findChild(view, name)
            verify(item, name)
            return item
        }

        function test_modelChangesReachTheView() {
            compare(control("autoQuitSwitch").checked, true)
            compare(control("quitTimeoutBox").value, 900)
            compare(control("languageBox").currentText, "Follow System")

            settingsModel.setQuitTimeout(1800)
            settingsModel.setEnableAutoQuit(false)
            settingsModel.setAppLanguage("fr")
            compare(control("quitTimeoutBox").value, 1800)
            compare(control("autoQuitSwitch").checked, false)
            compare(control("quitTimeoutBox").enabled, false)
            compare(control("languageBox").currentText, "Français")
        }

        function test_viewChangesReachTheSettingsAndKeepTheirBindings() {
            mouseClick(control("autoQuitSwitch"))
            compare(settingsModel.enableAutoQuit(), false)
            verify(settingsModel.hasPendingSave())

            settingsModel.setEnableAutoQuit(true)
            const box = control("quitTimeoutBox")
            box.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(settingsModel.quitTimeout(), 960)

            const languages = control("languageBox")
            languages.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(settingsModel.appLanguage(), "en")

            // A control the user moved still follows the model afterwards.
            settingsModel.setEnableAutoQuit(false)
            settingsModel.setQuitTimeout(120)
            settingsModel.setAppLanguage("ja")
            compare(control("autoQuitSwitch").checked, false)
            compare(box.value, 120)
            compare(languages.currentText, "日本語")
        }

        // Not a check: leaves the view as a person would see it next to the build's test files.
        function test_renderForReview() {
            settingsModel.setQuitTimeout(1200)
            settingsModel.setAppLanguage("en")
            waitForRendering(view)
            let saved = false
            verify(view.grabToImage(function (result) {
                saved = result.saveToFile(settingsModel.renderDirectory + "/GeneralSettingsView.png")
            }))
            tryVerify(function () { return saved }, 5000)
        }
    }
}
