/*
 * Renders a scene's icon as a white symbol on a rounded, tinted tile. image() is a cache in front
 * of paint(), which works in device pixels throughout and gives the result its pixel ratio only at
 * the end. The cache has no lock, which is why calls must stay on one thread.
 */
#include "sceneeditor/FocusIconPainter.h"

#include "sceneeditor/FocusColor.h"
#include "sceneeditor/FocusIconGlyph.h"

#include <QCache>
#include <QFile>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

// Registers the compiled-in icons, which a linker may drop from a static library. It stands
// outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initSceneIconResources() { Q_INIT_RESOURCE(orvo_scene_icons); }

namespace orvo {

namespace {

QString symbolPath(const QString& name) { return QStringLiteral(":/orvo/scene-icons/%1.svg").arg(name); }

} // namespace

QImage FocusIconPainter::image(const QString& iconName, const QString& colorName, int size, double pixelRatio, bool dark)
{
    // A menu of many scenes asks for few distinct icons: each is drawn once, and the entries that
    // show it share its pixels instead of holding a copy each.
    static QCache<QString, QImage> drawn(kCachedImages);
    // Every argument that changes the pixels must be in the key. The line breaks keep "ab" with
    // "c" apart from "a" with "bc".
    const QString key = iconName + QLatin1Char('\n') + colorName + QLatin1Char('\n') + QString::number(size) + QLatin1Char('\n')
        + QString::number(pixelRatio) + QLatin1Char(dark ? 'd' : 'l');
    if (const QImage* cached = drawn.object(key))
        return *cached;
    QImage image = paint(iconName, colorName, size, pixelRatio, dark);
    // The cache owns this copy and deletes it on eviction. Each entry has the default cost of 1,
    // so the capacity counts images, not bytes.
    drawn.insert(key, new QImage(image));
    return image;
}

QImage FocusIconPainter::paint(const QString& iconName, const QString& colorName, int size, double pixelRatio, bool dark)
{
    initSceneIconResources();
    // 18 points at ratio 2 give 36 pixels. At least one is kept, since an image of no size is null
    // and cannot be painted on.
    const int pixels = qMax(1, qRound(size * pixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QColor tint = FocusColor::color(colorName, dark);
    QLinearGradient gradient(0, 0, 0, pixels);
    gradient.setColorAt(0, tint.lighter(114));
    gradient.setColorAt(1, tint);
    QPainterPath tile;
    const double radius = pixels * FocusIconGlyph::cornerRadius;
    tile.addRoundedRect(QRectF(0, 0, pixels, pixels), radius, radius);
    painter.fillPath(tile, gradient);

    auto glyph = FocusIconGlyph::of(iconName);
    // The scale is replaced along with the symbol, so the substitute does not take a size chosen
    // for another glyph.
    if (!QFile::exists(symbolPath(glyph.symbol)))
        glyph = {QStringLiteral("sparkles"), 0.5};
    // Through the image reader: its SVG plugin brings Qt Svg when an icon is first drawn, not at start.
    const double side = pixels * glyph.scale;
    QImageReader reader(symbolPath(glyph.symbol));
    // Rounded up to whole pixels: 36 pixels at scale 0.645 give a side of 23.22, read at 24 and
    // then drawn slightly smaller.
    reader.setScaledSize(QSize(qCeil(side), qCeil(side)));
    if (const QImage drawn = reader.read(); !drawn.isNull()) {
        QImage symbol(qCeil(side), qCeil(side), QImage::Format_ARGB32_Premultiplied);
        symbol.fill(Qt::transparent);
        {
            QPainter p(&symbol);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRectF(0, 0, side, side), drawn);
            // SourceIn keeps the symbol's alpha and replaces its colour with white. It needs an
            // image of its own: on the opaque tile the fill would whiten the tile as well.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(symbol.rect(), Qt::white);
        }
        painter.drawImage(QPointF((pixels - side) / 2, (pixels - side) / 2), symbol);
    }
    painter.end();
    // Set only now, because a painter on an image with a ratio of 2 would take the coordinates
    // above as points and draw everything twice as large.
    image.setDevicePixelRatio(pixelRatio);
    return image;
}

} // namespace orvo
