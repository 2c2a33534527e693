import QtQuick

// The blocked window's content, fed by its bridge.
StartupBlockedView {
    id: root

    required property QtObject bridge

    function tr(key) {
        void root.bridge.languageRevision
        return root.bridge.tr(key)
    }

    SystemPalette { id: system }

    dark: system.window.hslLightness < 0.5
    symbol: root.bridge.symbol
    title: root.tr(root.bridge.titleKey)
    message: root.tr(root.bridge.messageKey)
    helpText: root.tr("Get Help")
    quitText: root.tr("Quit")
    onHelpRequested: root.bridge.help()
    onQuitRequested: root.bridge.quit()
}
