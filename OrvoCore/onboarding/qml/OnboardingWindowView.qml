import QtQuick
import Orvo.Style

// The onboarding window's content, fed by its bridge.
OnboardingView {
    id: root

    required property var bridge

    property bool dark: false
    Binding { target: Theme; property: "dark"; value: root.dark }

    step: root.bridge.values.step
    isAwake: root.bridge.values.isAwake
    scenarios: root.bridge.values.scenarios
    scenario: root.bridge.values.scenario
    previewTexts: root.bridge.values.previewKeys.map(k => Theme.tr(k))
    accessibilityGranted: root.bridge.values.accessibilityGranted
    waylandSession: root.bridge.values.waylandSession
    activeAppName: root.bridge.values.activeAppName === "Unknown" ? Theme.tr("Unknown") : root.bridge.values.activeAppName
    notificationGranted: root.bridge.values.notificationGranted
    notificationDenied: root.bridge.values.notificationDenied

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
