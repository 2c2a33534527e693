#include "SymbolImages.h"

#include "sceneeditor/FocusColor.h"
#include "sceneeditor/FocusIconGlyph.h"

#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickImageProvider>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int kSymbolDefaultPixels = 24;
// Far more than the symbols all views draw in all their colours; a bound against a runaway caller.
constexpr int kSymbolCacheLimit = 512;

struct SymbolCache {
    QMutex mutex;
    QHash<QString, QImage> images;
};

SymbolCache& symbolCache()
{
    static SymbolCache cache;
    return cache;
}

QImage drawSymbol(const QString& name, const QColor& color, const QSize& size)
{
    // Named, so that no other image format is asked whether it reads the file.
    QImageReader reader(QStringLiteral(":/orvo/icons/%1.svg").arg(name), QByteArrayLiteral("svg"));
    reader.setScaledSize(size);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return color.alpha() > 0 ? SymbolImages::tinted(std::move(image), color) : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

constexpr QLatin1String kRingPrefix("ring:");

// A countdown ring on a 32-point square: a faint track, and from twelve o'clock clockwise over
// `sweep` degrees a soft halo under the arc, in `color` (the track and halo take its hue at 0.1
// and 0.25 opacity), each stroke with round ends, once for each step of the arc. Worked out pixel
// by pixel (4 x 4 samples each) rather than painted: Qt's painter spreads the fills of a stroke
// this large over its thread pool, and a list whose rings step then woke several threads for
// every ring it drew.
QImage drawRing(double sweep, const QColor& color, const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    constexpr int kSamples = 4;
    constexpr double kCentre = 16;
    constexpr double kTrackRadius = 13, kTrackHalfWidth = 1;
    constexpr double kArcRadius = 12.75, kHaloHalfWidth = 2.25, kArcHalfWidth = 1.25;
    constexpr double kPi = 3.14159265358979323846;
    const double sweepRadians = std::clamp(sweep, 0.0, 360.0) * kPi / 180;
    const bool closed = sweep >= 360;
    // The two ends of the arc, where its round caps sit.
    const double startX = kCentre, startY = kCentre - kArcRadius;
    const double endX = kCentre + kArcRadius * std::sin(sweepRadians), endY = kCentre - kArcRadius * std::cos(sweepRadians);
    const double scaleX = size.width() / 32.0, scaleY = size.height() / 32.0;
    const double alpha = color.alphaF();
    // How far a pixel's samples lie from its centre, at most.
    const double pixelReach = 0.5 * std::hypot(1 / scaleX, 1 / scaleY);
    for (int py = 0; py < size.height(); ++py) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(py));
        for (int px = 0; px < size.width(); ++px) {
            // Most pixels lie wholly off the band: none of their samples is looked at.
            const double cx = (px + 0.5) / scaleX - kCentre, cy = (py + 0.5) / scaleY - kCentre;
            if (std::abs(std::hypot(cx, cy) - kArcRadius) > kHaloHalfWidth + pixelReach)
                continue;
            int track = 0, halo = 0, arc = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double dx = (px + (sx + 0.5) / kSamples) / scaleX - kCentre;
                    const double dy = (py + (sy + 0.5) / kSamples) / scaleY - kCentre;
                    const double r = std::hypot(dx, dy);
                    // Nothing is drawn off the band the strokes and their caps lie in.
                    if (r < kArcRadius - kHaloHalfWidth || r > kArcRadius + kHaloHalfWidth)
                        continue;
                    if (std::abs(r - kTrackRadius) <= kTrackHalfWidth)
                        ++track;
                    if (sweepRadians <= 0)
                        continue;
                    // Clockwise from twelve o'clock, in the image's downward y.
                    double angle = std::atan2(dx, -dy);
                    if (angle < 0)
                        angle += 2 * kPi;
                    const double x = dx + kCentre, y = dy + kCentre;
                    const double distance = closed || angle <= sweepRadians
                        ? std::abs(r - kArcRadius)
                        : std::min(std::hypot(x - startX, y - startY), std::hypot(x - endX, y - endY));
                    halo += distance <= kHaloHalfWidth;
                    arc += distance <= kArcHalfWidth;
                }
            }
            if (track + halo + arc == 0)
                continue;
            constexpr double kAll = kSamples * kSamples;
            // The three strokes laid one over the other, each covering its share of the pixel.
            const double clear = (1 - alpha * 0.1 * track / kAll) * (1 - alpha * 0.25 * halo / kAll) * (1 - alpha * arc / kAll);
            const double a = 1 - clear;
            line[px] = qRgba(int(std::lround(color.redF() * a * 255)), int(std::lround(color.greenF() * a * 255)),
                             int(std::lround(color.blueF() * a * 255)), int(std::lround(a * 255)));
        }
    }
    return image;
}

