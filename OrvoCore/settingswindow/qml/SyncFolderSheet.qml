pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import QtQuick.Templates as T
import Orvo.Style as OrvoStyle
import Orvo.Style

// Choosing the sync folder, as a modal sheet over the settings window (450 × 400): the path to
// type or paste, the folder above, the subfolders to go into, and "Choose" (Return) or "Cancel"
// (Escape). The owner lists folders and checks and stores the choice; a refused folder keeps the
// sheet open with the reason under the path.
Popup {
    id: root

    // The folder chosen now ("" for none) and the home folder, where a first choice starts.
    property string chosenFolder
    property string homeFolder
    // (path) => its visible subfolders' names; (path) => the folder above it; (path) => "" when the
    // folder is now the sync folder, else the string-table key of why not.
    property var subfolders: function (path) { return [] }
    property var parentOf: function (path) { return path }
    property var choose: function (path) { return "" }
    function subfoldersOf(path) { const lookup = root.subfolders; return lookup(path) }
    function folderAbove(path) { const lookup = root.parentOf; return lookup(path) }
    function tryChoosing(path) { const lookup = root.choose; return lookup(path) }

    // The folder shown; each opening starts at the chosen folder, else at home.
    property string folder
    property string error
    readonly property var entries: root.folder.length > 0 ? root.subfoldersOf(root.folder) : []

    function go(path) {
        root.folder = path
        pathField.text = path
        root.error = ""
    }
    function accept() {
        const reason = root.tryChoosing(pathField.text)
        if (reason.length > 0) {
            root.error = Theme.tr(reason)
            return
        }
        root.close()
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 450
    height: 400
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    Component.onCompleted: Theme.applyPalette(palette)
    Connections {
        target: Theme
        function onDarkChanged() { Theme.applyPalette(root.palette) }
    }
    onAboutToShow: root.go(root.chosenFolder.length > 0 ? root.chosenFolder : root.homeFolder)
    onOpened: pathField.forceActiveFocus()

    background: Rectangle {
        color: Theme.background
        border.color: Theme.separator
        radius: 10
    }

    // The popup's one child: it sets the popup's size and fills it.
    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 4
            Text {
                Layout.fillWidth: true
                text: Theme.tr("Choose Sync Folder")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: Theme.tr("Orvo keeps one small file for this device in the folder and reads the files of your other devices there. Choose the same folder on each device.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.captionSize
                color: Theme.secondaryText
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            spacing: 6
            Button {
                objectName: "syncFolderUpButton"
                text: Theme.tr("Enclosing Folder")
                font.pixelSize: Theme.captionSize + 1
                onClicked: root.go(root.folderAbove(root.folder))
            }
            TextField {
                id: pathField
                objectName: "syncFolderPathField"
                Layout.fillWidth: true
                font.pixelSize: Theme.bodySize
                selectByMouse: true
                onAccepted: root.accept()
                // A typed folder that exists is listed at once.
                onTextEdited: {
                    root.error = ""
                    root.folder = text
                }
            }
        }
        Text {
            objectName: "syncFolderError"
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 4
            visible: root.error.length > 0
            text: root.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.captionSize
            color: Theme.destructive
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 8
            implicitHeight: 1
            color: Theme.separator
        }
        ListView {
            id: list
            objectName: "syncFolderList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.entries.length > 0
            clip: true
            model: root.entries
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: ItemDelegate {
                id: entry
                required property string modelData
                width: ListView.view.width
                height: Theme.rowHeight
                onClicked: root.go((root.folder === "/" ? "" : root.folder) + "/" + entry.modelData)
                contentItem: RowLayout {
                    spacing: 8
                    OrvoStyle.Symbol {
                        name: "folder"
                        pointSize: Theme.captionSize
                        color: Theme.selection
                    }
                    Text {
                        Layout.fillWidth: true
                        text: Theme.oneLine(entry.modelData)
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font.pixelSize: Theme.bodySize
                        color: Theme.text
                    }
                    OrvoStyle.Symbol {
                        name: "chevron.right"
                        pointSize: Theme.tinySize
                        color: Theme.tertiaryText
                    }
                }
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.entries.length === 0
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: Theme.tr("No folders inside")
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: Theme.tertiaryText
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                objectName: "syncFolderCancelButton"
                text: Theme.tr("Cancel")
                onClicked: root.close()
            }
            Button {
                objectName: "syncFolderChooseButton"
                text: Theme.tr("Choose")
                highlighted: true
                onClicked: root.accept()
            }
        }
    }
}
