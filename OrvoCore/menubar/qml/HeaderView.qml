import QtQuick
import Orvo.Style as OrvoStyle
import Orvo.Style

// The search row at the top of the popover: a rounded field with the magnifying glass, the text
// (edited keystroke by keystroke) and, while there is text, a button that clears it; beside it,
// where there are scenes, the control that shows the scene that is on and opens the scenes' menu.
Item {
    id: root

    property string searchText: ""
    property string prompt: Theme.tr("Search...")

    property bool showScenes: false
    // {name, iconName, colorName} of the scene that is on, or null.
    property var activeScene: null
    property string sceneHelp

    signal edited(string text)
    signal sceneButtonClicked()

    // Where the scene control is, in global coordinates (for its menu).
    function sceneButtonRect() {
        const p = sceneButton.mapToGlobal(0, 0)
        return Qt.rect(p.x, p.y, sceneButton.width, sceneButton.height)
    }

    implicitWidth: 300
    implicitHeight: capsule.height + 10 + 4

    function focusField() { field.forceActiveFocus() }

    function setText(text) {
        if (text !== searchText)
            edited(text)
    }

    Rectangle {
        id: capsule
        objectName: "searchCapsule"
        x: 12
        y: 10
        width: parent.width - 24 - (sceneButton.visible ? sceneButton.width + 8 : 0)
        height: Math.max(field.implicitHeight, 18) + 16
        radius: 6
        color: Theme.wash(0.1, 0.06)

        OrvoStyle.Symbol {
            id: glass
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            name: "magnifyingglass"
            pointSize: Theme.calloutSize
            color: Theme.secondary
        }

        TextInput {
            id: field
            objectName: "searchField"
            anchors.left: glass.right
            anchors.leftMargin: 8
            anchors.right: clear.visible ? clear.left : parent.right
            anchors.rightMargin: clear.visible ? 8 : 10
            anchors.verticalCenter: parent.verticalCenter
            text: root.searchText
            font.pixelSize: Theme.bodySize
            color: Theme.primary
            selectionColor: Theme.systemColor("blue", 0.4)
            selectedTextColor: Theme.primary
            selectByMouse: true
            clip: true
            onTextEdited: {
                root.setText(text)
                wakeCaret()
            }
            onCursorPositionChanged: if (activeFocus) wakeCaret()
            onActiveFocusChanged: if (activeFocus) wakeCaret()

            // The caret blinks while the user is at work and rests, lit, ten seconds after the last
            // key, as desktops' text fields do: a popover left open draws no frames for it.
            function wakeCaret() {
                cursorVisible = true
                caretRest.restart()
            }
            Timer {
                id: caretRest
                interval: AppAnimation.caretRest
                onTriggered: field.cursorVisible = false
            }
            Rectangle {
                objectName: "restingCaret"
                visible: field.activeFocus && !field.cursorVisible
                x: field.cursorRectangle.x
                y: field.cursorRectangle.y
                width: field.cursorRectangle.width
                height: field.cursorRectangle.height
                color: Theme.primary
            }

            Text {
                objectName: "searchPrompt"
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: field.text.length === 0
                text: root.prompt
                textFormat: Text.PlainText
                font: field.font
                color: Theme.secondaryAt(0.8)
                elide: Text.ElideRight
            }
        }

        Item {
            id: clear
            objectName: "clearButton"
            visible: root.searchText.length > 0
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            OrvoStyle.Symbol {
                anchors.centerIn: parent
                name: "xmark.circle.fill"
                pointSize: Theme.bodySize
                color: Theme.secondary
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.setText("")
            }
        }
    }

    Rectangle {
        id: sceneButton
        objectName: "sceneButton"
        visible: root.showScenes
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: capsule.verticalCenter
        height: capsule.height
        width: sceneRow.implicitWidth + 16
        radius: 6
        color: sceneHover.hovered ? Theme.primaryAt(0.1) : Theme.primaryAt(0.05)
        Accessible.role: Accessible.Button
        Accessible.name: root.sceneHelp

        Row {
            id: sceneRow
            anchors.centerIn: parent
            spacing: 6
            OrvoStyle.FocusIconView {
                objectName: "activeSceneIcon"
                visible: root.activeScene !== null
                anchors.verticalCenter: parent.verticalCenter
                size: 18
                iconName: root.activeScene ? root.activeScene.iconName : ""
                colorName: root.activeScene ? root.activeScene.colorName : ""
            }
            OrvoStyle.Symbol {
                visible: root.activeScene === null
                anchors.verticalCenter: parent.verticalCenter
                name: "moon.fill"
                pointSize: Theme.bodySize
                color: Theme.secondary
            }
            Text {
                objectName: "activeSceneName"
                visible: root.activeScene !== null
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, 84)
                text: root.activeScene ? Theme.oneLine(root.activeScene.name) : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.smallSize
                color: Theme.primary
            }
        }
        HoverHandler { id: sceneHover }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.sceneButtonClicked()
        }
    }
}
