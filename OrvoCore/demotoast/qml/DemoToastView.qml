import QtQuick
import Orvo.Style

// The capture toast's window view: its body fed by its bridge (a DemoToastBridge).
DemoToastBody {
    id: root

    required property var bridge
    property bool dark: false

    Binding { target: Theme; property: "dark"; value: root.dark }

    fileName: root.bridge.values.fileName ?? ""
}
