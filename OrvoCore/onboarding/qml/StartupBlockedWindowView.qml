import QtQuick
import Orvo.Style

// The blocked window's content, fed by its bridge.
StartupBlockedView {
    id: root

    required property var bridge

    property bool dark: false
    Binding { target: Theme; property: "dark"; value: root.dark }

    symbol: root.bridge.values.symbol
    title: Theme.tr(root.bridge.values.titleKey)
    message: Theme.tr(root.bridge.values.messageKey).replace("%@", Theme.oneLine(root.bridge.values.messageArgument))
    helpText: Theme.tr("Get Help")
    quitText: Theme.tr("Quit")
    onHelpRequested: root.bridge.help()
    onQuitRequested: root.bridge.quit()
}
