#include "style/AppIconImageProvider.h"
#include "style/SymbolImages.h"

#include <QCoreApplication>
#include <QColor>
#include <QImage>
#include <QMutex>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

namespace orvo {

namespace {

QImage scaledIconImage(QImage image, const QSize& requested, const QColor& tint)
{
    if (image.isNull())
        image = QImage(64, 64, QImage::Format_ARGB32_Premultiplied), image.fill(Qt::transparent);
    if (requested.isValid() && !requested.isEmpty())
        image = image.scaled(requested, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (tint.isValid())
        image = SymbolImages::tinted(std::move(image), tint);
    return image;
}

// The silhouette's colour a URL asks for ("...?r=1&tint=8e8e93", RRGGBB or AARRGGBB in hex), or an
// invalid colour for the icon as it is.
QColor tintOf(const QString& id)
{
    const QString query = id.section(QLatin1Char('?'), 1);
    for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        if (!pair.startsWith(QLatin1String("tint=")))
            continue;
        const QString hex = pair.mid(5);
        if ((hex.size() != 6 && hex.size() != 8) || !std::all_of(hex.begin(), hex.end(), [](QChar c) { return std::isxdigit(static_cast<unsigned char>(c.toLatin1())) != 0; }))
            return {};
        return QColor(QLatin1Char('#') + hex);
    }
    return {};
}

// One request. The answer comes on the main thread, possibly after the reader has dropped the
// request (its window closed, the program ends): it then finds no response and leaves.
class AppIconResponse final : public QQuickImageResponse {
public:
    struct Link {
        QMutex lock;
        AppIconResponse* response = nullptr;
    };

    AppIconResponse(const QSize& requested, const QColor& tint) : link_(std::make_shared<Link>()), requested_(requested), tint_(tint)
    {
        link_->response = this;
    }
    ~AppIconResponse() override
    {
        QMutexLocker guard(&link_->lock);
        link_->response = nullptr;
    }

    std::shared_ptr<Link> link() const { return link_; }

    static void answer(const std::shared_ptr<Link>& link, const QImage& image)
    {
        QMutexLocker guard(&link->lock);
        if (!link->response)
            return;
        link->response->image_ = image;
        Q_EMIT link->response->finished();
    }

    // On the reader's thread.
    QQuickTextureFactory* textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(scaledIconImage(image_, requested_, tint_));
    }

private:
    std::shared_ptr<Link> link_;
    QSize requested_;
    QColor tint_;
    QImage image_;
};

} // namespace

QQuickImageResponse* AppIconImageProvider::requestImageResponse(const QString& id, const QSize& requestedSize)
{
    auto* response = new AppIconResponse(requestedSize, tintOf(id));
    const QString path = id.section(QLatin1Char('?'), 0, 0);
    // Answered on a later turn of the main thread in every case, never before the reader has
    // taken the response.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [link = response->link(), path] {
            if (path.startsWith(QLatin1String("fixed/"))) {
                AppIconResponse::answer(link, AppIconSources::fixedImage(QUrl::fromPercentEncoding(path.mid(6).toLatin1())));
            } else if (path.startsWith(QLatin1String("app/"))) {
                // The loader lives on the main thread; an icon still rendering answers when it comes.
                AppIconSources::liveImageWhenReady(QUrl::fromPercentEncoding(path.mid(4).toLatin1()),
                                                   [link](const QImage& image) { AppIconResponse::answer(link, image); });
            } else {
                AppIconResponse::answer(link, {});
            }
        },
        Qt::QueuedConnection);
    return response;
}

} // namespace orvo
