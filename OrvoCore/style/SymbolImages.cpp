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
    QImageReader reader(QStringLiteral(":/orvo/icons/%1.svg").arg(name));
    reader.setScaledSize(size);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (color.alpha() > 0) {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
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
    const QString key = QStringLiteral("%1/%2/%3x%4").arg(name, color.name(QColor::HexArgb)).arg(size.width()).arg(size.height());
    SymbolCache& cache = symbolCache();
    {
        QMutexLocker lock(&cache.mutex);
        if (auto it = cache.images.constFind(key); it != cache.images.constEnd())
            return *it;
    }
    QImage drawn = drawSymbol(name, color, size);
    if (drawn.isNull())
        return {};
    QMutexLocker lock(&cache.mutex);
    if (cache.images.size() >= kSymbolCacheLimit)
        cache.images.clear();
    cache.images.insert(key, drawn);
    return drawn;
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
