pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The offer to import settings found elsewhere before Orvo starts: one row per source (the
// recommended one first), "Not Now" and "Import Settings" (also Return). Plain values in, signals out.
Rectangle {
    id: root

    // Rows with candidateId, nameKey, dateText and recommended.
    property var candidates
    property string selectedId: ""
    property bool didFail: false

    signal selected(string id)
    signal importRequested()
    signal declineRequested()

    readonly property color textColor: Theme.text
    readonly property color secondaryColor: Theme.secondaryText
    readonly property color blue: Theme.systemColor("blue")
    readonly property color red: Theme.readableColor("red")

    implicitWidth: 500
    implicitHeight: column.implicitHeight + 48
    color: Theme.panelBackground
    focus: true
    Keys.onReturnPressed: root.importRequested()
    Keys.onEnterPressed: root.importRequested()

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            OrvoStyle.Symbol {
                name: "arrow.triangle.2.circlepath.circle.fill"
                size: 34
                color: root.blue
                Accessible.ignored: true
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    objectName: "migrationTitle"
                    Layout.fillWidth: true
                    text: Theme.tr("Existing Orvo Settings Found")
                    font.pixelSize: Theme.title3Size
                    font.weight: Font.DemiBold
                    color: root.textColor
                    wrapMode: Text.WordWrap
                }
                Label {
                    Layout.fillWidth: true
                    text: Theme.tr("Import your existing rules and modes before Orvo starts monitoring apps.")
                    font.pixelSize: Theme.bodySize
                    color: root.secondaryColor
                    wrapMode: Text.WordWrap
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10
            Label {
                text: Theme.tr("Choose a source")
                font.pixelSize: Theme.calloutSize
                font.weight: Font.DemiBold
                color: root.textColor
            }
            Repeater {
                model: root.candidates
                delegate: Rectangle {
                    id: row
                    required property string candidateId
                    required property string nameKey
                    required property string dateText
                    required property bool recommended
                    readonly property bool isSelected: row.candidateId === root.selectedId

                    objectName: "candidate_" + row.candidateId
                    Layout.fillWidth: true
                    implicitHeight: rowContent.implicitHeight + 20
                    radius: 10
                    color: row.isSelected ? Theme.systemColor("blue", Theme.dark ? 0.22 : 0.08) : Theme.wash(0.06, 0.06)

                    RowLayout {
                        id: rowContent
                        anchors.fill: parent
                        anchors.margins: 10
                        spacing: 8
                        OrvoStyle.Symbol {
                            name: row.isSelected ? "checkmark.circle.fill" : "circle"
                            size: 18
                            color: row.isSelected ? root.blue : root.secondaryColor
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: Theme.tr(row.nameKey)
                                font.pixelSize: Theme.calloutSize
                                color: root.textColor
                                elide: Text.ElideRight
                            }
                            Label {
                                Layout.fillWidth: true
                                text: row.dateText
                                textFormat: Text.PlainText
                                font.pixelSize: Theme.captionSize
                                color: root.secondaryColor
                                elide: Text.ElideRight
                            }
                        }
                        Label {
                            objectName: "recommended"
                            visible: row.recommended
                            text: Theme.tr("Recommended")
                            font.pixelSize: Theme.captionSize
                            font.weight: Font.Medium
                            color: root.secondaryColor
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.selected(row.candidateId)
                    }
                }
            }
        }

        Label {
            objectName: "migrationFailure"
            Layout.fillWidth: true
            visible: root.didFail
            text: Theme.tr("Import failed. Your existing settings were not changed.")
            font.pixelSize: Theme.bodySize
            color: root.red
            wrapMode: Text.WordWrap
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            OnboardingButton {
                objectName: "migrationNotNow"
                implicitWidth: Math.max(140, contentItem.implicitWidth + 32)
                text: Theme.tr("Not Now")
                filled: false
                onClicked: root.declineRequested()
            }
            Item { Layout.fillWidth: true }
            OnboardingButton {
                objectName: "migrationImport"
                implicitWidth: Math.max(180, contentItem.implicitWidth + 32)
                text: Theme.tr("Import Settings")
                accent: root.blue
                onClicked: root.importRequested()
            }
        }
    }
}
