/*
 * Builds the URLs that name application icons and holds the state behind them: a map of fixed
 * images under one mutex, and the counts of icon updates. A live URL carries a count as its
 * revision, so a new count gives a new URL. The counts start with the first call that asks for
 * one, which also subscribes to the loader's notification.
 */
#include "presentation/AppIconSources.h"

#include "platform/NotificationCenter.h"
#include "processes/AppIconLoader.h"

#include <QHash>
#include <QMutex>
#include <QUrl>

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

namespace {

struct Revisions {
    int all = 0;
    QHash<QString, int> byKey;
};

Revisions& revisions()
{
    static Revisions counts;
    // Never destroyed: the notification centre may be gone before static destructors run.
    static auto* observer = new Subscription(
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("AppIconDidUpdate"), [](const Notification& n) {
            // The total and the key's own count rise together; a notification without a bundleId
            // is counted under the empty key.
            ++counts.all;
            ++counts.byKey[n.userInfo.value(QStringLiteral("bundleId")).toString()];
        }));
    (void)observer;
    return counts;
}

} // namespace

int AppIconSources::iconRevision() { return revisions().all; }

int AppIconSources::iconRevision(const QString& key) { return revisions().byKey.value(key); }

QString AppIconSources::liveSource(const QString& bundleIdentifier, int revision)
{
    // Encoding keeps a key's own characters out of the URL's structure: "a/b?c" becomes
    // "a%2Fb%3Fc", so only the "?r=" added here starts a query.
    return QStringLiteral("image://orvoappicon/app/") + QString::fromLatin1(QUrl::toPercentEncoding(bundleIdentifier))
        + QStringLiteral("?r=") + QString::number(revision);
}

QString AppIconSources::registerFixedImage(const QString& key, const QImage& image)
{
    QMutexLocker guard(&fixedIconLock());
    fixedIconImages().insert(key, image);
    return QStringLiteral("image://orvoappicon/fixed/") + QString::fromLatin1(QUrl::toPercentEncoding(key));
}

QImage AppIconSources::fixedImage(const QString& key)
{
    QMutexLocker guard(&fixedIconLock());
    // Returned by value, so the image stays usable after the lock is released.
    return fixedIconImages().value(key);
}

void AppIconSources::liveImageWhenReady(const QString& bundleIdentifier, std::function<void(const QImage&)> done)
{
    AppIconLoader::shared().iconWhenReady(bundleIdentifier,
                                          [done = std::move(done)](const std::optional<QImage>& image) { done(image.value_or(QImage())); });
}

} // namespace orvo
