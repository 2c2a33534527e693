import QtQuick

// Used only when the popover's views are not part of this build: the application names, so the
// popover still shows what it lists.
Rectangle {
    id: root
    required property var bridge
    width: 300
    implicitHeight: Math.max(80, list.contentHeight + 8)
    color: "#2b2b2b"

    ListView {
        id: list
        anchors.fill: parent
        anchors.margins: 4
        model: root.bridge.apps
        delegate: Text {
            required property string name
            text: name
            textFormat: Text.PlainText
            color: "white"
            height: 24
        }
    }
}
