import QtQuick
import Orvo.Style
import Orvo.Style as OrvoStyle

// One row of the switcher: an application (its icon and name in bold), one of its processes (a
// smaller icon, its name, one mark and its window count) or a window (the owner's icon, the title
// as the window names itself, the protected and blacklisted marks); a menu button while hovered.
// A name too long for the row scrolls while the pointer is over it.
Item {
    id: root

    // Filled by name from the rows model.
    required property string title
    required property string appName
    required property string iconSource
    required property bool isProtected
    required property bool isBlacklisted
    required property bool isSelected
    // "group", "instance" or "window".
    required property string kind
    required property string countText
    // The panel's one row menu is open for this row (it keeps the button shown).
    property bool menuOpen: false
    signal clicked()
    // The menu button was pressed; the panel opens the row menu at once.
    signal menuRequested()
    // The pointer came onto or left the menu button (its menu opens when the pointer rests there).
    signal menuButtonHovered(bool hovered)
    // The menu opens under this.
    readonly property Item menuAnchor: moreButton.item as Item
    // The pointer is within 12 points of the menu button (the open menu stays while it is).
    readonly property bool pointerNearButton: moreButton.nearButton
    readonly property bool isWindow: kind === "window"
    implicitHeight: kind === "group" ? 32 : kind === "instance" ? 28 : 40
    implicitWidth: 380

    Rectangle {
        objectName: "selection"
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        radius: 8
        color: root.isSelected ? Theme.systemColor("blue", 0.15) : Theme.clear
    }

    Row {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        OrvoStyle.AppIconView {
            id: icon
            readonly property int side: root.kind === "group" ? 24 : root.kind === "instance" ? 20 : 16
            width: side
            height: side
            anchors.verticalCenter: parent.verticalCenter
            opacity: root.isWindow ? 0.8 : 1
            source: root.iconSource
        }
        // A name too long for the row scrolls to its end while the pointer is over the row.
        MarqueeText {
            objectName: "titleText"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - icon.width - 12 - (marks.width > 0 ? marks.width + 12 : 0) - (count.visible ? count.width + 12 : 0)
                   - (hover.hovered || root.menuOpen ? 36 : 0)
            text: root.title
            alignment: Qt.AlignLeft
            isHovered: hover.hovered
            font.pixelSize: root.kind === "instance" ? Theme.captionSize : Theme.bodySize
            font.bold: root.kind === "group"
            color: root.kind === "instance" ? Theme.secondary : Theme.primary
        }
        // Made only for a row that has a mark: most rows have none.
        Loader {
            id: marks
            anchors.verticalCenter: parent.verticalCenter
            active: root.isProtected || root.isBlacklisted
            sourceComponent: markRow
        }
        Text {
            id: count
            objectName: "windowCount"
            visible: root.kind === "instance" && !(hover.hovered || root.menuOpen)
            anchors.verticalCenter: parent.verticalCenter
            text: root.countText
            textFormat: Text.PlainText
            font.pixelSize: Theme.footnoteSize
            color: Theme.secondaryAt(0.6)
        }
    }

    HoverHandler { id: hover }
    TapHandler {
        // A click on the menu button opens the menu; it does not switch to the window.
        onTapped: function (eventPoint) {
            const p = moreButton.mapFromItem(root, eventPoint.position.x, eventPoint.position.y)
            if (!moreButton.item || !moreButton.contains(p))
                root.clicked()
        }
    }

    // The menu button and its margins exist only while shown: a list shows many rows at once.
    Loader {
        id: moreButton
        // The pointer is within 12 points of the button.
        property bool nearButton: false
        active: hover.hovered || root.menuOpen
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        onActiveChanged: if (!active) {
            nearButton = false
            root.menuButtonHovered(false)
        }
        sourceComponent: menuButton
    }
    Component {
        id: menuButton
        OrvoStyle.Symbol {
            objectName: "moreButton"
            name: "ellipsis.circle.fill"
            pointSize: Theme.largeSize
            color: Theme.secondary
            TapHandler { onTapped: root.menuRequested() }
            HoverHandler {
                onHoveredChanged: root.menuButtonHovered(hovered)
            }
            // Leaving the button for the menu below it crosses this margin.
            Item {
                anchors.fill: parent
                anchors.margins: -12
                HoverHandler { onHoveredChanged: moreButton.nearButton = hovered }
            }
        }
    }
    Component {
        id: markRow
        Row {
            spacing: 4
            OrvoStyle.Symbol {
                visible: root.isProtected
                name: "shield.checkmark.fill"
                pointSize: Theme.notePointSize
                color: Theme.systemColor("green")
            }
            OrvoStyle.Symbol {
                visible: root.isBlacklisted
                name: "xmark.seal.fill"
                pointSize: Theme.notePointSize
                color: Theme.systemColor("red")
            }
        }
    }
}
