#pragma once

#include "platform/AppLanguage.h"
#include "platform/Date.h"
#include "platform/JsonFwd.h"
#include "settings/AppConfig.h"
#include "settings/SceneConfig.h"
#include "settings/SettingsEnums.h"
#include "settings/UserSettingsTable.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <compare>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

class UserSettings;
class SceneConfigManager;

// The device-independent document in which the portable settings travel between installations:
// the portable preferences, the three lists, the rules and the scenes, with the revisions that let
// two installations merge their edits without a server.
struct PortableSettingsProfile {
    static constexpr std::int64_t currentSchemaVersion = 1;

    // Last writer of one field. Ordered by counter, then device identifier in text order.
    struct FieldRevision {
        std::uint64_t counter = 0;
        QString deviceID;
        bool operator==(const FieldRevision&) const = default;
        std::strong_ordering operator<=>(const FieldRevision& other) const;
    };
    // Last writer of one list member, rule or scene; a deleted one is a tombstone. Ordered like a
    // FieldRevision: the order ignores isDeleted.
    struct ItemRevision {
        std::uint64_t counter = 0;
        QString deviceID;
        bool isDeleted = false;
        bool operator==(const ItemRevision&) const = default;
        std::weak_ordering operator<=>(const ItemRevision& other) const;
    };
    // The portable preferences: the settings the table declares portable, with their defaults.
    struct Preferences {
#define ORVO_PREFERENCE_MEMBER(T, name, key, def, check, effect, read, scope, page) ORVO_IF_PREFERENCE_##scope(T name = def;)
#define ORVO_PREFERENCE_NONE(...)
        ORVO_USER_SETTINGS(ORVO_PREFERENCE_MEMBER, ORVO_PREFERENCE_NONE, ORVO_PREFERENCE_NONE)
#undef ORVO_PREFERENCE_MEMBER
        bool operator==(const Preferences&) const = default;

        // Calls visit(name, memberPointer) for each preference, in declaration order.
        template <typename Visit>
        static void forEach(Visit&& visit)
        {
#define ORVO_PREFERENCE_VISIT(T, name, key, def, check, effect, read, scope, page) ORVO_IF_PREFERENCE_##scope(visit(#name, &Preferences::name);)
            ORVO_USER_SETTINGS(ORVO_PREFERENCE_VISIT, ORVO_PREFERENCE_NONE, ORVO_PREFERENCE_NONE)
#undef ORVO_PREFERENCE_VISIT
#undef ORVO_PREFERENCE_NONE
        }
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

    static constexpr const char* kWhitelist = "whitelist";
    static constexpr const char* kBlacklist = "blacklist";
    static constexpr const char* kInstantTaskApps = "instantTaskApps";

    bool isSupported() const { return schemaVersion == currentSchemaVersion; }

    // Whether a list member or rule is kept under the identifier of an application that no desktop
    // entry names: it names a process of this device, and is no portable content.
    static bool namesAProcess(const QString& key);
    // The live settings' portable content and bookkeeping, with the given scenes, without the
    // entries that name a process. Nothing is sorted or normalised.
    static PortableSettingsProfile capture(const UserSettings& settings, const std::vector<SceneConfig>& scenes, Date updatedAt);
    // The same with the scene manager's current scenes. (A template only so that a braced empty
    // scene list still picks the overload above.)
    template <std::same_as<SceneConfigManager> Manager>
    static PortableSettingsProfile capture(const UserSettings& settings, const Manager& sceneManager, Date updatedAt)
    {
        return capture(settings, sceneManager.scenes.get(), updatedAt);
    }

    // The bytes that identify the profile's content: the profile with its bookkeeping neutralised,
    // as sorted-key compact JSON; absent when it cannot be encoded.
    std::optional<QByteArray> contentSnapshotData() const;
    // The snapshot as text; empty when there is none.
    QString contentSnapshotString() const;
    bool isContentEqual(const PortableSettingsProfile& other) const;

    // The stored form: compact JSON with sorted keys. Throws EncodingError.
    QByteArray encoded() const;
    // Absent when the bytes are not a readable profile (unsupported versions read).
    static std::optional<PortableSettingsProfile> decoded(const QByteArray& data);

    // ---- change detection and merge ----
    // Called on the newer version with the older one.
    std::set<QString> changedFieldKeys(const PortableSettingsProfile& previous, bool includeScenes) const;
    std::set<QString> conflictingFieldKeys(const PortableSettingsProfile& other) const;
    // Deterministic and symmetric: a.merged(b) == b.merged(a) for supported profiles.
    PortableSettingsProfile merged(const PortableSettingsProfile& other) const;

    bool winsField(const QString& fieldKey, const PortableSettingsProfile& other, bool tieBreaker) const;
    std::vector<QString> mergedList(const QString& listName, const PortableSettingsProfile& other, bool tieBreaker) const;
    bool keepsListItem(const QString& member, const QString& listName, const PortableSettingsProfile& other) const;
    std::optional<SceneConfig> mergedScene(const QUuid& id, const PortableSettingsProfile& other, bool tieBreaker) const;
    // True when this profile wins ties against the other: the later date, then the greater (or
    // equal) content snapshot text.
    bool tieBreaker(const PortableSettingsProfile& other) const;

    const std::vector<QString>* list(const QString& listName) const;
    std::vector<QString>* list(const QString& listName);

    // Revision keys.
    static QString preferenceKey(const char* name) { return QStringLiteral("preferences.") + QLatin1String(name); }
    static QString appRuleFieldKey(const QString& bundleIdentifier) { return QStringLiteral("appRules.") + bundleIdentifier; }
    static QString appRuleItemKey(const QString& bundleIdentifier) { return QStringLiteral("appRules:") + bundleIdentifier; }
    static QString sceneFieldKey(const QUuid& id);
    static QString sceneItemKey(const QUuid& id);
    static QString listItemKey(const QString& listName, const QString& member) { return listName + QLatin1Char(':') + member; }

    bool operator==(const PortableSettingsProfile&) const = default;
};

template <>
struct JsonCoder<PortableSettingsProfile::FieldRevision> {
    static PortableSettingsProfile::FieldRevision decode(const Json& v);
    static Json encode(const PortableSettingsProfile::FieldRevision& v);
};

template <>
struct JsonCoder<PortableSettingsProfile::ItemRevision> {
    static PortableSettingsProfile::ItemRevision decode(const Json& v);
    static Json encode(const PortableSettingsProfile::ItemRevision& v);
};

template <>
struct JsonCoder<PortableSettingsProfile::Preferences> {
    static PortableSettingsProfile::Preferences decode(const Json& v);
    static Json encode(const PortableSettingsProfile::Preferences& v);
};

template <>
struct JsonCoder<PortableSettingsProfile> {
    static PortableSettingsProfile decode(const Json& v);
    static Json encode(const PortableSettingsProfile& v);
};

} // namespace orvo
