import QtQuick

// The rescue window's content, fed by its bridge.
PermissionRescueView {
    id: root

    required property QtObject bridge

    function text(key) {
        void root.bridge.languageRevision
        return root.bridge.tr(key)
    }

    SystemPalette { id: system }

    tr: key => root.text(key)
    dark: system.window.hslLightness < 0.5
    onQuitRequested: root.bridge.quit()
    onResumeRequested: root.bridge.resume()
}
