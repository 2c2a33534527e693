import QtQuick
import Orvo.Style

// The rescue window's content, fed by its bridge.
PermissionRescueView {
    id: root

    required property var bridge

    property bool dark: false
    Binding { target: Theme; property: "dark"; value: root.dark }

    onQuitRequested: root.bridge.quit()
    onResumeRequested: root.bridge.resume()
}
