/*
 * Builds one portable profile out of the values under the legacy keys and stores it at most once.
 * migrateIfNeeded runs the whole course: marker, synchronize, look for an existing profile, build,
 * write, read back, set the marker. Each part of the profile is decoded on its own, so a damaged
 * one falls back to the base profile or a default without losing the others. kvs_ and
 * profileStore_ work on the same key-value store, which is why a written profile can be checked
 * through kvs_.
 */
#include "portability/CloudSettingsMigrator.h"

#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"

namespace orvo {

namespace {
QString key(const char* k) { return QString::fromLatin1(k); }
} // namespace

// The keys hasLegacyData looks for. A key read by buildMigratedProfile but absent here would not
// start an import by itself.
const std::array<const char*, 6>& CloudSettingsMigrator::legacyKeys()
{
    static const std::array<const char*, 6> keys{preferencesKey, whitelistKey, blacklistKey, instantKey, rulesKey, scenesKey};
    return keys;
}

// kvs is copied into both members; moving it into kvs_, which is initialized first, would leave
// profileStore_ with a null store.
CloudSettingsMigrator::CloudSettingsMigrator(std::shared_ptr<CloudKeyValueStoring> kvs, std::shared_ptr<UserDefaults> userDefaults, QString markerKey)
    : kvs_(kvs), profileStore_(kvs), userDefaults_(std::move(userDefaults)), markerKey_(std::move(markerKey))
{
}

CloudSettingsMigrator::CloudSettingsMigrator(const PortableSettingsStore& store, std::shared_ptr<UserDefaults> userDefaults, QString markerKey)
    : CloudSettingsMigrator(store.kvs(), std::move(userDefaults), std::move(markerKey))
{
}

// Without user defaults this is false at every call, and the profile already in the store is then
// what prevents a second import.
bool CloudSettingsMigrator::marker() const { return userDefaults_ && userDefaults_->boolean(markerKey_).value_or(false); }

bool CloudSettingsMigrator::hasLegacyData() const
{
    // The lists are stored as arrays and the rest as bytes, so both forms are tried. Only presence
    // counts: bytes that cannot be decoded are legacy data too.
    for (const char* k : legacyKeys())
        if (kvs_->data(key(k)) || kvs_->array(key(k)))
            return true;
    return false;
}

// Judges the store as it stands, without synchronizing or writing. CloudSyncManager asks this
// before migrateIfNeeded, to decide on a backup while the settings are still untouched.
bool CloudSettingsMigrator::isPending() const
{
    if (marker())
        return false;
    if (kvs_->data(key(PortableSettingsStore::profileKey)))
        return false;
    return hasLegacyData();
}

void CloudSettingsMigrator::migrateIfNeeded(const std::optional<PortableSettingsProfile>& base)
{
    if (marker())
        return;
    // Must come before the look for a profile: one written by another device may not have arrived
    // yet, and the import would write over it. On failure the marker stays unset, so a later call
    // tries again.
    if (!kvs_->synchronize()) {
        qCCritical(log::cloudSettingsMigrator, "legacy migration deferred because KVS synchronize failed.");
        return;
    }
    // Any bytes under the profile key end the import, whether or not they decode; the legacy
    // values are then left unused.
    if (kvs_->data(key(PortableSettingsStore::profileKey))) {
        if (userDefaults_)
            userDefaults_->setBool(markerKey_, true);
        return;
    }
    // The marker is not set here, so legacy values that reach the store later are still imported.
    if (!hasLegacyData())
        return;
    const auto profile = buildMigratedProfile(base);
    if (!profile)
        return;
    // The marker is set only once the profile can be read back. Set after a failed write, it would
    // shut the legacy settings out for good.
    if (profileStore_.writeProfile(*profile) && kvs_->data(key(PortableSettingsStore::profileKey))) {
        if (userDefaults_)
            userDefaults_->setBool(markerKey_, true);
        qCInfo(log::cloudSettingsMigrator, "migrated the legacy synced settings into the portable profile.");
    } else {
        qCCritical(log::cloudSettingsMigrator, "legacy migration deferred because the portable profile could not be written.");
    }
}

// Fields that are absent take the values given here, so an empty object yields a full set of
// defaults (quitTimeout 30, instantTaskThreshold 10). Throws DecodingError when the value is not
// an object.
PortableSettingsProfile::Preferences CloudSettingsMigrator::decodeLegacyPreferences(const Json& object)
{
    if (!object.is_object())
        throw DecodingError("legacy preferences are not an object");
    PortableSettingsProfile::Preferences p;
    p.enableAutoQuit = decodeIfPresent<bool>(object, "enableAutoQuit").value_or(false);
    p.quitTimeout = decodeIfPresent<double>(object, "quitTimeout").value_or(30.0);
    p.enableInstantTask = decodeIfPresent<bool>(object, "enableInstantTask").value_or(false);
    p.instantTaskThreshold = decodeIfPresent<double>(object, "instantTaskThreshold").value_or(10.0);
    p.enableSmartGuards = decodeIfPresent<bool>(object, "enableSmartGuards").value_or(false);
    p.enableFullScreenVideoLock = decodeIfPresent<bool>(object, "enableFullScreenVideoLock").value_or(true);
    p.advancedMode = decodeIfPresent<bool>(object, "advancedMode").value_or(false);
    // Any decoding error of these two is dropped and the default taken.
    p.defaultAppPolicy = DefaultAppPolicy::checkAndQuit;
    if (const auto it = object.find("defaultAppPolicy"); it != object.end() && it->is_string())
        p.defaultAppPolicy = fromRawValue<DefaultAppPolicy>(it->get<std::string>()).value_or(DefaultAppPolicy::checkAndQuit);
    p.appLanguage = AppLanguage::system;
    if (const auto it = object.find("appLanguage"); it != object.end() && it->is_string())
        p.appLanguage = fromRawValue<AppLanguage>(it->get<std::string>()).value_or(AppLanguage::system);
    p.showBackgroundApps = decodeIfPresent<bool>(object, "showBackgroundApps").value_or(false);
    p.showHiddenApps = decodeIfPresent<bool>(object, "showHiddenApps").value_or(false);
    p.showSystemApps = decodeIfPresent<bool>(object, "showSystemApps").value_or(false);
    p.enableFocusIntegration = decodeIfPresent<bool>(object, "enableFocusIntegration").value_or(false);
    p.showUsageTips = decodeIfPresent<bool>(object, "showUsageTips").value_or(true);
    p.enableAdvancedProcessDetection = decodeIfPresent<bool>(object, "enableAdvancedProcessDetection").value_or(false);
    return p;
}

// The legacy object replaces the base preferences as a whole, not field by field: {"quitTimeout":
// 45} gives 45 and an instantTaskThreshold of 10, even if the base holds 20. The base is used only
// when the legacy bytes are absent or fail with a DecodingError; other exceptions reach the
// caller.
PortableSettingsProfile::Preferences CloudSettingsMigrator::migratedPreferences(const std::optional<PortableSettingsProfile>& base) const
{
    if (const auto data = kvs_->data(key(preferencesKey))) {
        try {
            return decodeLegacyPreferences(parseJson(*data));
        } catch (const DecodingError&) {
        }
    }
    if (base)
        return base->preferences;
    return decodeLegacyPreferences(Json::object());
}

// All or nothing: ["a", 3] gives no list rather than a shortened one, while [] gives an empty
// list, which is not the same as none.
std::optional<std::vector<QString>> CloudSettingsMigrator::stringList(const std::optional<Json>& array)
{
    if (!array || !array->is_array())
        return std::nullopt;
    std::vector<QString> out;
    for (const auto& element : *array) {
        if (!element.is_string())
            return std::nullopt;
        out.push_back(QString::fromStdString(element.get<std::string>()));
    }
    return out;
}

std::vector<QString> CloudSettingsMigrator::migratedList(const char* k, const std::vector<QString>* baseList) const
{
    // A stored empty list wins over the base list, since the user may have emptied it; only an
    // absent or malformed one falls through.
    if (auto list = stringList(kvs_->array(key(k))))
        return std::move(*list);
    return baseList ? *baseList : std::vector<QString>{};
}

std::map<QString, AppConfig> CloudSettingsMigrator::migratedAppRules(const std::optional<PortableSettingsProfile>& base) const
{
    if (const auto data = kvs_->data(key(rulesKey))) {
        try {
            return decodeJson<std::map<QString, AppConfig>>(parseJson(*data));
        } catch (const std::exception&) {
        }
    }
    return base ? base->appRules : std::map<QString, AppConfig>{};
}

// Unlike the rules, which end up empty, scenes with neither legacy data nor a base become the
// default scenes.
std::vector<SceneConfig> CloudSettingsMigrator::migratedScenes(const std::optional<PortableSettingsProfile>& base) const
{
    if (const auto data = kvs_->data(key(scenesKey))) {
        try {
            return decodeJson<std::vector<SceneConfig>>(parseJson(*data));
        } catch (const std::exception&) {
        }
    }
    return base ? base->scenes : SceneConfig::defaultScenes();
}

std::optional<PortableSettingsProfile> CloudSettingsMigrator::buildMigratedProfile(const std::optional<PortableSettingsProfile>& base) const
{
    if (!hasLegacyData())
        return std::nullopt;
    PortableSettingsProfile profile;
    // Only content comes from the base: its revision, device id and field and item revisions are
    // not carried over, and the time is that of the import.
    profile.updatedAt = Scheduler::main().wallNow();
    profile.preferences = migratedPreferences(base);
    profile.whitelist = migratedList(whitelistKey, base ? &base->whitelist : nullptr);
    profile.blacklist = migratedList(blacklistKey, base ? &base->blacklist : nullptr);
    profile.instantTaskApps = migratedList(instantKey, base ? &base->instantTaskApps : nullptr);
    profile.appRules = migratedAppRules(base);
    profile.scenes = migratedScenes(base);
    return profile;
}

} // namespace orvo
