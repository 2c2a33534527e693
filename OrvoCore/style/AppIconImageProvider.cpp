#include "style/AppIconImageProvider.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QUrl>

#include <memory>

namespace orvo {

namespace {

// Longer than any turn of a responsive main thread, even one that builds a window.
constexpr int kMainThreadAnswerMs = 2000;

QImage scaledIconImage(QImage image, QSize* size, const QSize& requested)
{
    if (image.isNull())
        image = QImage(64, 64, QImage::Format_ARGB32_Premultiplied), image.fill(Qt::transparent);
    if (requested.isValid() && !requested.isEmpty())
        image = image.scaled(requested, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}

} // namespace

AppIconImageProvider::AppIconImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage AppIconImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    QString path = id.section(QLatin1Char('?'), 0, 0);
    if (path.startsWith(QLatin1String("fixed/")))
        return scaledIconImage(AppIconSources::fixedImage(QUrl::fromPercentEncoding(path.mid(6).toLatin1())), size, requestedSize);
    if (path.startsWith(QLatin1String("app/"))) {
        const QString bundleIdentifier = QUrl::fromPercentEncoding(path.mid(4).toLatin1());
        // The loader lives on the main thread; its cache is read there.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            return scaledIconImage(AppIconSources::liveImage(bundleIdentifier), size, requestedSize);
        // Asked from Qt Quick's image reader thread. The main thread may be waiting for that thread
        // (a window going away ends its reader): a blocking call would wait for ever, so the wait
        // is bounded, and an answer that comes later finds the shared state still there.
        struct Answer {
            QSemaphore ready;
            QImage image;
        };
        auto answer = std::make_shared<Answer>();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [answer, bundleIdentifier] {
                answer->image = AppIconSources::liveImage(bundleIdentifier);
                answer->ready.release();
            },
            Qt::QueuedConnection);
        if (!answer->ready.tryAcquire(1, kMainThreadAnswerMs))
            return scaledIconImage({}, size, requestedSize);
        return scaledIconImage(answer->image, size, requestedSize);
    }
    return scaledIconImage({}, size, requestedSize);
}

} // namespace orvo
