/*
 * Holds the portable settings as one plain value: preferences, lists, rules and scenes, and beside
 * them the revisions of single fields and items. The revisions sit in maps of their own, apart
 * from the values they belong to, so code that changes a value has to see to its revision as well.
 * The JSON coders at the end carry the two revision types to and from the document.
 */
#pragma once

#include "platform/AppLanguage.h"
#include "platform/Date.h"
#include "platform/Json.h"
#include "settings/AppConfig.h"
#include "settings/SceneConfig.h"
#include "settings/SettingsEnums.h"

#include <QByteArray>
#include <QString>

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orvo {

class UserSettings;

// The device-independent document in which the portable settings travel between installations.
// (Skeleton: capture, content snapshot, comparison and merge follow.)
struct PortableSettingsProfile {
    static constexpr std::int64_t currentSchemaVersion = 1;

    // The counter and the device identifier together make the revision: equal counters from two
    // devices still compare as different.
    struct FieldRevision {
        std::uint64_t counter = 0;
        QString deviceID;
        bool operator==(const FieldRevision&) const = default;
    };
    // The deletion flag lets a removed item keep a revision, so its removal can be told from an
    // item that was never there.
    struct ItemRevision {
        std::uint64_t counter = 0;
        QString deviceID;
        bool isDeleted = false;
        bool operator==(const ItemRevision&) const = default;
    };
    struct Preferences {
        bool enableAutoQuit = true;
        double quitTimeout = 900.0;
        bool enableInstantTask = true;
        double instantTaskThreshold = 30.0;
        bool enableSmartGuards = true;
        bool enableFullScreenVideoLock = true;
        bool advancedMode = false;
        DefaultAppPolicy defaultAppPolicy = DefaultAppPolicy::checkAndQuit;
        AppLanguage appLanguage = AppLanguage::system;
        bool showBackgroundApps = false;
        bool showHiddenApps = false;
        bool showSystemApps = false;
        bool enableFocusIntegration = true;
        bool showUsageTips = true;
        bool enableAdvancedProcessDetection = false;
        bool operator==(const Preferences&) const = default;
    };

    std::int64_t schemaVersion = currentSchemaVersion;
    Date updatedAt;
    std::uint64_t revision = 0;
    QString deviceID;
    std::map<QString, FieldRevision> fieldRevisions;
    std::map<QString, ItemRevision> itemRevisions;
    Preferences preferences;
    std::vector<QString> whitelist;
    std::vector<QString> blacklist;
    std::vector<QString> instantTaskApps;
    std::map<QString, AppConfig> appRules;
    std::vector<SceneConfig> scenes;

    // An exact match, so a lower version is refused just as a higher one is: with 1 as the current
    // version, 0 and 2 are both unsupported.
    bool isSupported() const { return schemaVersion == currentSchemaVersion; }
    static PortableSettingsProfile capture(const UserSettings& settings, const std::vector<SceneConfig>& scenes, Date updatedAt);
    // The bytes that identify the profile's content; absent when it cannot be encoded.
    std::optional<QByteArray> contentSnapshotData() const;

    // Compares revisions and dates along with the content, and the vectors in order: the same
    // whitelist in another order makes two profiles unequal.
    bool operator==(const PortableSettingsProfile&) const = default;
};

template <>
struct JsonCoder<PortableSettingsProfile::FieldRevision> {
    static PortableSettingsProfile::FieldRevision decode(const Json& v)
    {
        // The braces fill the members in their declaration order, so reordering the struct means
        // reordering these values.
        return {decodeRequired<std::uint64_t>(v, "counter"), decodeRequired<QString>(v, "deviceID")};
    }
    static Json encode(const PortableSettingsProfile::FieldRevision& v)
    {
        Json out = Json::object();
        out["counter"] = v.counter;
        out["deviceID"] = encodeJson(v.deviceID);
        return out;
    }
};

template <>
struct JsonCoder<PortableSettingsProfile::ItemRevision> {
    static PortableSettingsProfile::ItemRevision decode(const Json& v)
    {
        return {decodeRequired<std::uint64_t>(v, "counter"), decodeRequired<QString>(v, "deviceID"), decodeRequired<bool>(v, "isDeleted")};
    }
    static Json encode(const PortableSettingsProfile::ItemRevision& v)
    {
        Json out = Json::object();
        out["counter"] = v.counter;
        out["deviceID"] = encodeJson(v.deviceID);
        out["isDeleted"] = v.isDeleted;
        return out;
    }
};

} // namespace orvo
