#pragma once

#include "portability/CloudKeyValueStoring.h"
#include "portability/PortableSettingsStore.h"
#include "settings/PortableSettingsProfile.h"

#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace orvo {

class UserDefaults;

// The one-time import of the settings that earlier versions kept under six separate keys of the
// same store: whatever of them exists becomes one portable profile, built over a base profile and
// written under the profile key. The legacy keys are only read; a marker in the user defaults
// records that the import is done or no longer needed.
class CloudSettingsMigrator {
public:
    static constexpr const char* legacyMigrationMarkerKey = "OrvoLegacyCloudSyncMigrated_v1";
    static constexpr const char* preferencesKey = "com.brumix.lumbra.preferences";
    static constexpr const char* whitelistKey = "com.brumix.lumbra.lists.whitelist";
    static constexpr const char* blacklistKey = "com.brumix.lumbra.lists.blacklist";
    static constexpr const char* instantKey = "com.brumix.lumbra.lists.instant";
    static constexpr const char* rulesKey = "com.brumix.lumbra.rules";
    static constexpr const char* scenesKey = "com.brumix.lumbra.scenes";
    static const std::array<const char*, 6>& legacyKeys();

    CloudSettingsMigrator(std::shared_ptr<CloudKeyValueStoring> kvs, std::shared_ptr<UserDefaults> userDefaults,
                          QString markerKey = QString::fromLatin1(legacyMigrationMarkerKey));
    // Over an existing store's key-value store; that store's own bookkeeping is not touched.
    CloudSettingsMigrator(const PortableSettingsStore& store, std::shared_ptr<UserDefaults> userDefaults,
                          QString markerKey = QString::fromLatin1(legacyMigrationMarkerKey));

    bool isPending() const;
    void migrateIfNeeded(const std::optional<PortableSettingsProfile>& base);
    std::optional<PortableSettingsProfile> buildMigratedProfile(const std::optional<PortableSettingsProfile>& base) const;

    bool hasLegacyData() const;
    PortableSettingsProfile::Preferences migratedPreferences(const std::optional<PortableSettingsProfile>& base) const;
    std::map<QString, AppConfig> migratedAppRules(const std::optional<PortableSettingsProfile>& base) const;
    std::vector<SceneConfig> migratedScenes(const std::optional<PortableSettingsProfile>& base) const;
    static std::optional<std::vector<QString>> stringList(const std::optional<Json>& array);

    // The legacy preferences object; its defaults are the legacy format's own.
    static PortableSettingsProfile::Preferences decodeLegacyPreferences(const Json& object);

private:
    bool marker() const;
    std::vector<QString> migratedList(const char* key, const std::vector<QString>* baseList) const;

    std::shared_ptr<CloudKeyValueStoring> kvs_;
    PortableSettingsStore profileStore_;
    std::shared_ptr<UserDefaults> userDefaults_;
    QString markerKey_;
};

} // namespace orvo
