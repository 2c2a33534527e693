import QtQuick
import Orvo.Style as OrvoStyle
import Orvo.Style

// One application row drawn purely from values: optional leading view, the icon with its base
// ring, badge and countdown ring, the name line (or the quit-failure text) and the CPU or memory
// figure at the trailing end.
Item {
    id: root

    property bool active: true

    property Component leadingView: null
    property url iconSource
    property real iconOpacity: 1.0
    property real iconGrayscale: 0
    property bool showBaseRing: false
    // The countdown ring's values.
    property bool ringHasProgress: false
    property real ringProgress: 0
    property color ringColor: Theme.countdownColor(ringProgress)
    property string ringLabel: ""
    property bool ringProtected: false
    property string name
    property string failureReason: ""
    property bool isNameMarqueeHovered: false
    property bool isHidden: false
    // The badge; no badge while badgeIcon is empty.
    property string badgeIcon: ""
    property color badgeColor: Theme.systemColor("blue")
    property string badgeEmphasis: "normal"
    property string badgeHelpText: ""
    property string resourceText: ""
    // Room kept free at the end of the name column (for the hover actions drawn over the row).
    property real nameReserve: 0

    implicitWidth: 300
    implicitHeight: 40

    // In a line, 8 apart and each centred on whole pixels: the leading view when there is one,
    // the icon, the name taking the room left, and the figure at the end.
    Item {
        id: stack
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 4
        anchors.bottomMargin: 4

        Loader {
            id: leading
            objectName: "leadingView"
            active: root.leadingView !== null
            visible: active
            sourceComponent: root.leadingView
            y: Math.round((parent.height - height) / 2)
        }

        Item {
            id: iconZone
            objectName: "iconZone"
            x: leading.visible ? leading.width + 8 : 0
            y: Math.round((parent.height - height) / 2)
            width: 32
            height: 32

            Rectangle {
                objectName: "baseRing"
                visible: root.showBaseRing
                anchors.centerIn: parent
                width: 28
                height: 28
                radius: 14
                color: "transparent"
                border.width: 1.5
                border.color: Theme.primaryAt(0.06)
            }

            OrvoStyle.AppIconView {
                objectName: "appIcon"
                anchors.centerIn: parent
                width: 18
                height: 18
                source: root.iconSource
                opacity: root.iconOpacity
                grayscale: root.iconGrayscale
            }

            // The badge and the ring are made only for the rows that show them.
            Loader {
                active: root.badgeIcon.length > 0
                x: parent.width / 2 + 7 - width / 2
                y: parent.height / 2 + 7 - height / 2
                sourceComponent: BadgeIcon {
                    objectName: "badge"
                    active: root.active && visible
                    name: root.badgeIcon
                    color: root.badgeColor
                    emphasis: root.badgeEmphasis
                    helpText: root.badgeHelpText
                }
            }

            Loader {
                active: root.ringHasProgress || root.ringProtected
                anchors.centerIn: parent
                sourceComponent: CountdownRingBody {
                    objectName: "countdownRing"
                    hasProgress: root.ringHasProgress
                    progress: root.ringProgress
                    ringColor: root.ringColor
                    label: root.ringLabel
                    isProtected: root.ringProtected
                }
            }
        }

        // The name, or the failure in its place, with the hidden mark after it.
        Item {
            objectName: "nameColumn"
            x: iconZone.x + iconZone.width + 8
            width: Math.max(0, trailingBlock.x - 8 - x - root.nameReserve)
            height: Math.max(failure.visible ? failure.height : 0, nameText.visible ? nameText.height : 0,
                             hiddenMark.visible ? hiddenMark.height : 0)
            y: Math.round((parent.height - height) / 2)
            // What the mark leaves of the width.
            readonly property real textWidth: Math.max(0, width - (hiddenMark.visible ? hiddenMark.width + 4 : 0))

            Loader {
                id: failure
                active: root.failureReason.length > 0
                visible: active
                width: parent.textWidth
                y: Math.round((parent.height - height) / 2)
                sourceComponent: Text {
                    objectName: "failureText"
                    text: Theme.oneLine(root.failureReason)
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.captionSize
                    font.bold: true
                    color: Theme.systemColor("red")
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }

            MarqueeText {
                id: nameText
                objectName: "nameText"
                visible: root.failureReason.length === 0
                text: root.name
                font.pixelSize: Theme.bodySize
                font.weight: Font.Medium
                color: Theme.primary
                isHovered: root.isNameMarqueeHovered
                active: root.active
                alignment: Qt.AlignLeft
                elideAtRest: true
                opacity: root.isHidden ? 0.6 : 1.0
                width: parent.textWidth
                y: Math.round((parent.height - height) / 2)
            }

            OrvoStyle.Symbol {
                id: hiddenMark
                objectName: "hiddenMark"
                x: parent.width - width
                y: Math.round((parent.height - height) / 2)
                visible: root.isHidden
                // No name, no image drawn for the rows that are not hidden.
                name: root.isHidden ? "eye.slash.fill" : ""
                pointSize: Theme.footnoteSize
                color: Theme.secondary
            }
        }

        Row {
            id: trailingBlock
            objectName: "trailingBlock"
            spacing: 8
            x: parent.width - width
            y: Math.round((parent.height - height) / 2)

            Item { width: 22; height: 22 }

            Item {
                width: 55
                height: 22
                Text {
                    objectName: "resourceText"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    horizontalAlignment: Text.AlignRight
                    text: root.resourceText
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.smallSize
                    font.weight: Font.Medium
                    color: Theme.primary
                    maximumLineCount: 1
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: Theme.captionSize
                    elide: Text.ElideLeft
                }
            }
        }
    }
}
