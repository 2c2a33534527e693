pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// A scene's name, colour and icon, edited in place: a tap leaves at once through `colorChosen` and
// `iconChosen`; the name leaves through `renamed` once its editing ends (Return, the field losing
// the focus, the editor closing), since a name half typed may be another scene's or cut short. The
// owner decides what is stored (a name it refuses comes back as `nameProblem`, and Return then
// keeps the editor open). The reason shows while the field still holds the name refused.
Item {
    id: root

    property string name
    property string iconName
    property string colorName
    property var symbols: []
    property var colorNames: []
    property string nameProblem
    property int nameLimit: 40

    signal renamed(string text)
    signal colorChosen(string colorName)
    signal iconChosen(string iconName)
    signal done()

    readonly property bool colorKnown: root.colorNames.indexOf(root.colorName) >= 0
    // The text last handed over; the owner's `nameProblem` speaks of it.
    property string handedText
    readonly property bool problemShown: root.nameProblem.length > 0 && nameField.text === root.handedText

    // Puts the stored name into the field (when the editor opens) and the cursor into it.
    function begin() {
        root.handedText = ""
        nameField.text = root.name
        nameField.forceActiveFocus()
        nameField.selectAll()
    }

    // Hands the typed name over when it differs from the stored one.
    function commit() {
        if (nameField.text === root.name)
            return
        root.handedText = nameField.text
        root.renamed(nameField.text)
    }

    function commitAndClose() {
        root.commit()
        if (!root.problemShown)
            root.done()
    }

    implicitWidth: 320
    implicitHeight: outer.implicitHeight
    width: 320

    Keys.onReturnPressed: root.commitAndClose()
    Keys.onEnterPressed: root.commitAndClose()

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    // In a small window the fields scroll; "Done" stays in view under them.
    ColumnLayout {
        id: outer
        anchors.fill: parent
        spacing: 0

        Flickable {
            id: scroller
            objectName: "appearanceScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: column.implicitHeight + 20
            contentWidth: width
            contentHeight: column.implicitHeight + 20
            clip: true
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: OverflowScrollBar {}

            ColumnLayout {
                id: column
                width: scroller.width
                spacing: 20

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 20
                    spacing: 8
                    OrvoStyle.FocusIconView {
                        objectName: "appearanceIcon"
                        Layout.alignment: Qt.AlignHCenter
                        size: 64
                        iconName: root.iconName
                        colorName: root.colorName
                    }
                    TextField {
                        id: nameField
                        objectName: "sceneNameField"
                        // As wide as the editor: a name of the longest kind shows whole.
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        horizontalAlignment: TextInput.AlignHCenter
                        placeholderText: Theme.tr("Focus Mode Name")
                        maximumLength: root.nameLimit
                        font.pixelSize: Theme.bodySize + 3
                        padding: 4
                        background: Rectangle {
                            radius: 8
                            color: Theme.withOpacity(Theme.text, 0.06)
                            border.width: nameField.activeFocus ? 1 : 0
                            border.color: Theme.selection
                        }
                        onEditingFinished: root.commit()
                        Keys.onReturnPressed: root.commitAndClose()
                        Keys.onEnterPressed: root.commitAndClose()
                    }
                    Text {
                        objectName: "sceneNameProblem"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: 280
                        visible: root.problemShown
                        text: Theme.tr(root.nameProblem)
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: Theme.captionSize
                        color: Theme.destructive
                    }
                }

                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    spacing: 8
                    Text {
                        text: Theme.tr("Color")
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.captionSize
                        color: Theme.secondaryText
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 10
                        Repeater {
                            model: root.colorNames
                            delegate: OrvoStyle.FocusColorSwatch {
                                id: swatch
                                required property string modelData
                                objectName: "swatch_" + modelData
                                colorName: modelData
                                selected: root.colorName === modelData
                                Accessible.role: Accessible.RadioButton
                                Accessible.name: modelData
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: root.colorChosen(swatch.modelData)
                                }
                            }
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    spacing: 8
                    Text {
                        text: Theme.tr("Icon")
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.captionSize
                        color: Theme.secondaryText
                    }
                    ScrollView {
                        id: iconScroll
                        objectName: "iconGrid"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 160
                        clip: true
                        contentWidth: availableWidth
                        Flow {
                            width: iconScroll.availableWidth
                            padding: 4
                            spacing: 6
                            Repeater {
                                model: root.symbols
                                delegate: Item {
                                    id: cell
                                    required property string modelData
                                    readonly property bool chosen: root.iconName === modelData
                                    objectName: "iconCell_" + modelData
                                    width: 40
                                    height: 40
                                    Accessible.role: Accessible.RadioButton
                                    Accessible.name: modelData
                                    Rectangle {
                                        anchors.fill: parent
                                        radius: width / 2
                                        color: Theme.withOpacity(Theme.secondaryText, cell.chosen ? 0.2 : 0.05)
                                    }
                                    OrvoStyle.Symbol {
                                        anchors.centerIn: parent
                                        // The game badge's rocket stands in for the custom image.
                                        name: cell.modelData === "custom.game.composite" ? "rocket.fill" : cell.modelData
                                        size: 22
                                        color: !cell.chosen ? Theme.secondaryText
                                             : root.colorKnown ? appearanceTint.tint : Theme.text
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: root.iconChosen(cell.modelData)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 20
            Layout.bottomMargin: 12
            Item { Layout.fillWidth: true }
            Button {
                objectName: "appearanceDone"
                text: Theme.tr("Done")
                highlighted: true
                onClicked: root.commitAndClose()
            }
        }
    }

    // The chosen colour as drawn, for the chosen icon's glyph.
    OrvoStyle.FocusColorSwatch {
        id: appearanceTint
        visible: false
        colorName: root.colorName
    }
}
