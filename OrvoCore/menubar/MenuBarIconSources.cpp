#include "menubar/MenuBarIconImageProvider.h"

#include "platform/NotificationCenter.h"

#include <QHash>
#include <QMutex>
#include <QUrl>

// The icon URLs and the fixed images the views ask for; no Qt Quick here, so the program's lists
// name icons before the interface module that draws them is loaded.
namespace orvo {

namespace {

// Image providers are asked from the scene graph's loader threads as well.
QMutex& fixedIconLock()
{
    static QMutex lock;
    return lock;
}

QHash<QString, QImage>& fixedIconImages()
{
    static QHash<QString, QImage> images;
    return images;
}

} // namespace

int MenuBarIconImageProvider::iconRevision()
{
    static int revision = 0;
    // Never destroyed: the notification centre may be gone before static destructors run.
    static auto* observer = new Subscription(
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("AppIconDidUpdate"), [](const Notification&) { ++revision; }));
    (void)observer;
    return revision;
}

QString MenuBarIconImageProvider::liveSource(const QString& bundleIdentifier, int revision)
{
    return QStringLiteral("image://orvoappicon/app/") + QString::fromLatin1(QUrl::toPercentEncoding(bundleIdentifier))
        + QStringLiteral("?r=") + QString::number(revision);
}

QString MenuBarIconImageProvider::registerFixedImage(const QString& key, const QImage& image)
{
    QMutexLocker guard(&fixedIconLock());
    fixedIconImages().insert(key, image);
    return QStringLiteral("image://orvoappicon/fixed/") + QString::fromLatin1(QUrl::toPercentEncoding(key));
}

QImage MenuBarIconImageProvider::fixedImage(const QString& key)
{
    QMutexLocker guard(&fixedIconLock());
    return fixedIconImages().value(key);
}

} // namespace orvo
