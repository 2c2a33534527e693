#include "menubar/MenuBarIconImageProvider.h"

#include "platform/NotificationCenter.h"
#include "processes/AppIconLoader.h"

#include <QHash>
#include <QMutex>
#include <QUrl>

namespace orvo {

namespace {

// Image providers are asked from the scene graph's loader threads as well.
QMutex& fixedLock()
{
    static QMutex lock;
    return lock;
}

QHash<QString, QImage>& fixedImages()
{
    static QHash<QString, QImage> images;
    return images;
}

QImage scaled(QImage image, QSize* size, const QSize& requested)
{
    // A null image becomes a clear 64 by 64 one, so callers get a picture even for an unknown key.
    // Fitted into a request of 32 by 16 it ends up 16 by 16.
    if (image.isNull())
        image = QImage(64, 64, QImage::Format_ARGB32_Premultiplied), image.fill(Qt::transparent);
    if (requested.isValid() && !requested.isEmpty())
        image = image.scaled(requested, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}

} // namespace

int MenuBarIconImageProvider::iconRevision()
{
    // Counting starts with the first call, which registers the observer.
    static int revision = 0;
    // Never destroyed: the notification centre may be gone before static destructors run.
    static auto* observer = new Subscription(
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("AppIconDidUpdate"), [](const Notification&) { ++revision; }));
    (void)observer;
    return revision;
}

MenuBarIconImageProvider::MenuBarIconImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QString MenuBarIconImageProvider::liveSource(const QString& bundleIdentifier, int revision)
{
    // A new revision changes the URL, so Qt Quick's cache, keyed by URL, does not answer with the
    // old icon.
    return QStringLiteral("image://orvoappicon/app/") + QString::fromLatin1(QUrl::toPercentEncoding(bundleIdentifier))
        + QStringLiteral("?r=") + QString::number(revision);
}

QString MenuBarIconImageProvider::registerFixedImage(const QString& key, const QImage& image)
{
    QMutexLocker guard(&fixedLock());
    fixedImages().insert(key, image);
    return QStringLiteral("image://orvoappicon/fixed/") + QString::fromLatin1(QUrl::toPercentEncoding(key));
}

QImage MenuBarIconImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // Cut before decoding: an encoded "?" inside an identifier (%3F) must not be taken for the
    // start of "?r=".
    QString path = id.section(QLatin1Char('?'), 0, 0);
    if (path.startsWith(QLatin1String("fixed/"))) {
        const QString key = QUrl::fromPercentEncoding(path.mid(6).toLatin1());
        QMutexLocker guard(&fixedLock());
        return scaled(fixedImages().value(key), size, requestedSize);
    }
    if (path.startsWith(QLatin1String("app/"))) {
        const QString bundleIdentifier = QUrl::fromPercentEncoding(path.mid(4).toLatin1());
        // The loader lives on the main thread; its cache is read there.
        QImage image;
        // A blocking queued call to the caller's own thread would deadlock, hence the direct call
        // there. From other threads the wait keeps the captured references valid until the lambda
        // has run.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { image = AppIconLoader::shared().icon(bundleIdentifier).value_or(QImage()); },
            QThread::currentThread() == QCoreApplication::instance()->thread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
        return scaled(image, size, requestedSize);
    }
    return scaled({}, size, requestedSize);
}

} // namespace orvo
