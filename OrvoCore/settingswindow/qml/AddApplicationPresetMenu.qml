pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import Orvo.Style

// The add-application menu's submenu of presets: one entry a preset of the menu's (`presets`,
// {value, text}), each reported to the menu's `pickPreset`. Loaded by its address at the first pick,
// so a page with an add menu loads no menu types for its first frame.
Menu {
    id: presetMenu

    // The AddApplicationMenu it belongs to.
    required property var menu
    property string bundleIdentifier
    property string displayName

    objectName: "presetMenu"
    Component.onCompleted: Theme.applyPalette(palette)
    Repeater {
        model: presetMenu.menu.presets
        delegate: MenuItem {
            required property var modelData
            objectName: "preset_" + modelData.value
            text: Theme.tr(modelData.text)
            font.pixelSize: Theme.bodySize
            onTriggered: presetMenu.menu.pickPreset(modelData.value)
        }
    }
}
