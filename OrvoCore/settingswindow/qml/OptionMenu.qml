pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import Orvo.Style

// A menu of fixed choices, each {value, text}. It shows the choice whose value equals `value`, or
// none when no choice has it (nothing is added for a value outside the list); choosing reports the
// chosen value through `chosen` and leaves `value` to the owner.
ComboBox {
    id: root

    property var options: []
    property var value
    // The texts are string-table keys, except where they are names of their own.
    property bool translates: true
    // Narrower in a row of filters; never narrower than its longest choice.
    property real minimumWidth: 200

    signal chosen(var value)

    // The list draws over the window, outside the view's palette: it takes the menu's when the menu
    // is pressed or opened (the list is built only then; asking for it earlier builds it with the
    // window).
    onDownChanged: {
        if (!down)
            return
        for (const role of ["window", "windowText", "base", "text", "button", "buttonText", "highlight", "highlightedText", "mid", "light", "dark"])
            popup.palette[role] = palette[role]
    }

    function indexOfOption(v) {
        for (let i = 0; i < options.length; ++i)
            if (options[i].value === v)
                return i
        return -1
    }
    function label(i) {
        return i >= 0 && i < options.length ? (translates ? Theme.tr(options[i].text) : options[i].text) : ""
    }

    model: options.length
    currentIndex: indexOfOption(value)
    displayText: label(currentIndex)
    // Wide enough for the longest choice in the interface language.
    implicitWidth: {
        const labels = []
        for (let i = 0; i < options.length; ++i)
            labels.push(label(i))
        return Math.min(320, Math.max(minimumWidth, Math.ceil(Theme.widestText(font, labels)) + 48))
    }
    font.pixelSize: Theme.bodySize
    // The list marks the choice in force with a check mark, as a menu does.
    delegate: ItemDelegate {
        id: option
        required property int index
        readonly property bool current: root.currentIndex === index
        objectName: "option_" + index
        width: ListView.view ? ListView.view.width : root.width
        text: root.label(index)
        highlighted: root.highlightedIndex === index
        font.pixelSize: Theme.bodySize
        leftPadding: 28
        Symbol {
            objectName: "currentMark"
            visible: option.current
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            name: "checkmark"
            pointSize: Theme.captionSize
            color: option.highlighted ? root.palette.highlightedText : root.palette.text
        }
        contentItem: Text {
            text: option.text
            textFormat: Text.PlainText
            font: option.font
            color: option.highlighted ? root.palette.highlightedText : root.palette.text
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }
    onActivated: index => {
        if (index >= 0 && index < options.length)
            root.chosen(options[index].value)
        // The shown choice follows the owner's value, not the click.
        currentIndex = Qt.binding(() => indexOfOption(root.value))
    }
}
