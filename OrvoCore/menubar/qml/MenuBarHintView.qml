import QtQuick
import Orvo.Style

// The hint bubble's window: its body fed by the MenuBarHintWindow that shows it (text, arrow,
// arrowAt, dismiss()).
MenuBarHintBody {
    id: root

    required property var bridge
    // The host's; the bubble is drawn light on every desktop (red on white stands out on a light
    // panel and a dark one).
    property bool dark: false

    Binding { target: Theme; property: "dark"; value: false }

    text: root.bridge.text
    arrow: root.bridge.arrow || "up"
    arrowAt: root.bridge.arrowAt || 0

    onDismissRequested: root.bridge.dismiss()
}
