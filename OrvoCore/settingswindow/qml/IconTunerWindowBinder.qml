import QtQuick
import Orvo.Style

// The icon tuner's window fed by the settings window's IconTunerBridge, loaded by its address when
// first opened. It goes when closed.
Window {
    id: tunerWindow
    // The settings window's view (SettingsWindowView), which holds the bridge.
    required property var view

    title: Theme.tr("Icon Tuner")
    width: 650
    height: 700
    color: Theme.background
    onClosing: tunerWindow.destroy()
    IconTunerView {
        anchors.fill: parent
        objectName: "iconTuner"
        commonSymbols: tunerWindow.view.iconTuner.values.commonSymbols
        suggest: text => tunerWindow.view.iconTuner.suggestions(text)
        resolve: name => tunerWindow.view.iconTuner.resolvedPath(name)
        onCopyRequested: (bg, fg, cs, cy, ps, py, tile) => tunerWindow.view.iconTuner.copySnippet(bg, fg, cs, cy, ps, py, tile)
    }
}
