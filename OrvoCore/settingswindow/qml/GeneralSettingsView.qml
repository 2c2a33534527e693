import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The General page of the settings window. It shows and changes the settings only through `bridge`
// (a GeneralSettingsBridge), which also saves; this file is layout.
Pane {
    id: root

    // Untyped: the bridges are not registered with QML, so they stay free of it.
    required property var bridge

    padding: 20

    GridLayout {
        anchors.left: parent.left
        anchors.top: parent.top
        columns: 2
        columnSpacing: 16
        rowSpacing: 12

        Label {
            text: "Quit idle applications automatically"
            textFormat: Text.PlainText
        }
        Switch {
            objectName: "autoQuitSwitch"
            checked: root.bridge.enableAutoQuit
            onToggled: root.bridge.enableAutoQuit = checked
        }

        Label {
            text: "Quit after being idle for"
            textFormat: Text.PlainText
            enabled: root.bridge.enableAutoQuit
        }
        RowLayout {
            spacing: 8
            SpinBox {
                objectName: "quitTimeoutBox"
                from: 60
                to: 86400
                stepSize: 60
                editable: true
                enabled: root.bridge.enableAutoQuit
                value: root.bridge.quitTimeout
                onValueModified: root.bridge.quitTimeout = value
            }
            Label {
                text: "seconds"
                textFormat: Text.PlainText
                enabled: root.bridge.enableAutoQuit
            }
        }

        Label {
            text: "Language"
            textFormat: Text.PlainText
        }
        ComboBox {
            objectName: "languageBox"
            model: root.bridge.languageOptions
            textRole: "text"
            valueRole: "value"
            // Also depends on count: indexOfValue finds nothing until the model is in.
            currentIndex: count > 0 ? indexOfValue(root.bridge.appLanguage) : -1
            onActivated: root.bridge.appLanguage = currentValue
            Layout.preferredWidth: 200
        }
    }
}
