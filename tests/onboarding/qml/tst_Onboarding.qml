import QtQuick
import QtTest
import OrvoTest

// The onboarding walk and the blocked window over real bridges; the last case leaves images of
// every step and window in the build folder, light and dark, English and German.
Item {
    id: stage
    width: 500
    height: 450

    TestCase {
        id: testCase
        name: "Onboarding"
        when: windowShown

        function init() {
            // A key a view hands over that its bridge lacks fails the test.
            failOnWarning(/its bridge does not declare/)
            desktop.setLanguage("en")
        }

        function open(url, properties) {
            const component = Qt.createComponent(url)
            compare(component.status, Component.Ready, component.errorString())
            const view = createTemporaryObject(component, stage, properties)
            verify(view)
            verify(Render.settle(view))
            return view
        }
        function openOnboarding(bridge, dark) {
            return open("qrc:/Orvo/Onboarding/qml/OnboardingWindowView.qml",
                        { bridge: bridge, dark: dark === true, reduceMotion: true, width: 500, height: 450 })
        }
        function openBlocked(bridge, dark) {
            return open("qrc:/Orvo/Onboarding/qml/StartupBlockedWindowView.qml", { bridge: bridge, dark: dark === true, width: 420, height: 280 })
        }
        // Every key each window view names is one its bridge declares.
        function test_theViewsNameOnlyKeysTheirBridgesDeclare() {
            compare(Render.undeclaredKeys(":/Orvo/Onboarding/qml", {
                "OnboardingWindowView.qml:root.bridge": desktop.make(false),
                "StartupBlockedWindowView.qml:root.bridge": desktop.blocked("same"),
                "PermissionRescueWindowView.qml:root.bridge": desktop.rescue(),
                "HelperInstallWindowView.qml:root.bridge": desktop.helper(false),
                "SettingsMigrationWindowView.qml:root.bridge": desktop.migration(1)
            }), [])
        }
        function child(root, name) {
            const item = findChild(root, name)
            verify(item, name)
            return item
        }
        function texts(root) {
            let found = []
            const walk = item => {
                if (item.visible === false)
                    return
                if (item.text !== undefined && typeof item.text === "string" && item.text.length > 0)
                    found.push(item.text)
                for (let i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
            }
            walk(root)
            return found
        }

        function test_aClickThroughWalksEveryStepToTheEnd() {
            const bridge = desktop.make(false)
            const view = openOnboarding(bridge)
            let completed = 0
            bridge.completed.connect(() => ++completed)
            compare(bridge.values.step, "welcome")
            mouseClick(child(view, "wakeButton"))
            verify(bridge.values.isAwake)
            compare(bridge.values.step, "welcome")
            desktop.advance(1)
            compare(bridge.values.step, "scenario")

            verify(Render.settle(view))
            verify(!child(view, "scenarioStart").enabled, "no preview before a choice")
            mouseClick(child(view, "scenario_work"))
            compare(bridge.values.scenario, "work")
            mouseClick(child(view, "scenarioStart"))
            compare(bridge.values.step, "scenarioPreview")
            verify(Render.settle(view))
            verify(texts(view).indexOf("This is a preview only, not an applied protection rule") >= 0, texts(view))
            mouseClick(child(view, "previewContinue"))
            compare(bridge.values.step, "accessibility")

            verify(Render.settle(view))
            compare(child(view, "accessibilityTitle").text, "Accessibility Permission Required")
            verify(child(view, "accessibilitySkip").visible, "never a dead end without the permission")
            desktop.setTrusted(true)
            desktop.advance(1)
            // Outside text is plain: the markup in the application's name is shown as typed.
            tryCompare(child(view, "accessibilityTitle"), "text", "Detected active app: Editor <b>beta</b>")
            compare(child(view, "accessibilityTitle").textFormat, Text.PlainText)
            mouseClick(child(view, "accessibilityPrimary"))
            compare(bridge.values.step, "mentalLink", "nothing to grant for the disk: that step passes by itself")

            // No notification service: said so, and the way on stays open.
            desktop.answerNotifications(false)
            verify(Render.settle(view))
            verify(child(view, "notificationDeniedNote").visible)
            compare(child(view, "notificationSecondary").text, "Continue")
            const samples = desktop.sampleCount()
            mouseClick(child(view, "notificationPrimary"))
            desktop.answerNotifications(true)
            tryCompare(child(view, "notificationPrimary"), "text", "Start Using")
            compare(desktop.sampleCount(), samples + 1, "one sample on the grant")
            mouseClick(child(view, "notificationPrimary"))
            compare(bridge.values.step, "complete")
            compare(completed, 1)
        }

        function test_aStepReportsItsFadeInUntilItHasEnded() {
            const bridge = desktop.make(false)
            const view = open("qrc:/Orvo/Onboarding/qml/OnboardingWindowView.qml",
                              { bridge: bridge, width: 500, height: 450 })
            tryCompare(view, "animationsRunning", false)
            mouseClick(child(view, "wakeButton"))
            desktop.advance(1)
            compare(bridge.values.step, "scenario")
            verify(view.animationsRunning, "the new step fades in")
            tryCompare(view, "animationsRunning", false)
        }

        function test_theKeyboardWalksTheFlowToo() {
            const bridge = desktop.make(false)
            const view = openOnboarding(bridge)
            view.forceActiveFocus()
            keyClick(Qt.Key_Return)
            desktop.advance(1)
            compare(bridge.values.step, "scenario")
            keyClick(Qt.Key_Escape)
            compare(bridge.values.step, "accessibility")
            keyClick(Qt.Key_Escape)
            compare(bridge.values.step, "mentalLink")
            keyClick(Qt.Key_Escape)
            compare(bridge.values.step, "complete")
        }

        // Tab shows where the keyboard is, Space picks the focused card, Return takes the main
        // action (never the skip) or presses the focused button.
        function test_tabShowsTheFocusSpacePicksACardAndReturnGoesOn() {
            const bridge = desktop.make(false)
            const view = openOnboarding(bridge)
            view.forceActiveFocus()
            keyClick(Qt.Key_Return)
            desktop.advance(1)
            compare(bridge.values.step, "scenario")
            verify(Render.settle(view))
            keyClick(Qt.Key_Return)
            compare(bridge.values.step, "scenario", "Return without a choice neither skips nor goes on")
            keyClick(Qt.Key_Tab)
            const work = child(view, "scenario_work")
            verify(work.activeFocus)
            verify(child(work, "focusRing").visible)
            keyClick(Qt.Key_Tab)
            const meeting = child(view, "scenario_meeting")
            verify(meeting.activeFocus)
            verify(!child(work, "focusRing").visible)
            keyClick(Qt.Key_Space)
            compare(bridge.values.scenario, "meeting")
            compare(bridge.values.step, "scenario")
            keyClick(Qt.Key_Return)
            compare(bridge.values.step, "scenarioPreview")
            verify(Render.settle(view))
            keyClick(Qt.Key_Tab)
            const back = child(view, "previewBack")
            verify(back.activeFocus)
            verify(child(back, "focusRing").visible)
            keyClick(Qt.Key_Return)
            compare(bridge.values.step, "scenario", "Return presses the focused button")
            compare(bridge.values.scenario, "meeting")
        }

        function test_aWaylandSessionSaysWhatNeedsX11() {
            const bridge = desktop.make(true)
            bridge.wake()
            desktop.advance(1)
            bridge.skipScenarioSelection()
            const view = openOnboarding(bridge)
            verify(child(view, "accessibilityExplanation").text.indexOf("Wayland") >= 0)
        }

        function test_eachBlockReasonHasItsOwnTextsAndNeverTheOwnersRecord() {
            const cases = [
                ["same", "Orvo Is Already Running", "Orvo is already open on this computer."],
                ["other", "Another Version of Orvo Is Running", "A different version of Orvo"],
                ["unknown", "Orvo Cannot Start Safely", "Orvo could not confirm"],
                ["pending", "Orvo Is Not Ready Yet", "Orvo is still getting ready"],
                ["identity", "Orvo Does Not Know This Edition", "does not know which edition"],
                ["folder", "Orvo Has No Data Folder", "no folder to keep its data in"],
                ["readonly", "Orvo Cannot Write Its Data Folder", "cannot write to its data folder " + desktop.dataFolder() + ", so it"],
                ["locklink", "Orvo Cannot Use Its Lock File", desktop.dataFolder() + "/instance.lock is not a plain file"],
                ["lockfailed", "Orvo Cannot Start Safely", "Orvo could not confirm"]]
            for (const [which, title, message] of cases) {
                const view = openBlocked(desktop.blocked(which))
                compare(child(view, "blockedTitle").text, title)
                verify(child(view, "blockedMessage").text.indexOf(message) >= 0, child(view, "blockedMessage").text)
                verify(texts(view).join(" ").indexOf("4242") < 0, "the lock owner's pid is not shown")
                view.destroy()
            }
            const view = openBlocked(desktop.blocked("same"))
            const helps = desktop.helpCount(), quits = desktop.quitCount()
            mouseClick(child(view, "helpButton"))
            compare(desktop.helpCount(), helps + 1)
            mouseClick(child(view, "quitButton"))
            compare(desktop.quitCount(), quits + 1)
        }

        function test_aLanguageChangeReachesEveryText() {
            const view = openBlocked(desktop.blocked("same"))
            desktop.setLanguage("de")
            tryCompare(child(view, "blockedTitle"), "text", "Orvo läuft bereits")
            compare(child(view, "quitButton").text, "Beenden")
            desktop.setLanguage("en")
            tryCompare(child(view, "blockedTitle"), "text", "Orvo Is Already Running")
        }

        function test_theRescueWindowOffersQuitAndAnotherCheck() {
            const view = open("qrc:/Orvo/Onboarding/qml/PermissionRescueWindowView.qml", { bridge: desktop.rescue(), width: 500, height: 450 })
            compare(child(view, "rescueTitle").text, "Action Required")
            const quits = desktop.quitCount()
            mouseClick(child(view, "rescueResume"))
            compare(desktop.resumeCount(), 1)
            mouseClick(child(view, "rescueQuit"))
            compare(desktop.quitCount(), quits + 1)
        }

        function test_theHelperInstallShowsARefusalWithItsReasonAndCanBeRetried() {
            const bridge = desktop.helper(true)
            const view = open("qrc:/Orvo/Onboarding/qml/HelperInstallWindowView.qml", { bridge: bridge, width: 480, height: 620 })
            compare(child(view, "helperTitle").text, "Update the Helper")
            compare(child(view, "helperPrimary").text, "Update Helper")
            desktop.setRefuse(true)
            mouseClick(child(view, "helperPrimary"))
            tryVerify(() => bridge.values.state === "failed")
            compare(child(view, "helperTitle").text, "Install Failed")
            verify(child(view, "helperFailure").text.indexOf("pkexec: Request dismissed") >= 0, child(view, "helperFailure").text)
            desktop.setRefuse(false)
            mouseClick(child(view, "helperPrimary"))
            tryVerify(() => bridge.values.state === "success")
            compare(child(view, "helperPrimary").text, "Finish")
            let dismissed = 0
            bridge.dismissRequested.connect(() => ++dismissed)
            mouseClick(child(view, "helperPrimary"))
            compare(dismissed, 1)
            mouseClick(child(view, "helperPrimary"))
            compare(desktop.installCount(), 2, "a finished installation does not run again")
        }

        // Images for a person to look at: every step and the blocked window, light and dark,
        // English and German.
        // As the window does: 500 wide, as tall as the content needs and 360 at least.
        function openMigration(bridge, dark) {
            const view = open("qrc:/Orvo/Onboarding/qml/SettingsMigrationWindowView.qml", { bridge: bridge, dark: dark === true, width: 500, height: 360 })
            view.height = Qt.binding(() => Math.max(360, Math.ceil(view.implicitHeight)))
            verify(Render.settle(view))
            return view
        }

        function test_theImportOfferPicksASourceAndSaysWhenAnImportFailed() {
            const bridge = desktop.migration(2)
            const view = openMigration(bridge)
            const first = child(view, "candidate_previous-edition-local")
            const second = child(view, "candidate_older-1")
            compare(bridge.values.selectedId, "previous-edition-local", "the recommended source starts selected")
            verify(child(first, "recommended").visible)
            verify(!child(second, "recommended").visible)
            // Two sources of the same kind share a name and differ by date.
            verify(texts(first).indexOf("Previous Orvo edition") >= 0 && texts(second).indexOf("Previous Orvo edition") >= 0)
            verify(texts(first).join() !== texts(second).join())

            mouseClick(second)
            compare(bridge.values.selectedId, "older-1")
            verify(child(first, "recommended").visible, "the recommendation stays on the default")
            desktop.setImportWorks(false)
            mouseClick(child(view, "migrationImport"))
            compare(desktop.importedIds(), ["older-1"])
            verify(child(view, "migrationFailure").visible)
            compare(bridge.values.selectedId, "older-1", "a failure keeps the selection")
            bridge.select("not-a-source")
            compare(bridge.values.selectedId, "older-1", "only a listed source can be selected")
            verify(child(view, "migrationFailure").visible)
            mouseClick(second)
            verify(!child(view, "migrationFailure").visible, "picking a row, the failed one too, hides the failure")

            desktop.setImportWorks(true)
            view.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(desktop.importedIds(), ["older-1", "older-1"])
            verify(!child(view, "migrationFailure").visible)
            mouseClick(child(view, "migrationNotNow"))
            compare(desktop.declineCount(), 1)
        }

        function test_zz_renderImages() {
            for (const look of Render.looks(["en", "de", "ja"])) {
                desktop.setLanguage(look.language)
                const dark = look.dark
                const suffix = look.suffix
                const bridge = desktop.make(false)
                const view = openOnboarding(bridge, dark)
                save(view, "Onboarding-1-welcome-" + suffix)
                bridge.wake()
                desktop.advance(1)
                bridge.selectScenario("meeting")
                save(view, "Onboarding-2-scenario-" + suffix)
                bridge.advanceToScenarioPreview()
                save(view, "Onboarding-3-preview-" + suffix)
                bridge.continueFromScenarioPreview()
                save(view, "Onboarding-4-accessibility-" + suffix)
                desktop.setTrusted(true)
                desktop.advance(1)
                save(view, "Onboarding-4-accessibility-granted-" + suffix)
                bridge.advance()
                desktop.answerNotifications(false)
                save(view, "Onboarding-6-notifications-none-" + suffix)
                bridge.requestNotifications()
                desktop.answerNotifications(true)
                save(view, "Onboarding-6-notifications-granted-" + suffix)
                view.destroy()
                const rescue = open("qrc:/Orvo/Onboarding/qml/PermissionRescueWindowView.qml",
                                    { bridge: desktop.rescue(), dark: dark, width: 500, height: 450 })
                save(rescue, "PermissionRescue-" + suffix)
                rescue.destroy()
                for (const isUpdate of [false, true]) {
                    const bridge = desktop.helper(isUpdate)
                    const helper = open("qrc:/Orvo/Onboarding/qml/HelperInstallWindowView.qml",
                                        { bridge: bridge, dark: dark, width: 480, height: 620 })
                    save(helper, "HelperInstall-" + (isUpdate ? "update" : "install") + "-" + suffix, Qt.size(480, 620))
                    if (isUpdate) {
                        desktop.setRefuse(true)
                        bridge.install()
                        save(helper, "HelperInstall-failed-" + suffix, Qt.size(480, 620))
                        desktop.setRefuse(false)
                        bridge.install()
                        save(helper, "HelperInstall-success-" + suffix, Qt.size(480, 620))
                    }
                    helper.destroy()
                }
                for (const count of [1, 3]) {
                    const migrationBridge = desktop.migration(count)
                    const migration = openMigration(migrationBridge, dark)
                    saveFitted(migration, "SettingsMigration-" + count + "-" + suffix)
                    if (count === 3) {
                        migrationBridge.select("older-2")
                        desktop.setImportWorks(false)
                        migrationBridge.importSelected()
                        saveFitted(migration, "SettingsMigration-failed-" + suffix)
                        desktop.setImportWorks(true)
                    }
                    migration.destroy()
                }
                for (const which of ["same", "unknown", "pending", "locklink"]) {
                    const blocked = openBlocked(desktop.blocked(which), dark)
                    save(blocked, "StartupBlocked-" + which + "-" + suffix, Qt.size(420, 280))
                    blocked.destroy()
                }
            }
            desktop.setLanguage("en")
        }

        // The migration window's height follows its content: the picture is taken at the height
        // the content settled on.
        function saveFitted(item, name) {
            verify(Render.settle(item), name)
            save(item, name, Qt.size(500, item.height))
        }

        function save(item, name, size) {
            // Render.save draws the item itself; waiting for a frame first would wait out its
            // time-out whenever nothing had changed since the last one.
            verify(Render.save(item, name, size ? size : Qt.size(500, 450)), name)
        }
    }
}
