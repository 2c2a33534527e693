import QtQuick
import Orvo.Style as OrvoStyle
import Orvo.Style

// The card a desktop switch shows while it is asked for: the desktop's icon and name in the middle
// of the switcher's translucent rounded card; it fades out when `fading` turns on.
Item {
    id: root

    property string label
    property bool fading: false
    property int fadeMilliseconds: 0

    implicitWidth: 220
    implicitHeight: 200
    opacity: root.fading ? 0 : 1
    Behavior on opacity { NumberAnimation { duration: root.fadeMilliseconds; easing.type: Easing.OutQuad } }

    Rectangle {
        objectName: "spaceFeedbackCard"
        anchors.fill: parent
        radius: Theme.spacingHuge
        color: Theme.hudBackground
        opacity: 0.9
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 2 * Theme.pagePadding
        spacing: Theme.spacingWide
        OrvoStyle.Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "rectangle.inset.filled.on.rectangle"
            size: 64
            color: Theme.primary
        }
        Text {
            objectName: "spaceFeedbackLabel"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: Theme.oneLine(root.label)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: Theme.title2Size
            font.weight: Font.Medium
            color: Theme.primary
        }
    }
}
