import QtQuick

// The onboarding window's content, fed by its bridge.
OnboardingView {
    id: root

    required property QtObject bridge

    function text(key) {
        void root.bridge.languageRevision
        return root.bridge.tr(key)
    }

    SystemPalette { id: system }

    tr: key => root.text(key)
    dark: system.window.hslLightness < 0.5
    step: root.bridge.step
    isAwake: root.bridge.isAwake
    scenarios: root.bridge.scenarios
    scenario: root.bridge.scenario
    previewTexts: { void root.bridge.languageRevision; return root.bridge.previewKeys.map(k => root.bridge.tr(k)) }
    accessibilityGranted: root.bridge.accessibilityGranted
    waylandSession: root.bridge.waylandSession
    activeAppName: root.bridge.activeAppName === "Unknown" ? root.text("Unknown") : root.bridge.activeAppName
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
}
