#include "style/AppIconImageProvider.h"

#include <QCoreApplication>
#include <QImage>
#include <QMutex>
#include <QUrl>

#include <memory>

namespace orvo {

namespace {

QImage scaledIconImage(QImage image, const QSize& requested)
{
    if (image.isNull())
        image = QImage(64, 64, QImage::Format_ARGB32_Premultiplied), image.fill(Qt::transparent);
    if (requested.isValid() && !requested.isEmpty())
        image = image.scaled(requested, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// One request. The answer comes on the main thread, possibly after the reader has dropped the
// request (its window closed, the program ends): it then finds no response and leaves.
class AppIconResponse final : public QQuickImageResponse {
public:
    struct Link {
        QMutex lock;
        AppIconResponse* response = nullptr;
    };

    explicit AppIconResponse(const QSize& requested) : link_(std::make_shared<Link>()), requested_(requested)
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
        return QQuickTextureFactory::textureFactoryForImage(scaledIconImage(image_, requested_));
    }

private:
    std::shared_ptr<Link> link_;
    QSize requested_;
    QImage image_;
};

} // namespace

QQuickImageResponse* AppIconImageProvider::requestImageResponse(const QString& id, const QSize& requestedSize)
{
    auto* response = new AppIconResponse(requestedSize);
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
