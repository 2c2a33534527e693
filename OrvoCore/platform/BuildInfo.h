#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace orvo {

// The information-property-list values of a bundle: version strings and update-feed settings.
// The application's own values are fixed when it is built; any other map can be given for tests.
class BuildInfo {
public:
    static constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
    static constexpr const char* kVersionKey = "CFBundleVersion";
    static constexpr const char* kIdentifierKey = "CFBundleIdentifier";
    static constexpr const char* kDefaultUpdateChannelKey = "OrvoDefaultUpdateChannel";
    static constexpr const char* kStableFeedURLKey = "OrvoStableFeedURL";
    static constexpr const char* kBetaFeedURLKey = "OrvoBetaFeedURL";
    // The version of the privileged helper this build ships.
    static constexpr const char* kHelperVersionKey = "OrvoHelperVersion";
    // The update checker's own feed key, consulted when no stable feed of ours is named.
    static constexpr const char* kUpdaterFeedURLKey = "SUFeedURL";

    BuildInfo() = default;
    explicit BuildInfo(QVariantMap values) : values_(std::move(values)) {}

    // The running application's values.
    static BuildInfo main();
    // Replaces main() until called again with nullopt. Tests only.
    static void setMainForTesting(std::optional<BuildInfo> info);

    const QVariantMap& values() const { return values_; }
    QVariant value(const QString& key) const { return values_.value(key); }
    // The value under the key when it is a string.
    std::optional<QString> stringValue(const QString& key) const;

    // The channel as written, unchecked; "stable" when none is named.
    QString orvoDefaultUpdateChannel() const;
    std::optional<QString> orvoStableFeedURLString() const;
    std::optional<QString> orvoBetaFeedURLString() const;
    // The short version, else the build version, else "Unknown".
    QString orvoCurrentVersion() const;
    // The current version, with "-beta" for a build whose default channel is exactly "beta".
    QString orvoDisplayVersion() const;

private:
    QVariantMap values_;
};

} // namespace orvo
