pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The maintenance window's body ("Deep Clean"): the scan's state in, the user's choices out.
// Every text from outside (names, paths, arguments, user names, the error) is plain text.
Pane {
    id: root

    property bool isScanning: false
    property bool isCleaning: false
    // "success", "error", "empty" or "list".
    property string content: "list"
    property string successText
    property string errorText
    property int filterMode: 0
    property int viewMode: 0
    property bool showSystemProcesses: false
    property int selectedCount: 0
    property bool canTerminate: false
    // One entry per user group: {title, isRoot, toggleText, rows: [...]}.
    property var sections: []
    property var filterTitles: []
    property var viewTitles: []

    signal refreshRequested()
    signal viewModeChosen(int mode)
    signal filterModeChosen(int mode)
    signal showSystemProcessesToggled(bool show)
    signal sectionToggled(int section)
    signal rowToggled(int section, int row)
    signal groupTerminationRequested(int pgid)
    signal terminateRequested()
    signal finishRequested()
    signal cancelRequested()

    width: 600
    height: 500
    padding: 0
    focus: true
    Component.onCompleted: Theme.applyPalette(palette)
    Connections {
        target: Theme
        function onDarkChanged() { Theme.applyPalette(root.palette) }
    }

    Keys.onEscapePressed: function (event) {
        if (event.modifiers === Qt.NoModifier)
            root.cancelRequested()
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
                        text: Theme.tr("Deep Clean")
                        textFormat: Text.PlainText
                        font.bold: true
                    }
                    Label {
                        text: Theme.tr("Select processes to terminate")
                        textFormat: Text.PlainText
                        font.pointSize: Theme.notePointSize
                        opacity: 0.7
                    }
                }
                Item { Layout.fillWidth: true }
                BusyIndicator {
                    objectName: "scanIndicator"
                    visible: root.isScanning
                    running: visible
                    implicitWidth: 24
                    implicitHeight: 24
                }
                ToolButton {
                    objectName: "refreshButton"
                    visible: !root.isScanning
                    icon.source: Theme.symbol("arrow.clockwise")
                    icon.color: Theme.text
                    onClicked: root.refreshRequested()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: root.viewTitles
                    Button {
                        required property int index
                        required property string modelData
                        objectName: "viewSegment" + index
                        text: modelData
                        checkable: true
                        checked: root.viewMode === index
                        onClicked: root.viewModeChosen(index)
                        Layout.preferredWidth: 80
                    }
                }
                Rectangle { width: 1; height: 16; color: Theme.separator }
                Repeater {
                    model: root.filterTitles
                    Button {
                        required property int index
                        required property string modelData
                        objectName: "filterSegment" + index
                        text: modelData
                        checkable: true
                        checked: root.filterMode === index
                        onClicked: root.filterModeChosen(index)
                        Layout.maximumWidth: 80
                    }
                }
                Item { Layout.fillWidth: true }
                CheckBox {
                    objectName: "showSystemBox"
                    text: Theme.tr("Show System")
                    font.pointSize: Theme.notePointSize
                    checked: root.showSystemProcesses
                    onToggled: root.showSystemProcessesToggled(checked)
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

        // Main area
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "successView"
                anchors.centerIn: parent
                visible: root.content === "success"
                spacing: 16
                OrvoStyle.Symbol { name: "checkmark.seal.fill"; size: 48; color: Theme.systemColor("green"); Layout.alignment: Qt.AlignHCenter }
                Label {
                    text: root.successText
                    textFormat: Text.PlainText
                    font.bold: true
                    Layout.alignment: Qt.AlignHCenter
                }
                Button {
                    objectName: "finishButton"
                    text: Theme.tr("Finish")
                    highlighted: true
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: root.finishRequested()
                }
            }

            ColumnLayout {
                objectName: "errorView"
                anchors.centerIn: parent
                width: parent.width - 40
                visible: root.content === "error"
                spacing: 12
                OrvoStyle.Symbol { name: "exclamationmark.triangle.fill"; size: 32; color: Theme.systemColor("orange"); Layout.alignment: Qt.AlignHCenter }
                Label {
                    objectName: "errorText"
                    text: root.errorText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
            }

            ColumnLayout {
                objectName: "emptyView"
                anchors.centerIn: parent
                visible: root.content === "empty"
                spacing: 12
                OrvoStyle.Symbol { name: "checkmark.circle.fill"; size: 32; color: Theme.systemColor("green"); Layout.alignment: Qt.AlignHCenter }
                Label {
                    text: Theme.tr("No suspicious processes found")
                    textFormat: Text.PlainText
                    opacity: 0.7
                }
            }

            ListView {
                id: list
                objectName: "processList"
                anchors.fill: parent
                visible: root.content === "list"
                clip: true
                model: root.sections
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
                            color: Theme.systemColor(section.modelData.isRoot ? "purple" : "blue")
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
                            font.pointSize: Theme.compactPointSize
                            text: section.modelData.toggleText
                            onClicked: root.sectionToggled(section.index)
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
                            busy: root.isCleaning
                            onToggled: root.rowToggled(section.index, index)
                            onNukeGroup: function (pgid) { root.groupTerminationRequested(pgid) }
                        }
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator; visible: root.content !== "success" }

        // Footer
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            visible: root.content !== "success"
            Button {
                objectName: "cancelButton"
                text: Theme.tr("Cancel")
                onClicked: root.cancelRequested()
            }
            Item { Layout.fillWidth: true }
            Row {
                spacing: 4
                Label {
                    objectName: "selectedCount"
                    text: root.selectedCount
                    font.bold: true
                    font.pointSize: Theme.notePointSize
                }
                Label {
                    text: Theme.tr("selected")
                    textFormat: Text.PlainText
                    font.pointSize: Theme.notePointSize
                    opacity: 0.7
                }
            }
            Button {
                objectName: "terminateButton"
                highlighted: true
                enabled: root.canTerminate
                text: root.isCleaning ? "\u2026" : Theme.tr("Terminate Selected")
                onClicked: root.terminateRequested()
            }
        }
    }
}
