import QtQuick
import Orvo.Style

// The popover drawn purely from plain values (an OrvoMenuBarPresentationAdapter): the same shell,
// rows drawn from values without hover or buttons, and the tip line; what is typed in its search
// field filters nothing.
Item {
    id: root

    required property var adapter
    property bool dark: false

    Binding { target: Theme; property: "dark"; value: root.dark }

    implicitWidth: 300
    implicitHeight: shell.implicitHeight
    width: 300

    OrvoMenuBarShell {
        id: shell
        width: parent.width
        height: implicitHeight
        values: ({
            searchText: root.adapter.searchText, footerEntries: root.adapter.footerEntries,
            updateAvailable: root.adapter.updateAvailable
        })
        onEdited: (key, value) => { if (key === "searchText") root.adapter.searchText = value }
        actions: root.adapter.actions

        listContent: AppListView {
            width: shell.width
            model: root.adapter.apps
            count: root.adapter.appCount
            presented: true
            // The value-rendered list has no height limit of its own.
            maximumHeight: 100000
        }

        centerContent: Item {
            width: shell.width
            height: root.adapter.showUsageTips ? 22 : 0
            MarqueeText {
                visible: root.adapter.showUsageTips
                x: 28
                width: parent.width - 56
                anchors.verticalCenter: parent.verticalCenter
                text: root.adapter.tip
                font.pixelSize: Theme.footnoteSize
                color: Theme.secondary
                opacity: 0.5
                alignment: Qt.AlignHCenter
                isHovered: false
            }
        }
    }
}
