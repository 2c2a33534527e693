import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// What the add-application menu shows when open: its title, the search field, the offered
// applications under their sections' titles and "Choose Application...". Loaded by its address at
// the menu's first opening, so a page with an add menu loads none of these types for its first
// frame. Not bound: Qt 6.4 makes no section header of a bound file ("Component is not ready").
ColumnLayout {
    id: content

    // The AddApplicationMenu it belongs to, and the popup it is shown in.
    required property var menu
    required property Popup popup

    Connections {
        target: content.popup
        function onOpened() { search.forceActiveFocus() }
    }
    spacing: 4

    Text {
        Layout.fillWidth: true
        Layout.leftMargin: 6
        text: Theme.tr(content.menu.title)
        textFormat: Text.PlainText
        font.pixelSize: Theme.captionSize
        font.weight: Font.DemiBold
        color: Theme.secondaryText
    }
    TextField {
        id: search
        objectName: "addMenuSearch"
        Layout.fillWidth: true
        placeholderText: Theme.tr("Search")
        font.pixelSize: Theme.bodySize
        text: content.menu.filterText
        onTextEdited: content.menu.filterEdited(text)
        Keys.onReturnPressed: content.menu.pickFirst(list)
        Keys.onEnterPressed: content.menu.pickFirst(list)
        Keys.onDownPressed: list.forceActiveFocus()
    }
    ListView {
        id: list
        objectName: "addMenuList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: Math.min(contentHeight, 260)
        clip: true
        model: content.menu.candidates
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: OverflowScrollBar {}
        section.property: "section"
        section.delegate: Text {
            required property string section
            objectName: "addMenuSection"
            width: ListView.view.width
            topPadding: 6
            bottomPadding: 2
            leftPadding: 6
            text: Theme.tr(section)
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: Theme.tertiaryText
        }
        delegate: ItemDelegate {
            id: entry
            required property int index
            required property string bundleIdentifier
            required property string displayName
            required property string iconSource
            width: ListView.view.width
            height: 30
            highlighted: ListView.isCurrentItem && list.activeFocus
            background: Rectangle {
                radius: 4
                color: entry.highlighted || entry.hovered ? Theme.separator : "transparent"
            }
            onClicked: content.menu.pick(bundleIdentifier, displayName, entry)
            Keys.onReturnPressed: content.menu.pick(bundleIdentifier, displayName, entry)
            contentItem: RowLayout {
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: Theme.oneLine(entry.displayName)
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.bodySize
                    color: Theme.text
                }
                OrvoStyle.AppIconView {
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    source: entry.iconSource
                }
            }
        }
    }
    Text {
        objectName: "addMenuEmpty"
        visible: list.count === 0
        Layout.fillWidth: true
        Layout.leftMargin: 6
        text: Theme.tr(content.menu.emptyText)
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: Theme.bodySize
        color: Theme.tertiaryText
    }
    Rectangle {
        visible: content.menu.canChooseFile
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.separator
    }
    ItemDelegate {
        id: chooseApplicationItem
        objectName: "chooseApplicationItem"
        visible: content.menu.canChooseFile
        Layout.fillWidth: true
        height: 30
        onClicked: {
            content.popup.close()
            content.menu.chooseFileRequested()
        }
        background: Rectangle {
            radius: 4
            color: chooseApplicationItem.hovered ? Theme.separator : "transparent"
        }
        contentItem: RowLayout {
            spacing: 8
            OrvoStyle.Symbol {
                name: "folder.badge.plus"
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                text: Theme.tr("Choose Application...")
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize
                color: Theme.text
            }
        }
    }
}
