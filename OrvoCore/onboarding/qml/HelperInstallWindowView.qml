import QtQuick

// The helper install window's content, fed by its bridge.
HelperInstallView {
    id: root

    required property QtObject bridge

    function text(key) {
        void root.bridge.languageRevision
        return root.bridge.tr(key)
    }

    SystemPalette { id: system }

    tr: key => root.text(key)
    dark: system.window.hslLightness < 0.5
    isUpdate: root.bridge.isUpdate
    phase: root.bridge.state
    failureText: root.bridge.failureText
    onInstallRequested: root.bridge.install()
    onDismissRequested: root.bridge.dismiss()
}
