import QtQuick
import QtQuick.Controls.Fusion
import Orvo.Style as OrvoStyle
import Orvo.Style

// The add control's button: the "plus" symbol in bold, borderless, with its purpose as tool tip.
ToolButton {
    id: root

    property string help
    property bool dark: false

    flat: true
    focusPolicy: Qt.StrongFocus
    Accessible.name: help
    ToolTip.visible: hovered && help.length > 0
    ToolTip.delay: 500
    ToolTip.text: help
    contentItem: OrvoStyle.Symbol {
        name: "plus"
        pointSize: 13
        color: root.activeFocus ? Style.selection(root.dark) : Style.text(root.dark)
    }
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
