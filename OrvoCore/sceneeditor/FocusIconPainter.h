#pragma once

#include <QImage>
#include <QString>

namespace orvo {

// A scene's icon drawn into an image, for places that are no Qt Quick view (the tray icon's
// menu): the same tile and glyph as the views' FocusIconView.
struct FocusIconPainter {
    // `size` points square at `pixelRatio` pixels per point; the image carries that ratio.
    // Main thread only: the images last drawn are kept and handed out again.
    static QImage image(const QString& iconName, const QString& colorName, int size, double pixelRatio = 2.0, bool dark = false);
    static constexpr int kCachedImages = 256;

private:
    static QImage paint(const QString& iconName, const QString& colorName, int size, double pixelRatio, bool dark);
};

} // namespace orvo
