#pragma once

#include "platform/JsonFwd.h"
#include "settings/SettingsEnums.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <map>
#include <optional>
#include <vector>

namespace orvo {

// A named preset that, while active, changes how idle applications are treated.
struct SceneConfig {
    QUuid id = QUuid::createUuid();
    QString name;
    QString icon;
    QString colorName;
    std::optional<double> autoQuitThreshold;
    std::vector<QString> whitelistAdditions;
    std::vector<QString> blacklistAdditions;
    std::optional<DefaultAppPolicy> strategyOverride;
    bool isCustom = false;
    std::optional<QString> localizationKey;
    bool canDelete = true;
    bool canCustomize = true;
    // A scene this version cannot decode (a value of a newer version, a key missing), kept as the
    // JSON text it came in so that it travels on unchanged; nothing else of it is in use, and it
    // is neither shown nor applied.
    std::optional<QByteArray> carriedJson;

    // The memberwise form in its customary argument order (the struct stays an aggregate, so
    // designated initialisers keep working as well).
    static SceneConfig make(QUuid id, QString name, QString icon, QString colorName, bool isCustom,
                            std::optional<double> autoQuitThreshold = std::nullopt,
                            std::vector<QString> whitelistAdditions = {}, std::vector<QString> blacklistAdditions = {},
                            std::optional<DefaultAppPolicy> strategyOverride = std::nullopt,
                            std::optional<QString> localizationKey = std::nullopt, bool canDelete = true,
                            bool canCustomize = true);

    static const std::vector<SceneConfig>& templates();
    static const std::map<QString, SceneConfig>& templatesByName();
    static const std::map<QString, SceneConfig>& templatesByLocalizationKey();
    static std::vector<SceneConfig> defaultScenes();
    static std::vector<SceneConfig> normalizedPersistedScenes(const std::vector<SceneConfig>& scenes);
    // The scenes with the application ids of their lists checked (refused ones dropped and logged).
    static std::vector<SceneConfig> withCheckedApplicationIds(std::vector<SceneConfig> scenes);

    QString displayName() const;
    bool isCarried() const { return carriedJson.has_value(); }
    // Identifies the content: a digest of its JSON (its carried text's, for a carried scene).
    QString contentDigest() const;
    // The scene of a stored or received element: one this version cannot decode but whose
    // identifier it can read is carried; anything else throws DecodingError.
    static SceneConfig decodedCarrying(const Json& element);
    static std::vector<SceneConfig> decodedListCarrying(const Json& list);

    bool operator==(const SceneConfig&) const = default;
};

template <>
struct JsonCoder<SceneConfig> {
    static SceneConfig decode(const Json& v);
    static Json encode(const SceneConfig& v);
};

} // namespace orvo
