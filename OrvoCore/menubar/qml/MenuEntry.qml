import QtQuick
import QtQuick.Controls
import "Style.js" as Style

// One entry of a popover menu: a titled item with its symbol (red when destructive), or a
// separator when `entry.kind` is "divider".
MenuItem {
    id: root

    // {kind: "action"|"divider", title, icon, destructive, action}
    property var entry: ({})
    property bool dark: false
    readonly property bool isDivider: entry.kind === "divider"
    readonly property color tint: entry.destructive ? Style.systemColor("red", dark) : Style.primary(dark)

    signal chosen(string action)

    objectName: isDivider ? "divider" : "entry:" + (entry.title || "")
    enabled: !isDivider
    height: isDivider ? 9 : implicitHeight
    text: isDivider ? "" : Style.oneLine(entry.title)
    icon.source: !isDivider && entry.icon ? Style.symbol(entry.icon) : ""
    icon.color: tint
    icon.width: 14
    icon.height: 14
    font.pixelSize: 13
    palette.windowText: tint
    palette.brightText: tint
    palette.highlightedText: tint

    contentItem: Row {
        visible: !root.isDivider
        spacing: 8
        leftPadding: 2
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: root.isDivider ? "" : (root.entry.icon || "")
            pointSize: 12
            color: root.tint
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            font: root.font
            color: root.tint
            elide: Text.ElideRight
        }
    }

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: root.isDivider ? 9 : 26
        color: root.highlighted && !root.isDivider ? Style.primary(root.dark, 0.08) : "transparent"
        radius: 4
        Rectangle {
            visible: root.isDivider
            anchors.verticalCenter: parent.verticalCenter
            x: 8
            width: parent.width - 16
            height: 1
            color: Style.primary(root.dark, 0.12)
        }
    }

    onTriggered: if (!isDivider) chosen(entry.action || "")
}
