import QtQuick
import Orvo.Style
import "Style.js" as Style
import "AppAnimation.js" as AppAnimation

// A small round icon button that answers the pointer: over it, its glyph takes `hoverColor`, a
// faint circle shows behind it and its help text floats above it (drawn over its neighbours). It
// takes the keyboard focus by Tab and runs on Space or Return as on a click. The help text is
// shown as it stands; an empty one shows no tip.
Item {
    id: root

    property string icon
    property color color: Theme.secondaryText
    property color hoverColor: Theme.text
    property string helpText

    signal clicked()

    readonly property bool hovered: pointer.containsMouse
    readonly property bool tipShown: root.hovered && root.helpText.length > 0
    readonly property int side: 28

    implicitWidth: side
    implicitHeight: side
    width: side
    height: side
    z: root.hovered ? 100 : 1
    activeFocusOnTab: true
    Keys.onSpacePressed: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        visible: root.hovered || root.activeFocus
        color: Theme.withOpacity(Theme.secondaryText, root.activeFocus && !root.hovered ? 0.2 : 0.12)
    }

    Symbol {
        anchors.centerIn: parent
        name: root.icon
        pointSize: Style.fontSize + 2
        color: root.hovered ? root.hoverColor : root.color
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }

    Rectangle {
        id: tip
        objectName: "sensitiveButtonTip"
        anchors.horizontalCenter: parent.horizontalCenter
        y: -22 - height / 2
        visible: opacity > 0
        opacity: root.tipShown ? 1 : 0
        scale: root.tipShown ? 1 : 0.95
        transformOrigin: Item.Bottom
        Behavior on opacity { NumberAnimation { duration: AppAnimation.tip.duration; easing.type: AppAnimation.tip.type } }
        Behavior on scale { NumberAnimation { duration: AppAnimation.tip.duration; easing.type: AppAnimation.tip.type } }
        width: tipText.implicitWidth + 16
        height: tipText.implicitHeight + 8
        radius: 6
        color: Theme.sectionBackground
        border.width: 0.5
        border.color: Theme.withOpacity(Theme.text, 0.1)
        Text {
            id: tipText
            anchors.centerIn: parent
            text: Style.oneLine(root.helpText)
            textFormat: Text.PlainText
            font.pixelSize: Style.captionSize - 1
            font.weight: Font.Medium
            color: Theme.text
        }
    }
}
