pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Orvo.Style as OrvoStyle
import Orvo.Style

// The icon tuner, a developer's window for two-layer scene icons: on the left the background and
// foreground symbols (searched by name) with their sizes and offsets and the colours; on the right
// a live preview at 120 points and the button that copies the icon's source. It keeps nothing.
Item {
    id: root

    property var commonSymbols: []
    // (text) => the names to suggest; (name) => where the symbol is found, "" for nowhere.
    property var suggest: function (text) { return [] }
    property var resolve: function (name) { return "" }
    function suggestions(text) { const lookup = root.suggest; return lookup(text) }
    function resolvedPath(name) { const lookup = root.resolve; return lookup(name) }

    signal copyRequested(string background, string foreground, real backgroundScale, real backgroundOffset,
                         real foregroundScale, real foregroundOffset, color tile)

    property real cardScale: 0.655
    property real cardOffsetY: 0
    property real personSize: 0.4
    property real personOffsetY: 0.11
    property string bgIconName: "custom_rocket_fill"
    property string fgIconName: "person.fill"
    property color bgColor: tileOrange.tint
    property color iconColor: Theme.white(1)
    readonly property real size: 120

    implicitWidth: 650
    implicitHeight: 700

    OrvoStyle.FocusColorSwatch { id: tileOrange; visible: false; colorName: "orange" }

    // The drawn name of a symbol: a custom name the set does not hold is drawn as the dashed square.
    function drawn(name) {
        return name.startsWith("custom_") && root.resolvedPath(name) === "" ? "questionmark.square.dashed" : name
    }

    component SymbolField: ColumnLayout {
        id: field
        property string text
        property var names: []
        property string placeholder
        signal edited(string text)
        property bool showSuggestions: false
        spacing: 5
        TextField {
            objectName: "symbolField"
            Layout.fillWidth: true
            text: field.text
            placeholderText: field.placeholder
            onTextEdited: {
                field.edited(text)
                field.showSuggestions = true
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 100
            visible: field.showSuggestions && field.names.length > 0
            radius: 5
            color: Theme.sectionBackground
            border.color: Theme.withOpacity(Theme.secondaryText, 0.3)
            clip: true
            ListView {
                anchors.fill: parent
                anchors.margins: 2
                model: field.names
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
                    id: suggestion
                    required property string modelData
                    width: ListView.view.width
                    height: 28
                    Row {
                        x: 4
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        OrvoStyle.Symbol { name: suggestion.modelData; size: 20; color: Theme.text }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: suggestion.modelData
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.captionSize
                            color: Theme.text
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            field.edited(suggestion.modelData)
                            field.showSuggestions = false
                        }
                    }
                }
            }
        }
    }

    component Tuned: ColumnLayout {
        id: tuned
        property string label
        property real value
        property real from
        property real to
        signal moved(real value)
        spacing: 2
        Text {
            text: tuned.label + tuned.value.toFixed(3)
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: Theme.text
        }
        Slider {
            Layout.fillWidth: true
            from: tuned.from
            to: tuned.to
            stepSize: 0.005
            value: tuned.value
            onMoved: tuned.moved(value)
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ScrollView {
            Layout.preferredWidth: 300
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            ColumnLayout {
                width: 300 - 32
                x: 16
                spacing: 24
                Item { implicitHeight: 4 }
                ColumnLayout {
                    Layout.fillWidth: true
                    Text { text: Theme.tr("Background Icon"); textFormat: Text.PlainText; font.bold: true; font.pixelSize: Theme.bodySize; color: Theme.text }
                    SymbolField {
                        objectName: "backgroundField"
                        Layout.fillWidth: true
                        text: root.bgIconName
                        names: root.suggestions(root.bgIconName)
                        placeholder: Theme.tr("Symbol")
                        onEdited: value => root.bgIconName = value
                    }
                    Tuned { Layout.fillWidth: true; label: Theme.tr("Scale: "); value: root.cardScale; from: 0.1; to: 1; onMoved: v => root.cardScale = v }
                    Tuned { Layout.fillWidth: true; label: Theme.tr("Offset Y: "); value: root.cardOffsetY; from: -0.5; to: 0.5; onMoved: v => root.cardOffsetY = v }
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
                ColumnLayout {
                    Layout.fillWidth: true
                    Text { text: Theme.tr("Foreground Icon"); textFormat: Text.PlainText; font.bold: true; font.pixelSize: Theme.bodySize; color: Theme.text }
                    SymbolField {
                        objectName: "foregroundField"
                        Layout.fillWidth: true
                        text: root.fgIconName
                        names: root.suggestions(root.fgIconName)
                        placeholder: Theme.tr("Symbol")
                        onEdited: value => root.fgIconName = value
                    }
                    Tuned { Layout.fillWidth: true; label: Theme.tr("Size: "); value: root.personSize; from: 0.1; to: 1; onMoved: v => root.personSize = v }
                    Tuned { Layout.fillWidth: true; label: Theme.tr("Offset Y: "); value: root.personOffsetY; from: -0.5; to: 0.5; onMoved: v => root.personOffsetY = v }
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
                ColumnLayout {
                    Layout.fillWidth: true
                    Text { text: Theme.tr("Appearance"); textFormat: Text.PlainText; font.bold: true; font.pixelSize: Theme.bodySize; color: Theme.text }
                    Text { text: Theme.tr("Background Color"); textFormat: Text.PlainText; font.pixelSize: Theme.captionSize; color: Theme.secondaryText }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 6
                        Repeater {
                            model: ["blue", "brown", "cyan", "gray", "green", "indigo", "mint", "orange", "pink", "purple", "red", "teal", "yellow", "black"]
                            delegate: OrvoStyle.FocusColorSwatch {
                                required property string modelData
                                size: 22
                                colorName: modelData
                                selected: Qt.colorEqual(tint, root.bgColor)
                                MouseArea { anchors.fill: parent; onClicked: root.bgColor = parent.tint }
                            }
                        }
                    }
                    Text { text: Theme.tr("Icon Color"); textFormat: Text.PlainText; font.pixelSize: Theme.captionSize; color: Theme.secondaryText }
                    Row {
                        spacing: 6
                        Repeater {
                            model: [Theme.white(1), Theme.white(0.6), Style.text(false)]
                            delegate: Rectangle {
                                required property color modelData
                                width: 22; height: 22; radius: 11
                                color: modelData
                                border.width: Qt.colorEqual(modelData, root.iconColor) ? 3 : 1
                                border.color: Theme.separator
                                MouseArea { anchors.fill: parent; onClicked: root.iconColor = parent.modelData }
                            }
                        }
                    }
                }
            }
        }

        Rectangle { Layout.fillHeight: true; implicitWidth: 1; color: Theme.separator }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 300
            spacing: 40
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 24
                text: Theme.tr("Preview")
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize + 6
                font.bold: true
                color: Theme.text
            }
            Text {
                objectName: "resolvedPath"
                Layout.alignment: Qt.AlignHCenter
                readonly property string path: root.resolvedPath(root.bgIconName)
                text: Theme.tr("Resolved Path: ") + (path.length > 0 ? path.slice(-30) : Theme.tr("NOT FOUND"))
                textFormat: Text.PlainText
                font.pixelSize: Theme.captionSize - 2
                font.family: "monospace"
                color: Theme.secondaryText
            }
            Item {
                objectName: "tunerPreview"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: root.size
                implicitHeight: root.size
                Rectangle {
                    anchors.fill: parent
                    radius: root.size * 0.23
                    gradient: Gradient {
                        GradientStop { position: 0; color: Theme.lighter(root.bgColor, 1.14) }
                        GradientStop { position: 1; color: root.bgColor }
                    }
                }
                OrvoStyle.Symbol {
                    objectName: "tunerBackground"
                    visible: root.bgIconName.length > 0
                    anchors.centerIn: parent
                    anchors.verticalCenterOffset: root.size * root.cardOffsetY
                    name: root.drawn(root.bgIconName)
                    size: root.size * root.cardScale
                    color: root.iconColor
                }
                // The cut-out: the foreground symbol in the tile's colour over the background one.
                OrvoStyle.Symbol {
                    objectName: "tunerForeground"
                    visible: root.fgIconName.length > 0
                    anchors.centerIn: parent
                    anchors.verticalCenterOffset: root.size * root.personOffsetY
                    name: root.fgIconName
                    size: root.size * root.personSize
                    color: root.bgColor
                }
            }
            Item { Layout.fillHeight: true }
            Button {
                objectName: "copySnippet"
                Layout.alignment: Qt.AlignHCenter
                text: Theme.tr("Copy Code Snippet")
                icon.source: Theme.symbol("doc.on.doc")
                highlighted: true
                onClicked: root.copyRequested(root.bgIconName, root.fgIconName, root.cardScale, root.cardOffsetY,
                                              root.personSize, root.personOffsetY, root.bgColor)
            }
            Item { Layout.fillHeight: true }
        }
    }
    Shortcut {
        sequence: "Ctrl+Shift+C"
        onActivated: root.copyRequested(root.bgIconName, root.fgIconName, root.cardScale, root.cardOffsetY,
                                        root.personSize, root.personOffsetY, root.bgColor)
    }
}
