/*
 * Collects the values fixed at configure time into a key-value map and answers questions about
 * version, channel and update feeds from such a map. main() hands out a copy: a replacement set
 * for tests comes first, else the built-in values. The getters read through stringValue(), so a
 * missing key and a value of another type look the same to them, and they then try another key,
 * give a fixed text or give nothing.
 */
#include "platform/BuildInfo.h"

#include "Shared/HelperInstallation.h"

#include <mutex>

namespace orvo {

namespace {

QVariantMap buildTimeValues()
{
    // A key whose macro is undefined is left out rather than stored empty; the getters' fallbacks
    // depend on that absence.
    QVariantMap values;
    values.insert(QString::fromLatin1(BuildInfo::kIdentifierKey), QStringLiteral("com.brumix.Orvo"));
#ifdef ORVO_VERSION
    values.insert(QString::fromLatin1(BuildInfo::kShortVersionKey), QStringLiteral(ORVO_VERSION));
#endif
#ifdef ORVO_BUILD_NUMBER
    values.insert(QString::fromLatin1(BuildInfo::kVersionKey), QStringLiteral(ORVO_BUILD_NUMBER));
#elif defined(ORVO_VERSION)
    // With ORVO_VERSION 1.4 and no build number, both version keys hold 1.4. With neither macro,
    // both are absent and orvoCurrentVersion() answers "Unknown".
    values.insert(QString::fromLatin1(BuildInfo::kVersionKey), QStringLiteral(ORVO_VERSION));
#endif
    // The helper is built with the application: a build number of the packager's own must not
    // make every installed helper look outdated.
    values.insert(QString::fromLatin1(BuildInfo::kHelperVersionKey), QString::fromLatin1(helperinstallation::kVersion));
    // Packagers name the channel and feeds at configure time; a plain build is a stable build without feeds.
#ifdef ORVO_DEFAULT_UPDATE_CHANNEL
    values.insert(QString::fromLatin1(BuildInfo::kDefaultUpdateChannelKey), QStringLiteral(ORVO_DEFAULT_UPDATE_CHANNEL));
#endif
#ifdef ORVO_STABLE_FEED_URL
    values.insert(QString::fromLatin1(BuildInfo::kStableFeedURLKey), QStringLiteral(ORVO_STABLE_FEED_URL));
#endif
#ifdef ORVO_BETA_FEED_URL
    values.insert(QString::fromLatin1(BuildInfo::kBetaFeedURLKey), QStringLiteral(ORVO_BETA_FEED_URL));
#endif
    return values;
}

// The mutex guards replacement; while that is empty, main() gives the built-in values.
struct MainState {
    std::mutex mutex;
    std::optional<BuildInfo> replacement;
};

MainState& mainState()
{
    // Created on first use, so it is ready even for a call made during another file's static
    // initialisation.
    static MainState s;
    return s;
}

} // namespace

BuildInfo BuildInfo::main()
{
    {
        auto& s = mainState();
        std::lock_guard lock(s.mutex);
        // The copy is made while the lock is held, so a concurrent setMainForTesting() cannot
        // change it midway.
        if (s.replacement)
            return *s.replacement;
    }
    // Built once and kept, so clearing a replacement brings back the same values.
    static const BuildInfo info(buildTimeValues());
    return info;
}

void BuildInfo::setMainForTesting(std::optional<BuildInfo> info)
{
    auto& s = mainState();
    std::lock_guard lock(s.mutex);
    s.replacement = std::move(info);
}

std::optional<QString> BuildInfo::stringValue(const QString& key) const
{
    auto it = values_.constFind(key);
    // The type must match exactly: a number is not turned into text, although toString() could do
    // it.
    if (it == values_.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

QString BuildInfo::orvoDefaultUpdateChannel() const
{
    return stringValue(QString::fromLatin1(kDefaultUpdateChannelKey)).value_or(QStringLiteral("stable"));
}

std::optional<QString> BuildInfo::orvoStableFeedURLString() const
{
    if (auto own = stringValue(QString::fromLatin1(kStableFeedURLKey)))
        return own;
    return stringValue(QString::fromLatin1(kUpdaterFeedURLKey));
}

std::optional<QString> BuildInfo::orvoBetaFeedURLString() const
{
    return stringValue(QString::fromLatin1(kBetaFeedURLKey));
}

QString BuildInfo::orvoCurrentVersion() const
{
    if (auto shortVersion = stringValue(QString::fromLatin1(kShortVersionKey)))
        return *shortVersion;
    if (auto version = stringValue(QString::fromLatin1(kVersionKey)))
        return *version;
    return QStringLiteral("Unknown");
}

QString BuildInfo::orvoDisplayVersion() const
{
    QString version = orvoCurrentVersion();
    // The comparison is case-sensitive: 2.1 becomes "2.1-beta" on channel "beta" but stays 2.1 on
    // "Beta".
    if (orvoDefaultUpdateChannel() == QLatin1String("beta"))
        version += QStringLiteral("-beta");
    return version;
}

} // namespace orvo
