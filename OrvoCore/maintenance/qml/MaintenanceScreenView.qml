import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import "qrc:/Orvo/Style/qml" as OrvoStyle
import "qrc:/Orvo/Style/qml/Style.js" as Style

// The maintenance window ("Deep Clean"). It shows and acts only through `bridge` (a
// MaintenanceScreenBridge); this file is layout. Every text from outside (names, paths,
// arguments, user names, the error) is plain text.
Pane {
    id: root

    required property var bridge
    property bool dark: false

    function tr(key) {
        void root.bridge.languageRevision
        return root.bridge.text(key)
    }

    width: 600
    height: 500
    padding: 0
    focus: true
    Component.onCompleted: Style.applyPalette(palette, dark)
    onDarkChanged: Style.applyPalette(palette, dark)

    Keys.onEscapePressed: function (event) {
        if (event.modifiers === Qt.NoModifier)
            root.bridge.cancel()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 4
                    Label {
                        text: root.tr("Deep Clean")
                        textFormat: Text.PlainText
                        font.bold: true
                    }
                    Label {
                        text: root.tr("Select processes to terminate")
                        textFormat: Text.PlainText
                        font.pointSize: 9
                        opacity: 0.7
                    }
                }
                Item { Layout.fillWidth: true }
                BusyIndicator {
                    objectName: "scanIndicator"
                    visible: root.bridge.isScanning
                    running: visible
                    implicitWidth: 24
                    implicitHeight: 24
                }
                ToolButton {
                    objectName: "refreshButton"
                    visible: !root.bridge.isScanning
                    icon.source: Style.symbol("arrow.clockwise")
                    icon.color: Style.text(root.dark)
                    onClicked: root.bridge.startScan()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: root.bridge.viewTitles
                    Button {
                        objectName: "viewSegment" + index
                        text: modelData
                        checkable: true
                        checked: root.bridge.viewMode === index
                        onClicked: root.bridge.viewMode = index
                        Layout.preferredWidth: 80
                    }
                }
                Rectangle { width: 1; height: 16; color: Style.separator(root.dark) }
                Repeater {
                    model: root.bridge.filterTitles
                    Button {
                        objectName: "filterSegment" + index
                        text: modelData
                        checkable: true
                        checked: root.bridge.filterMode === index
                        onClicked: root.bridge.filterMode = index
                        Layout.maximumWidth: 80
                    }
                }
                Item { Layout.fillWidth: true }
                CheckBox {
                    objectName: "showSystemBox"
                    text: root.tr("Show System")
                    font.pointSize: 9
                    checked: root.bridge.showSystemProcesses
                    onToggled: root.bridge.showSystemProcesses = checked
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Style.separator(root.dark) }

        // Main area
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "successView"
                anchors.centerIn: parent
                visible: root.bridge.content === "success"
                spacing: 16
                OrvoStyle.Symbol { name: "checkmark.seal.fill"; size: 48; color: Style.systemColor("green", root.dark); Layout.alignment: Qt.AlignHCenter }
                Label {
                    text: root.bridge.successText
                    textFormat: Text.PlainText
                    font.bold: true
                    Layout.alignment: Qt.AlignHCenter
                }
                Button {
                    objectName: "finishButton"
                    text: root.tr("Finish")
                    highlighted: true
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: root.bridge.finish()
                }
            }

            ColumnLayout {
                objectName: "errorView"
                anchors.centerIn: parent
                width: parent.width - 40
                visible: root.bridge.content === "error"
                spacing: 12
                OrvoStyle.Symbol { name: "exclamationmark.triangle.fill"; size: 32; color: Style.systemColor("orange", root.dark); Layout.alignment: Qt.AlignHCenter }
                Label {
                    objectName: "errorText"
                    text: root.bridge.errorText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
            }

            ColumnLayout {
                objectName: "emptyView"
                anchors.centerIn: parent
                visible: root.bridge.content === "empty"
                spacing: 12
                OrvoStyle.Symbol { name: "checkmark.circle.fill"; size: 32; color: Style.systemColor("green", root.dark); Layout.alignment: Qt.AlignHCenter }
                Label {
                    text: root.tr("No suspicious processes found")
                    textFormat: Text.PlainText
                    opacity: 0.7
                }
            }

            ListView {
                id: list
                objectName: "processList"
                anchors.fill: parent
                visible: root.bridge.content === "list"
                clip: true
                model: root.bridge.sections
                delegate: Column {
                    id: section
                    required property var modelData
                    required property int index
                    width: list.width

                    RowLayout {
                        width: parent.width
                        height: 28
                        OrvoStyle.Symbol {
                            name: section.modelData.isRoot ? "gearshape.fill" : "person.crop.circle.fill"
                            color: Style.systemColor(section.modelData.isRoot ? "purple" : "blue", root.dark)
                            Layout.leftMargin: 8
                        }
                        Label {
                            text: section.modelData.title
                            textFormat: Text.PlainText
                            font.bold: true
                        }
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "sectionToggle" + section.index
                            flat: true
                            font.pointSize: 8
                            text: section.modelData.toggleText
                            onClicked: root.bridge.toggleSection(section.index)
                            Layout.rightMargin: 8
                        }
                    }

                    Repeater {
                        model: section.modelData.rows
                        delegate: MaintenanceProcessRow {
                            required property var modelData
                            required property int index
                            width: section.width
                            row: modelData
                            busy: root.bridge.isCleaning
                            dark: root.dark
                            onToggled: root.bridge.toggleRow(section.index, index)
                            onNukeGroup: function (pgid) { root.bridge.terminateGroup(pgid) }
                        }
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Style.separator(root.dark); visible: root.bridge.content !== "success" }

        // Footer
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            visible: root.bridge.content !== "success"
            Button {
                objectName: "cancelButton"
                text: root.tr("Cancel")
                onClicked: root.bridge.cancel()
            }
            Item { Layout.fillWidth: true }
            Row {
                spacing: 4
                Label {
                    objectName: "selectedCount"
                    text: root.bridge.selectedCount
                    font.bold: true
                    font.pointSize: 9
                }
                Label {
                    text: root.tr("selected")
                    textFormat: Text.PlainText
                    font.pointSize: 9
                    opacity: 0.7
                }
            }
            Button {
                objectName: "terminateButton"
                highlighted: true
                enabled: root.bridge.canTerminate
                text: root.bridge.isCleaning ? "\u2026" : root.tr("Terminate Selected")
                onClicked: root.bridge.terminateSelected()
            }
        }
    }
}
