import QtQuick
import QtQuick.Layouts
import Orvo.Style
import Orvo.Style as OrvoStyle

// One history event: its icon (the application's, else its section's symbol), the message, the
// section pill, the outcome when it failed, the time, and when expanded the detail lines. A press
// on the header reports `toggled`; expansion comes in through `expanded`.
Rectangle {
    id: root

    property string eventId
    property string message
    property string sectionName
    property string symbol
    property string tint
    property bool failed: false
    property string outcomeName
    property string timeLabel
    property string iconSource
    property bool expanded: false
    property string why
    property string method
    property string triggeredBy

    signal toggled()


    readonly property color tintColor: Theme.readableColor(root.tint)

    implicitHeight: column.implicitHeight
    radius: 14
    color: Theme.sectionBackground
    border.color: Theme.withOpacity(Theme.secondaryText, 0.18)
    border.width: 1

    component DetailLine: RowLayout {
        property string title
        property string value
        Layout.fillWidth: true
        visible: value.length > 0
        spacing: 24
        Text {
            Layout.preferredWidth: 110
            Layout.alignment: Qt.AlignTop
            horizontalAlignment: Text.AlignRight
            text: parent.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: Theme.bodySize - 1
            color: Theme.secondaryText
        }
        Text {
            Layout.fillWidth: true
            text: parent.value
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodySize - 1
            color: Theme.text
        }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        MouseArea {
            objectName: "rowHeader"
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 28
            cursorShape: Qt.PointingHandCursor
            onClicked: root.toggled()

            RowLayout {
                id: header
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 12

                Item {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 2
                    implicitWidth: 24
                    implicitHeight: 24
                    OrvoStyle.AppIconView {
                        id: appIcon
                        anchors.fill: parent
                        source: root.iconSource
                        showsPlaceholder: false
                    }
                    // The event's own symbol where the application has no icon that loads.
                    OrvoStyle.Symbol {
                        anchors.centerIn: parent
                        visible: !appIcon.ready
                        name: root.symbol
                        pointSize: Theme.headlineSize
                        color: root.tintColor
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        objectName: "message"
                        Layout.fillWidth: true
                        text: Theme.oneLine(root.message)
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: Theme.bodySize
                        color: Theme.text
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Rectangle {
                            objectName: "sectionPill"
                            implicitWidth: pill.implicitWidth + 14
                            implicitHeight: pill.implicitHeight + 6
                            radius: height / 2
                            color: Theme.withOpacity(root.tintColor, 0.14)
                            RowLayout {
                                id: pill
                                anchors.centerIn: parent
                                spacing: 4
                                OrvoStyle.Symbol {
                                    name: root.symbol
                                    pointSize: Theme.captionSize - 1
                                    color: root.tintColor
                                }
                                Text {
                                    text: root.sectionName
                                    textFormat: Text.PlainText
                                    font.pixelSize: Theme.captionSize - 1
                                    font.weight: Font.DemiBold
                                    color: root.tintColor
                                }
                            }
                        }
                        Text {
                            objectName: "failedOutcome"
                            visible: root.failed
                            text: root.outcomeName
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.captionSize - 1
                            font.weight: Font.DemiBold
                            color: Theme.readableColor("red")
                        }
                        Text {
                            objectName: "timeLabel"
                            text: root.timeLabel
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.captionSize
                            color: Theme.secondaryText
                        }
                        Item { Layout.fillWidth: true }
                    }
                }
                OrvoStyle.Symbol {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 4
                    name: "chevron.right"
                    pointSize: Theme.footnoteSize
                    color: Theme.tertiaryText
                    rotation: root.expanded ? 90 : 0
                    Behavior on rotation { NumberAnimation { duration: AppAnimation.disclose.duration; easing.type: AppAnimation.disclose.type } }
                }
            }
        }

        ColumnLayout {
            objectName: "details"
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 4
            Layout.bottomMargin: 14
            visible: root.expanded
            spacing: 10
            DetailLine { objectName: "whyLine"; title: Theme.tr("Why"); value: root.why }
            DetailLine { objectName: "methodLine"; title: Theme.tr("Method"); value: root.method }
            DetailLine { objectName: "triggeredByLine"; title: Theme.tr("Triggered by"); value: root.triggeredBy }
        }
    }
}
