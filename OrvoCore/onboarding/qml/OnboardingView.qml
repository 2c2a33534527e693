import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The first-run walk drawn from plain values: one step at a time, each request leaving through a
// signal. The body changes no step itself; it shows whatever the owner's `step` says next.
Rectangle {
    id: root

    // "welcome", "scenario", "scenarioPreview", "accessibility", "fullDiskAccess", "mentalLink", "complete"
    property string step: "welcome"
    property bool isAwake: false
    // [{id, symbol, title, summary}]
    property var scenarios: []
    property string scenario: ""
    property var previewTexts: []
    property bool accessibilityGranted: false
    property bool waylandSession: false
    property string activeAppName: ""
    property bool notificationGranted: false
    property bool notificationDenied: false
    property bool reduceMotion: false
    // A step is still fading in (a picture of the window now would show it pale).
    readonly property bool animationsRunning: fadeIn.running

    signal wakeRequested()
    signal scenarioChosen(string id)
    signal scenarioSkipped()
    signal scenarioPreviewRequested()
    signal previewBackRequested()
    signal previewContinued()
    signal grantRequested()
    signal advanceRequested()
    signal notificationsRequested()
    signal sampleRequested()

    readonly property color textColor: Theme.text
    readonly property color secondaryColor: Theme.secondaryText
    readonly property color blue: Theme.systemColor("blue")
    readonly property color green: Theme.systemColor("green")
    readonly property color orange: Theme.systemColor("orange")

    implicitWidth: 500
    implicitHeight: 450
    color: Theme.panelBackground

    // The keyboard walks the flow too: Tab moves a visible focus over the step's cards, buttons and
    // links; Space picks the focused card or presses the focused button; Return presses the focused
    // button or link, else takes the step's main action (a focused card is picked first); Escape is
    // the step's way on without it (skip, continue).
    function primaryAction() {
        switch (root.step) {
        case "welcome": return root.wakeRequested()
        case "scenario": return root.scenario.length > 0 ? root.scenarioPreviewRequested() : undefined
        case "scenarioPreview": return root.previewContinued()
        case "accessibility": return root.accessibilityGranted ? root.advanceRequested() : root.grantRequested()
        case "fullDiskAccess": return root.advanceRequested()
        case "mentalLink": return root.notificationGranted ? root.advanceRequested() : root.notificationsRequested()
        }
    }
    function secondaryAction() {
        switch (root.step) {
        case "scenario": return root.scenarioSkipped()
        case "scenarioPreview": return root.previewBackRequested()
        case "accessibility":
        case "fullDiskAccess":
        case "mentalLink": return root.advanceRequested()
        }
    }
    function returnPressed() {
        const focused = root.Window.activeFocusItem
        if (focused && focused !== root && root.activate(focused))
            return
        root.primaryAction()
    }
    // Activates a focusable part of a step (any item that offers activate()); false for others.
    function activate(part) {
        if (typeof part.activate !== "function")
            return false
        part.activate()
        return true
    }
    focus: true
    Keys.onReturnPressed: root.returnPressed()
    Keys.onEnterPressed: root.returnPressed()
    Keys.onEscapePressed: root.secondaryAction()

    readonly property color focusColor: Theme.selection
    // The ring around whatever the keyboard has reached.
    component FocusRing: Rectangle {
        property bool shown: false
        anchors.fill: parent
        anchors.margins: -4
        radius: 14
        color: Theme.clear
        border.width: 2
        border.color: root.focusColor
        visible: shown
    }

    component Title: Label {
        Layout.fillWidth: true
        font.pixelSize: Theme.title2Size
        font.bold: true
        color: root.textColor
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }
    component Body: Label {
        Layout.fillWidth: true
        Layout.leftMargin: 32
        Layout.rightMargin: 32
        font.pixelSize: Theme.calloutSize
        color: root.secondaryColor
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }
    component LinkButton: Label {
        id: link
        signal clicked()
        function activate() { link.clicked() }
        Layout.alignment: Qt.AlignHCenter
        font.pixelSize: Theme.bodySize
        font.underline: true
        color: root.secondaryColor
        activeFocusOnTab: visible
        Accessible.role: Accessible.Link
        Keys.onSpacePressed: link.clicked()
        FocusRing { shown: link.activeFocus; radius: 4; anchors.margins: -3 }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: link.clicked()
        }
    }

    Loader {
        id: stepLoader
        anchors.fill: parent
        sourceComponent: {
            switch (root.step) {
            case "welcome": return welcomeStep
            case "scenario": return scenarioStep
            case "scenarioPreview": return previewStep
            case "accessibility": return accessibilityStep
            case "fullDiskAccess": return diskStep
            case "mentalLink": return notificationStep
            default: return null
            }
        }
        onLoaded: {
            // The focus of a step that went goes back to the window, not to a control of the next.
            root.forceActiveFocus()
            if (!root.reduceMotion)
                fadeIn.restart()
        }
        NumberAnimation { id: fadeIn; target: stepLoader.item; property: "opacity"; from: 0; to: 1; duration: AppAnimation.stepFade.duration; easing.type: AppAnimation.stepFade.type }
    }

    Component {
        id: welcomeStep
        ColumnLayout {
            spacing: 0
            Item { Layout.fillHeight: true }
            Item {
                id: wake
                objectName: "wakeButton"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 200
                implicitHeight: 200
                activeFocusOnTab: true
                function activate() { root.wakeRequested() }
                Keys.onSpacePressed: root.wakeRequested()
                FocusRing { shown: wake.activeFocus; anchors.margins: 40; radius: width / 2 }
                Accessible.role: Accessible.Button
                Accessible.name: Theme.tr("Click to Wake Orvo")
                Rectangle {
                    id: ring
                    property real pulse: root.reduceMotion ? 2.0 : 1.0
                    anchors.centerIn: parent
                    width: 100 * pulse
                    height: width
                    radius: width / 2
                    color: Theme.clear
                    border.width: 1
                    border.color: Theme.systemColor("blue", 0.3)
                    opacity: 2 - pulse
                    NumberAnimation on pulse {
                        running: !root.reduceMotion
                        from: 1.0; to: 2.0; duration: AppAnimation.wakePulse.duration; loops: Animation.Infinite; easing.type: AppAnimation.wakePulse.type
                    }
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 80
                    height: 80
                    radius: 40
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: Style.systemColor("blue", true) }
                        GradientStop { position: 1; color: Style.systemColor("purple", false) }
                    }
                    scale: root.isAwake ? 1.15 : 1.0
                    Behavior on scale { enabled: !root.reduceMotion; NumberAnimation { duration: AppAnimation.wakeGrow.duration; easing.type: AppAnimation.wakeGrow.type } }
                    OrvoStyle.Symbol {
                        anchors.centerIn: parent
                        name: "power"
                        size: 30
                        color: Theme.white(0.8)
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.wakeRequested()
                }
            }
            Item { Layout.fillHeight: true }
            Body { text: Theme.tr("Onboarding Welcome Description") }
            Label {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                Layout.bottomMargin: 50
                text: Theme.tr("Click to Wake Orvo")
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize
                color: root.secondaryColor
                opacity: 0.7
                Accessible.ignored: true
            }
        }
    }

    Component {
        id: scenarioStep
        ColumnLayout {
            spacing: 12
            Item { Layout.preferredHeight: 12 }
            Title { text: Theme.tr("Onboarding Scenario Title") }
            Body { text: Theme.tr("Onboarding Scenario Description") }
            Repeater {
                model: root.scenarios
                delegate: Rectangle {
                    id: card
                    required property var modelData
                    readonly property bool chosen: root.scenario === modelData.id
                    objectName: "scenario_" + modelData.id
                    activeFocusOnTab: true
                    // Return on a card picks it and goes on; Space only picks it.
                    function activate() {
                        root.scenarioChosen(modelData.id)
                        root.scenarioPreviewRequested()
                    }
                    Keys.onSpacePressed: root.scenarioChosen(modelData.id)
                    FocusRing { objectName: "focusRing"; shown: card.activeFocus }
                    Layout.fillWidth: true
                    Layout.leftMargin: 40
                    Layout.rightMargin: 40
                    implicitHeight: Math.max(58, cardRow.implicitHeight + 16)
                    radius: 12
                    color: chosen ? Theme.systemColor("blue", 0.15) : Theme.wash(0.06, 0.04)
                    border.width: chosen ? 2 : 1
                    border.color: chosen ? root.blue : Theme.wash(0.12, 0.1)
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: Theme.tr(modelData.titleKey)
                    Accessible.description: Theme.tr("Onboarding Scenario Option Hint")
                    RowLayout {
                        id: cardRow
                        anchors.fill: parent
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        spacing: 12
                        OrvoStyle.Symbol { name: card.modelData.symbol; size: 22; color: root.blue }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: Theme.tr(card.modelData.titleKey)
                                font.pixelSize: Theme.calloutSize
                                font.bold: true
                                color: root.textColor
                                wrapMode: Text.WordWrap
                            }
                            // Whole, on two lines where a language needs them.
                            Label {
                                objectName: "scenarioSummary"
                                Layout.fillWidth: true
                                text: Theme.tr(card.modelData.summaryKey)
                                font.pixelSize: Theme.smallSize
                                color: root.secondaryColor
                                wrapMode: Text.WordWrap
                            }
                        }
                        OrvoStyle.Symbol { visible: card.chosen; name: "checkmark.circle.fill"; size: 18; color: root.blue }
                    }
                    MouseArea { anchors.fill: parent; onClicked: root.scenarioChosen(card.modelData.id) }
                }
            }
            Item { Layout.fillHeight: true }
            OnboardingButton {
                objectName: "scenarioStart"
                Layout.alignment: Qt.AlignHCenter
                text: Theme.tr("Onboarding Scenario Start")
                accent: root.blue
                enabled: root.scenario.length > 0
                onClicked: root.scenarioPreviewRequested()
            }
            LinkButton {
                objectName: "scenarioSkip"
                Layout.bottomMargin: 20
                text: Theme.tr("Onboarding Scenario Skip")
                onClicked: root.scenarioSkipped()
            }
        }
    }

    Component {
        id: previewStep
        ColumnLayout {
            spacing: 12
            Item { Layout.preferredHeight: 16 }
            OrvoStyle.Symbol { Layout.alignment: Qt.AlignHCenter; name: "checkmark.shield"; size: 40; color: root.blue }
            Title { text: Theme.tr("Onboarding Scenario Preview Title") }
            Body { text: Theme.tr("Onboarding Scenario Preview Description") }
            Repeater {
                model: root.previewTexts
                delegate: RowLayout {
                    id: previewLine
                    required property string modelData
                    Layout.fillWidth: true
                    Layout.leftMargin: 48
                    Layout.rightMargin: 48
                    spacing: 8
                    OrvoStyle.Symbol { Layout.alignment: Qt.AlignTop; name: "checkmark.circle.fill"; size: 16; color: root.green }
                    Label {
                        Layout.fillWidth: true
                        text: previewLine.modelData
                        font.pixelSize: Theme.bodySize
                        color: root.textColor
                        wrapMode: Text.WordWrap
                    }
                }
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 28
                spacing: 12
                OnboardingButton {
                    objectName: "previewBack"
                    implicitWidth: 140
                    text: Theme.tr("Onboarding Scenario Back")
                    filled: false
                        onClicked: root.previewBackRequested()
                }
                OnboardingButton {
                    objectName: "previewContinue"
                    implicitWidth: 140
                    text: Theme.tr("Continue")
                    accent: root.blue
                        onClicked: root.previewContinued()
                }
            }
        }
    }

    Component {
        id: accessibilityStep
        ColumnLayout {
            spacing: 14
            Item { Layout.fillHeight: true }
            OrvoStyle.Symbol {
                Layout.alignment: Qt.AlignHCenter
                name: root.accessibilityGranted ? "desktopcomputer" : "eye.slash.fill"
                size: 56
                color: root.accessibilityGranted ? root.blue : root.secondaryColor
            }
            Title {
                objectName: "accessibilityTitle"
                text: root.accessibilityGranted
                      ? Theme.tr("Detected active app: %@").replace("%@", String(root.activeAppName).replace(/[\u0000-\u001f\u007f\u2028\u2029]+/g, " "))
                      : Theme.tr("Accessibility Permission Required")
                textFormat: Text.PlainText
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Body {
                text: root.accessibilityGranted ? Theme.tr("Accessibility permission granted.")
                                                : Theme.tr("Orvo needs this permission to detect which app is currently active.")
            }
            Body {
                objectName: "accessibilityExplanation"
                visible: !root.accessibilityGranted
                font.pixelSize: Theme.smallSize
                text: root.waylandSession
                      ? Theme.tr("This is a Wayland session. Listing, closing and switching windows need an X11 session; Orvo still quits idle applications without them.")
                      : Theme.tr("On this desktop the permission means an X11 display with the XTEST extension and a window manager that follows the EWMH conventions.")
            }
            Item { Layout.fillHeight: true }
            OnboardingButton {
                objectName: "accessibilityPrimary"
                Layout.alignment: Qt.AlignHCenter
                text: root.accessibilityGranted ? Theme.tr("Continue") : Theme.tr("Grant Permission")
                filled: !root.accessibilityGranted
                accent: root.blue
                onClicked: root.accessibilityGranted ? root.advanceRequested() : root.grantRequested()
            }
            LinkButton {
                objectName: "accessibilitySkip"
                Layout.bottomMargin: 28
                visible: !root.accessibilityGranted
                text: Theme.tr("Skip for Now")
                onClicked: root.advanceRequested()
            }
            Item { Layout.bottomMargin: 28; visible: root.accessibilityGranted }
        }
    }

    Component {
        id: diskStep
        ColumnLayout {
            spacing: 14
            Item { Layout.fillHeight: true }
            OrvoStyle.Symbol { Layout.alignment: Qt.AlignHCenter; name: "checkmark.shield"; size: 56; color: root.green }
            Title { text: Theme.tr("Full Disk Access Is Not Needed") }
            Body { text: Theme.tr("Linux asks for no disk permission before Orvo manages applications, so there is nothing to grant here.") }
            Item { Layout.fillHeight: true }
            OnboardingButton {
                objectName: "diskContinue"
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 40
                text: Theme.tr("Continue")
                filled: false
                onClicked: root.advanceRequested()
            }
        }
    }

    Component {
        id: notificationStep
        ColumnLayout {
            spacing: 14
            Item { Layout.fillHeight: true }
            OrvoStyle.Symbol {
                Layout.alignment: Qt.AlignHCenter
                name: root.notificationGranted ? "antenna.radiowaves.left.and.right" : "antenna.radiowaves.left.and.right.slash"
                size: 56
                color: root.notificationGranted ? root.blue : root.secondaryColor
            }
            Title { text: root.notificationGranted ? Theme.tr("Link Established") : Theme.tr("Establish Mental Link") }
            Body {
                text: root.notificationGranted ? Theme.tr("I can now reach you if I encounter resistance.")
                                               : Theme.tr("If I can't stop a distractor, I need a way to signal for help.")
            }
            Body {
                objectName: "notificationDeniedNote"
                visible: !root.notificationGranted && root.notificationDenied
                font.pixelSize: Theme.smallSize
                text: Theme.tr("No notification service answered. Orvo works without notifications; start one and try again.")
            }
            Item { Layout.fillHeight: true }
            OnboardingButton {
                objectName: "notificationPrimary"
                Layout.alignment: Qt.AlignHCenter
                text: root.notificationGranted ? Theme.tr("Start Using") : Theme.tr("Enable Signal")
                filled: !root.notificationGranted
                accent: root.notificationDenied ? root.orange : root.blue
                onClicked: root.notificationGranted ? root.advanceRequested() : root.notificationsRequested()
            }
            LinkButton {
                objectName: "notificationSecondary"
                Layout.bottomMargin: 28
                text: root.notificationGranted ? Theme.tr("Send Signal Again") : Theme.tr("Continue")
                onClicked: root.notificationGranted ? root.sampleRequested() : root.advanceRequested()
            }
        }
    }
}
