import QtQuick
import Orvo.Style as OrvoStyle
import Orvo.Style

// The search row at the top of the popover: a rounded field with the magnifying glass, the text
// (edited keystroke by keystroke) and, while there is text, a button that clears it.
Item {
    id: root

    property string searchText: ""
    property string prompt: "Search..."
    property bool dark: false

    signal edited(string text)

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
        width: parent.width - 24
        height: Math.max(field.implicitHeight, 18) + 16
        radius: 6
        color: root.dark ? Style.white(0.1) : Qt.rgba(0, 0, 0, 0.06)

        OrvoStyle.Symbol {
            id: glass
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            name: "magnifyingglass"
            pointSize: 14
            color: Style.secondary(root.dark)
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
            font.pixelSize: 13
            color: Style.primary(root.dark)
            selectionColor: Style.systemColor("blue", root.dark, 0.4)
            selectedTextColor: Style.primary(root.dark)
            selectByMouse: true
            clip: true
            onTextEdited: root.setText(text)

            Text {
                objectName: "searchPrompt"
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: field.text.length === 0
                text: root.prompt
                textFormat: Text.PlainText
                font: field.font
                color: Style.secondary(root.dark, 0.8)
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
                pointSize: 13
                color: Style.secondary(root.dark)
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.setText("")
            }
        }
    }
}
