#pragma once

#include <QImage>
#include <QString>

namespace orvo {

// A scene's icon drawn into an image, for places that are no Qt Quick view (the tray icon's
// menu): the same tile and glyph as the views' FocusIconView.
struct FocusIconPainter {
    // `size` points square at `pixelRatio` pixels per point; the image carries that ratio.
    static QImage image(const QString& iconName, const QString& colorName, int size, double pixelRatio = 2.0, bool dark = false);
};

} // namespace orvo