class SymbolImageProvider final : public QQuickImageProvider {
public:
    SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    // id: "<name>/<aarrggbb>"
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override
    {
        const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
        const QString name = slash < 0 ? id : id.left(slash);
        QColor color = Qt::transparent;
        if (slash >= 0)
            color = QColor::fromString(QLatin1Char('#') + id.mid(slash + 1));
        if (!color.isValid())
            color = Qt::transparent;
        QSize want(requestedSize.width() > 0 ? requestedSize.width() : requestedSize.height(),
                   requestedSize.height() > 0 ? requestedSize.height() : requestedSize.width());
        if (want.isEmpty())
            want = QSize(kSymbolDefaultPixels, kSymbolDefaultPixels);
        QImage image = SymbolImages::image(name, color, want);
        if (size)
            *size = image.size();
        return image;
    }
};

} // namespace

namespace SymbolImages {

QImage image(const QString& name, const QColor& color, const QSize& size)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || size.isEmpty())
        return {};
    bool isRing = false;
    double sweep = 0;
    if (name.startsWith(kRingPrefix)) {
        sweep = name.mid(kRingPrefix.size()).toDouble(&isRing);
        if (!isRing || !std::isfinite(sweep))
            return {};
    }
    const QString key = QStringLiteral("%1/%2/%3x%4").arg(name, color.name(QColor::HexArgb)).arg(size.width()).arg(size.height());
    SymbolCache& cache = symbolCache();
    {
        QMutexLocker lock(&cache.mutex);
        if (auto it = cache.images.constFind(key); it != cache.images.constEnd())
            return *it;
    }
    QImage drawn = isRing ? drawRing(sweep, color, size) : drawSymbol(name, color, size);
    if (drawn.isNull())
        return {};
    QMutexLocker lock(&cache.mutex);
    if (cache.images.size() >= kSymbolCacheLimit)
        cache.images.clear();
    cache.images.insert(key, drawn);
    return drawn;
}

QImage tinted(QImage image, const QColor& color)
{
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    // An image drawn on keeps the painter's engine, and what its strokes left in its buffers, for
    // as long as it lives: the caller keeps a copy that has none.
    return image.copy();
}

QString source(const QString& name, const QColor& color)
{
    if (name.isEmpty())
        return {};
    const QColor c = color.isValid() ? color : QColor(Qt::transparent);
    return QStringLiteral("image://%1/%2/%3").arg(QLatin1String(providerId), name, c.name(QColor::HexArgb).mid(1));
}

int cachedCount()
{
    QMutexLocker lock(&symbolCache().mutex);
    return int(symbolCache().images.size());
}

} // namespace SymbolImages

QString SymbolImageSource::source(const QString& name, const QColor& color) const
{
    return SymbolImages::source(name, color);
}

QString SymbolImageSource::ringSource(double sweep, const QColor& color) const
{
    return SymbolImages::source(QString(kRingPrefix) + QString::number(std::clamp(sweep, 0.0, 360.0), 'f', 2), color);
}

bool SymbolImageSource::has(const QString& name) const
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && QFile::exists(QStringLiteral(":/orvo/icons/%1.svg").arg(name));
}

QVariantMap SymbolImageSource::focusGlyph(const QString& iconName) const
{
    auto glyph = orvo::FocusIconGlyph::of(iconName);
    // A name outside the set (an older or hand-edited store) draws the stand-in glyph, not nothing.
    if (!has(glyph.symbol))
        glyph = {QStringLiteral("sparkles"), 0.5};
    return {{QStringLiteral("symbol"), glyph.symbol}, {QStringLiteral("scale"), glyph.scale}, {QStringLiteral("cornerRadius"), orvo::FocusIconGlyph::cornerRadius}};
}

QColor SymbolImageSource::focusColor(const QString& colorName, bool dark) const { return orvo::FocusColor::color(colorName, dark); }

SymbolImageSource::SymbolImageSource(QQmlEngine* engine)
{
    if (engine && !engine->imageProvider(QString::fromLatin1(SymbolImages::providerId)))
        engine->addImageProvider(QString::fromLatin1(SymbolImages::providerId), new SymbolImageProvider);
}

SymbolImageSource* SymbolImageSource::create(QQmlEngine* engine, QJSEngine*) { return new SymbolImageSource(engine); }

#include "moc_SymbolImages.cpp"
