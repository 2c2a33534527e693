import QtQuick
import Orvo.Style

// The helper install window's content, fed by its bridge.
HelperInstallView {
    id: root

    required property var bridge

    property bool dark: false
    Binding { target: Theme; property: "dark"; value: root.dark }

    isUpdate: root.bridge.values.isUpdate
    phase: root.bridge.values.state
    failureText: root.bridge.values.failureText
    onInstallRequested: root.bridge.install()
    onDismissRequested: root.bridge.dismiss()
}
