import QtQuick
import Orvo.Style as OrvoStyle
import Orvo.Style

// One live row of the popover list: the row body with the selection and hover background, the
// selection button, the hover quit button over the icon, and at the trailing end the "more"
// button with the row menu and the protection status capsule. A click on the row brings the
// application forward or hides it.
Item {
    id: root

    // The row's model entry (roles of the application list model).
    required property var row
    // The row's roles; empty while the list takes the row away.
    readonly property var r: row ? row : ({})
    property bool active: true
    property bool isParentHovered: false
    // This row's action menu is open (the bridge holds it and shows it in a window of its own).
    readonly property bool isMenuOpen: r?.isMenuOpen === true
    readonly property bool isHighlighted: r?.isHighlighted === true

    readonly property bool isSelected: r?.isSelected === true
    readonly property bool isSelectionMode: r?.isSelectionMode === true
    readonly property bool hasStatus: (r?.statusText || "").length > 0

    signal quitRequested()
    // The pointer itself moved on the quit button (a row sliding under it does not count).
    signal quitPointerMoved()
    // A click on the row, its selection button, the pointer resting on its "more" button, a
    // click on that button (which opens the menu and never reaches the row).
    signal activated(int pid)
    signal selectToggled(int pid)
    signal moreHovered(int pid, bool hovered)
    signal moreClicked(int pid)

    // The "more" button in global coordinates: where the row's menu opens from.
    function moreButtonRect() {
        const button = hoverActions.item?.moreButton
        if (!button)
            return Qt.rect(0, 0, 0, 0)
        const p = button.mapToGlobal(0, 0)
        return Qt.rect(p.x, p.y, button.width, button.height)
    }

    // The quit button and the trailing actions are made on the row's first hover (or when its
    // menu opens) and kept: a list opens with only what its rows show at rest.
    property bool hoverPartsMade: false
    onIsParentHoveredChanged: if (isParentHovered) hoverPartsMade = true
    onIsMenuOpenChanged: if (isMenuOpen) hoverPartsMade = true
    Component.onCompleted: if (isParentHovered || isMenuOpen) hoverPartsMade = true

    implicitWidth: 300
    implicitHeight: body.implicitHeight

    Rectangle {
        objectName: "rowBackground"
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        radius: 6
        color: root.isSelected ? Theme.systemColor("blue", 0.1)
             : root.isParentHovered || root.isMenuOpen ? Theme.wash(0.05, 0.05)
             : "transparent"
        // The keyboard's row.
        border.width: root.isHighlighted ? 1.5 : 0
        border.color: Theme.systemColor("blue", 0.8)
    }

    // A click anywhere outside the buttons: bring forward or hide.
    MouseArea {
        objectName: "rowClickArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.activated(root.r?.pid)
    }

    Component {
        id: selectionButton
        Item {
            objectName: "selectionButton"
            width: 20
            height: 20
            OrvoStyle.Symbol {
                anchors.centerIn: parent
                name: root.isSelected ? "checkmark.circle.fill" : "circle"
                pointSize: Theme.calloutSize
                color: root.isSelected ? Theme.systemColor("blue") : Theme.secondaryAt(0.5)
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.selectToggled(root.r?.pid)
            }
        }
    }

    OrvoPresentedAppRowBody {
        id: body
        objectName: "rowBody"
        anchors.fill: parent
        active: root.active
        leadingView: root.isSelectionMode || root.isSelected ? selectionButton : null
        iconSource: root.r?.iconSource || ""
        iconOpacity: root.r?.iconOpacity ?? 1
        iconGrayscale: root.r?.iconGrayscale ?? 0
        showBaseRing: root.r?.showBaseRing ?? false
        ringHasProgress: root.r?.ringHasProgress ?? false
        ringProgress: root.r?.ringProgress ?? 0
        ringColor: root.r?.ringColor ?? "transparent"
        ringLabel: root.r?.ringLabel || ""
        ringProtected: root.r?.ringProtected ?? false
        name: root.r?.name || ""
        failureReason: root.r?.failureReason || ""
        isNameMarqueeHovered: root.isParentHovered
        isHidden: root.r?.isHidden ?? false
        badgeIcon: root.r?.badgeIcon || ""
        badgeColor: root.r?.badgeColor ?? "transparent"
        badgeEmphasis: root.r?.badgeEmphasis || "normal"
        badgeHelpText: root.r?.badgeHelpText || ""
        // The status capsule takes the figure's place while hovered.
        resourceText: root.isParentHovered && root.hasStatus ? "" : (root.r?.resourceText || "")
        // The name ends before the hover actions, never under them.
        nameReserve: hoverActions.visible ? Math.max(0, root.width - hoverActions.x - (16 + 8 + 85) + 4) : 0
    }

    // The hover quit button, over the icon.
    Loader {
        active: root.hoverPartsMade
        x: root.isSelectionMode || root.isSelected ? 47 : 19
        anchors.verticalCenter: parent.verticalCenter
        width: 26
        height: 26
        sourceComponent: quitButton
    }
    Component {
        id: quitButton
        Item {
            objectName: "quitButton"
            // Made hidden, so that the first hover fades it in as every later one does.
            property bool made: false
            Component.onCompleted: made = true
            visible: opacity > 0
            opacity: root.isParentHovered && made ? 1 : 0
            scale: root.isParentHovered && made ? 1 : 0.00001
            Behavior on opacity {
                NumberAnimation {
                    duration: root.isParentHovered ? AppAnimation.hoverIn.duration : AppAnimation.hoverOut.duration
                    easing.type: AppAnimation.easeOut
                }
            }
            Behavior on scale { NumberAnimation { duration: AppAnimation.popIn.duration; easing.type: AppAnimation.popIn.type } }

            Rectangle {
                anchors.centerIn: parent
                width: 30
                height: 30
                radius: 15
                color: Theme.systemColor("red", 0.18)
            }
            Rectangle {
                anchors.fill: parent
                radius: 13
                color: Theme.systemColor("red")
            }
            OrvoStyle.Symbol {
                anchors.centerIn: parent
                name: "power"
                pointSize: Theme.smallSize
                color: Theme.white(1)
            }
            MouseArea {
                anchors.fill: parent
                enabled: root.isParentHovered
                cursorShape: Qt.PointingHandCursor
                onClicked: root.quitRequested()
            }
            HoverHandler {
                property point last: Qt.point(-1, -1)
                onHoveredChanged: last = hovered ? point.scenePosition : Qt.point(-1, -1)
                onPointChanged: {
                    const p = point.scenePosition
                    if (hovered && last.x >= 0 && (p.x !== last.x || p.y !== last.y))
                        root.quitPointerMoved()
                    last = p
                }
            }
        }
    }

    // The trailing hover actions: "more" with the row menu, then the status capsule or a
    // placeholder that keeps the layout.
    Loader {
        id: hoverActions
        active: root.hoverPartsMade
        visible: root.isParentHovered || root.isMenuOpen
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: hoverActionsRow
    }
    Component {
        id: hoverActionsRow
        Row {
            objectName: "hoverActions"
            readonly property Item moreButton: moreButton
            spacing: 8

            Item {
                id: moreButton
                objectName: "moreButton"
                width: 24
                height: 24
                anchors.verticalCenter: parent.verticalCenter
                opacity: root.isParentHovered ? 1.0 : 0.6

                OrvoStyle.Symbol {
                    anchors.centerIn: parent
                    name: "ellipsis.circle.fill"
                    pointSize: Theme.largeSymbolSize
                    color: Theme.secondaryAt(root.isParentHovered ? 0.7 : 0.4)
                }
                OrvoStyle.Symbol {
                    anchors.centerIn: parent
                    name: "ellipsis"
                    pointSize: Theme.largeSymbolSize
                    color: Theme.white(1)
                }

                MoreButtonHoverArea {
                    objectName: "moreHoverArea"
                    anchors.fill: parent
                    anchors.margins: -12
                    pid: root.r?.pid ?? 0
                    onMoreHovered: (pid, hovered) => root.moreHovered(pid, hovered)
                }
                MouseArea {
                    objectName: "moreClickArea"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.moreClicked(root.r?.pid ?? 0)
                }
            }

            Rectangle {
                objectName: "statusCapsule"
                visible: root.isParentHovered && root.hasStatus
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(104, Math.min(150, statusLabel.implicitWidth + 14))
                height: statusLabel.implicitHeight + 6
                radius: height / 2
                color: root.r?.statusIsLease ? Theme.systemColor("mint", 0.85 * 0.96)
                                              : Theme.systemColor("green", 0.8 * 0.96)
                border.width: 0.75
                border.color: Theme.white(0.5)

                Text {
                    id: statusLabel
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, 150 - 14)
                    text: Theme.oneLine(root.r?.statusText || "")
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.captionSize
                    font.bold: true
                    color: Theme.white(1)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignHCenter
                }

                HoverHandler {
                    id: statusHover
                    onHoveredChanged: if (hovered) statusTip.active = true
                }
                // Made on the first hover, not with every row.
                Loader {
                    id: statusTip
                    active: false
                    // Over the item it explains, which the tip is placed by.
                    anchors.fill: parent
                    sourceComponent: OrvoStyle.PlainToolTip {
                        visible: statusHover.hovered
                        text: Theme.oneLine(root.r?.statusText || "")
                    }
                }
            }

            Item {
                objectName: "statusPlaceholder"
                visible: !(root.isParentHovered && root.hasStatus)
                width: 104
                height: 1
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
