import QtQuick
import Orvo.Style

// The desktop-switch feedback panel fed by its bridge (a SpaceFeedbackBridge).
SpaceFeedbackBody {
    id: root

    required property var bridge
    property bool dark: false

    Binding { target: Theme; property: "dark"; value: root.dark }

    label: root.bridge.values.label
    fading: root.bridge.values.fading
    fadeMilliseconds: root.bridge.values.fadeMilliseconds
}
