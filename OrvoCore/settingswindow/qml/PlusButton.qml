import QtQuick
import QtQuick.Controls.Fusion
import Orvo.Style as OrvoStyle
import Orvo.Style

// The add control's button: the "plus" symbol in bold, borderless, with its purpose as tool tip.
ToolButton {
    id: root

    property string help

    flat: true
    focusPolicy: Qt.StrongFocus
    Accessible.name: help
    ToolTip.visible: hovered && help.length > 0
    ToolTip.delay: 500
    ToolTip.text: help
    contentItem: OrvoStyle.Symbol {
        name: "plus"
        pointSize: Theme.bodySize
        color: root.activeFocus ? Theme.selection : Theme.text
    }
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
