import QtQuick
import Orvo.Style as OrvoStyle
import Orvo.Style

// One entry of a popover menu: a titled line with its symbol (red when destructive) that lights up
// under the pointer, or a separator when `entry.kind` is "divider".
Item {
    id: root

    // {kind: "action"|"divider", title, icon, destructive, action, checked (a check mark; none
    // when absent)}
    property var entry: ({})
    readonly property bool isDivider: entry.kind === "divider"
    // A scene: its icon in place of the symbol, and a check mark while it is on.
    readonly property bool isScene: entry.kind === "scene"
    readonly property color tint: entry.destructive ? Theme.systemColor("red") : Theme.primary
    readonly property bool highlighted: !isDivider && hover.hovered

    signal chosen(string action)

    objectName: isDivider ? "divider" : "entry:" + (entry.title || "")

    Rectangle {
        anchors.fill: parent
        radius: 4
        visible: root.highlighted
        color: Theme.primaryAt(0.08)
    }
    Rectangle {
        visible: root.isDivider
        anchors.verticalCenter: parent.verticalCenter
        x: 8
        width: parent.width - 16
        height: 1
        color: Theme.primaryAt(0.12)
    }
    OrvoStyle.FocusIconView {
        visible: root.isScene
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        size: 16
        iconName: root.isScene ? root.entry.sceneIcon || "" : ""
        colorName: root.isScene ? root.entry.colorName || "" : ""
    }
    OrvoStyle.Symbol {
        visible: !root.isDivider && root.entry.checked === true
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        name: "checkmark"
        pointSize: Theme.captionSize
        color: root.tint
    }
    OrvoStyle.Symbol {
        visible: !root.isDivider && !root.isScene
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        name: root.isDivider ? "" : (root.entry.icon || "")
        pointSize: Theme.smallSize
        color: root.tint
    }
    Text {
        visible: !root.isDivider
        x: 32
        width: parent.width - (root.isScene || root.entry.checked !== undefined ? 60 : 40)
        anchors.verticalCenter: parent.verticalCenter
        text: root.isDivider ? "" : Theme.oneLine(root.entry.title)
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySize
        color: root.tint
        elide: Text.ElideRight
    }
    HoverHandler { id: hover; enabled: !root.isDivider }
    MouseArea {
        anchors.fill: parent
        enabled: !root.isDivider
        onClicked: root.chosen(root.entry.action || "")
    }
}
