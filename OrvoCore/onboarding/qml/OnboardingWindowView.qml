import QtQuick
import Orvo.Style

// The onboarding window's content, fed by its bridge.
OnboardingView {
    id: root

    required property var bridge

    property bool dark: false
    Binding { target: Theme; property: "dark"; value: root.dark }

    step: root.bridge.step
    isAwake: root.bridge.isAwake
    scenarios: root.bridge.scenarios
    scenario: root.bridge.scenario
    previewTexts: root.bridge.previewKeys.map(k => Theme.tr(k))
    accessibilityGranted: root.bridge.accessibilityGranted
    waylandSession: root.bridge.waylandSession
    activeAppName: root.bridge.activeAppName === "Unknown" ? Theme.tr("Unknown") : root.bridge.activeAppName
    notificationGranted: root.bridge.notificationGranted
    notificationDenied: root.bridge.notificationDenied

    onWakeRequested: root.bridge.wake()
    onScenarioChosen: id => root.bridge.selectScenario(id)
    onScenarioSkipped: root.bridge.skipScenarioSelection()
    onScenarioPreviewRequested: root.bridge.advanceToScenarioPreview()
    onPreviewBackRequested: root.bridge.returnToScenarioSelection()
    onPreviewContinued: root.bridge.continueFromScenarioPreview()
    onGrantRequested: root.bridge.requestAccessibility()
    onAdvanceRequested: root.bridge.advance()
    onNotificationsRequested: root.bridge.requestNotifications()
    onSampleRequested: root.bridge.sendSampleNotification()
    onAnimationsRunningChanged: root.bridge.setAnimationsRunning(root.animationsRunning)
    Component.onCompleted: root.bridge.setAnimationsRunning(root.animationsRunning)
}
