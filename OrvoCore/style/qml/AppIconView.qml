import QtQuick
import Orvo.Style

// An application's icon, scaled to fit the frame the caller gives it. It never waits for an icon:
// while there is none, or when the image is missing or cannot be read, it draws a placeholder in
// the secondary colour (or nothing, for callers that ask so).
Item {
    id: root

    // "image://orvoappicon/<key>" for a live icon, or any image URL for a fixed one.
    property url source
    // 0...1: how far the icon is greyed out (hidden applications).
    property real grayscale: 0
    property bool showsPlaceholder: true

    readonly property bool ready: image.status === Image.Ready

    Image {
        id: image
        objectName: "iconImage"
        anchors.fill: parent
        source: root.source
        // Whole pixels, as the image loads them.
        sourceSize.width: Math.round(Math.max(1, root.width * 2))
        sourceSize.height: Math.round(Math.max(1, root.height * 2))
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        cache: true
        smooth: true
        mipmap: true
        visible: status === Image.Ready
        opacity: root.served ? 1 : 1 - 0.5 * root.grayscale
    }

    Symbol {
        objectName: "iconPlaceholder"
        anchors.centerIn: parent
        visible: root.showsPlaceholder && !root.ready
        name: "app.dashed"
        pointSize: Math.min(root.width, root.height) / 1.2
        color: Theme.secondary
    }

    // Qt Quick 6.4 has no colour filter in the software renderer: the icon's grey silhouette, drawn
    // by the icon provider, laid over it stands in for desaturation. A fixed image from elsewhere
    // has no silhouette and is only faded.
    readonly property bool served: String(root.source).startsWith("image://orvoappicon/")
    Image {
        anchors.fill: parent
        visible: root.ready && root.grayscale > 0 && root.served
        source: visible ? root.silhouetteSource : ""
        sourceSize: image.sourceSize
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        smooth: true
        mipmap: true
        opacity: 0.75 * root.grayscale
    }
    readonly property string silhouetteSource: {
        const url = String(root.source)
        const tint = String(Theme.systemColor("gray", 1)).replace("#", "")
        return url + (url.indexOf("?") < 0 ? "?" : "&") + "tint=" + tint
    }
}
