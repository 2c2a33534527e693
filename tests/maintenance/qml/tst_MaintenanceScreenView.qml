import QtQuick
import QtTest
import OrvoTest

Item {
    id: stage
    width: 600
    height: 500

    TestCase {
        id: testCase
        name: "MaintenanceScreenView"
        when: windowShown

        property Item view
        property var bridge

        function init() {
            // A key a view hands over that its bridge lacks fails the test.
            failOnWarning(/its bridge does not declare/)
            machine.reset()
            bridge = bridges.make()
            const component = Qt.createComponent("qrc:/Orvo/Maintenance/qml/MaintenanceScreenView.qml")
            compare(component.status, Component.Ready, component.errorString())
            view = createTemporaryObject(component, stage, {bridge: bridge})
            verify(view)
            verify(Render.settle(view))
        }

        function control(name) {
            const item = findChild(view, name)
            verify(item, name)
            return item
        }

        function test_theViewNamesOnlyKeysItsBridgeDeclares() {
            compare(Render.undeclaredKeys(":/Orvo/Maintenance/qml", {"root.bridge": bridge}), [])
        }

        function test_firstScanThenTerminate() {
            // Before the first scan ends: the indicator, an empty list, nothing to terminate.
            compare(control("scanIndicator").visible, true)
            compare(control("terminateButton").enabled, false)
            bridge.startScan()
            compare(control("scanIndicator").visible, false)
            compare(control("refreshButton").visible, true)
            // Both zombies are preselected, the hidden root one too.
            compare(control("selectedCount").text, "2")
            compare(control("terminateButton").enabled, true)
            compare(control("processList").visible, true)

            mouseClick(control("terminateButton"))
            compare(machine.terminateCalls(), 1)
            compare(control("successView").visible, true)
            compare(control("cancelButton").visible, false)
            mouseClick(control("finishButton"))
            compare(control("successView").visible, false)
        }

        function test_groupButtonAndRowToggle() {
            bridge.startScan()
            verify(Render.settle(view))
            mouseClick(control("nuke502"))
            compare(machine.groupCalls(), 1)
            mouseClick(control("rowCheck503"))
            compare(control("selectedCount").text, "3")
            compare(findChild(view, "nuke503").visible, false)
        }

        function test_errorAndEscape() {
            machine.failScans()
            bridge.startScan()
            compare(control("errorView").visible, true)
            compare(control("errorText").text, "The helper tool is not installed")
            view.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            compare(bridges.dismissCount() > 0, true)
        }

        // Not a check: leaves the window as a person would see it, light and dark, in the build's
        // renders/ folder.
        function test_renderForReview() {
            bridge.startScan()
            control("showSystemBox").checked = true
            bridge.setValue("showSystemProcesses", true)
            for (const look of Render.looks(["en"])) {
                view.dark = look.dark
                verify(Render.settle(view))
                verify(Render.save(view, "MaintenanceScreenView-" + look.suffix, Qt.size(600, 500)))
            }
            view.dark = false
        }
    }
}
