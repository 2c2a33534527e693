#include "style/AppIconImageProvider.h"

#include <QCoreApplication>
#include <QThread>
#include <QUrl>

namespace orvo {

namespace {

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
        QImage image;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { image = AppIconSources::liveImage(bundleIdentifier); },
            QThread::currentThread() == QCoreApplication::instance()->thread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
        return scaledIconImage(image, size, requestedSize);
    }
    return scaledIconImage({}, size, requestedSize);
}

} // namespace orvo
