#pragma once

#include "vocabulary/ActivityHistoryEvent.h"
#include "platform/AppLanguage.h"
#include "platform/Date.h"
#include "platform/Json.h"
#include "platform/Observable.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "settings/PortableSettingsProfile.h"
#include "settings/AppConfig.h"
#include "settings/SettingsEnums.h"
#include "settings/TimeoutChecks.h"
#include "settings/MouseTrigger.h"

#include <QByteArray>
#include <QString>

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

class UserDefaults;
struct AppInfo;

// The one settings object of the system: preferences, application lists, per-application rules,
// interface and hot-key options, and the bookkeeping settings portability keeps about them.
//
// An object is live when it is attached to a user-defaults store: only then do writes run their
// effects (saves, the diagnostics switch, the cloud-sync switch). Documents decoded for any other
// purpose (backups, migration candidates) stay detached and can never write over the live settings.
class UserSettings final : public ObservableObject {
public:
    using DefaultAppPolicy = orvo::DefaultAppPolicy;
    using WindowHUDMouseButton = orvo::WindowHUDMouseButton;

    struct NotificationSettings {
        bool notifyInstallerEjected = true;
        bool notifyQuitFailed = true;
        bool notifySystemEvents = true;
        bool notifySmartSuggestions = true;
        bool operator==(const NotificationSettings&) const = default;
    };

    static const std::vector<QString>& defaultWhitelist();
    static const std::vector<QString>& defaultDockAutoQuitExclusions();
    static const std::vector<QString>& defaultInstantTaskApps();

    // Every field at its default, with a fresh device identifier; detached.
    UserSettings();
    ~UserSettings();
    UserSettings(const UserSettings&) = delete;
    UserSettings& operator=(const UserSettings&) = delete;

    // ---- persisted, observable fields (in the record's declared order) ----
    std::function<void(const ActivityHistoryEvent&)> activityHistoryRecorder;
    bool isApplyingPortableProfile = false;

    Published<ResourceDisplayType> resourceDisplayType{*this, ResourceDisplayType::memory};
    Published<bool> enableAutoQuit{*this, true};
    Published<bool> enableDockWindowlessAutoQuit{*this, false, [this](const bool& p, const bool& c) { onDockWindowlessChanged(p, c); }};
    Published<double> quitTimeout{*this, 900.0, [](double v) { return checkedTimeout(v, 900.0, "quitTimeout"); }};
    Published<bool> enableMemoryPressureBoost{*this, false};
    Published<double> ramPressurePercent{*this, 85.0};
    Published<std::uint64_t> swapPressureBytes{*this, 8589934592ULL};
    Published<double> pressureIdleMultiplier{*this, 0.2, [](double v) { return checkedMultiplier(v, 0.2, "pressureIdleMultiplier"); }};
    Published<bool> enableInstantTask{*this, true};
    Published<double> instantTaskThreshold{*this, 30.0, [](double v) { return checkedTimeout(v, 30.0, "instantTaskThreshold"); }};
    Published<bool> enableSmartGuards{*this, true};
    Published<bool> enablePerformanceDiagnostics{*this, false, [this](const bool&, const bool& c) { onPerformanceDiagnosticsWritten(c); }};
    Published<bool> enableFullScreenVideoLock{*this, true};
    Published<std::vector<QString>> whitelist{*this, defaultWhitelist(), [](std::vector<QString> v) { return checkedApplicationIds(std::move(v), "whitelist"); }};
    Published<std::vector<QString>> blacklist{*this, {}, [](std::vector<QString> v) { return checkedApplicationIds(std::move(v), "blacklist"); }};
    Published<std::vector<QString>> dockAutoQuitExclusions{
        *this, defaultDockAutoQuitExclusions(), [](std::vector<QString> v) { return checkedApplicationIds(std::move(v), "dockAutoQuitExclusions"); }};
    Published<std::vector<QString>> instantTaskApps{
        *this, defaultInstantTaskApps(), [](std::vector<QString> v) { return checkedApplicationIds(std::move(v), "instantTaskApps"); }};
    Published<bool> advancedMode{*this, false};
    Published<bool> hideDockIcon{*this, true};
    Published<bool> launchAtLogin{*this, true};
    Published<AppLanguage> appLanguage{*this, AppLanguage::system};
    Published<bool> enableFocusIntegration{*this, true};
    Published<bool> enableCloudSync{*this, false, [this](const bool& p, const bool& c) { onCloudSyncWritten(p, c); }};
    Published<bool> showBackgroundApps{*this, false};
    Published<bool> showHiddenApps{*this, false};
    Published<bool> showSystemApps{*this, false};
    Published<bool> hasCompletedOnboarding{*this, false};
    Published<bool> showUsageTips{*this, true};
    Published<bool> enableAdvancedProcessDetection{*this, false, [this](const bool& p, const bool& c) { if (p != c) saveIfLive(); }};
    Published<std::map<QString, AppConfig>> appConfigs{*this, {}, [](std::map<QString, AppConfig> v) { return checkedRules(std::move(v)); },
                                                       [this](const auto&, const auto&) { saveIfLive(); }};
    Published<DefaultAppPolicy> defaultAppPolicy{*this, DefaultAppPolicy::checkAndQuit};
    Published<NotificationSettings> notificationSettings{*this, NotificationSettings{}};
    Published<bool> enableWindowManager{*this, true};
    Published<bool> windowHUDIncludeOtherSpaces{*this, false};
    Published<bool> windowHUDGroupSpacesByDisplay{*this, true};
    Published<std::optional<std::uint16_t>> windowHUDKeyCode{*this, std::uint16_t(13)};
    Published<std::optional<std::uint64_t>> windowHUDModifiers{*this, std::uint64_t(0x80000)};
    Published<std::optional<std::uint16_t>> menuBarPopoverKeyCode{*this, std::uint16_t(46)};
    Published<std::optional<std::uint64_t>> menuBarPopoverModifiers{*this, std::uint64_t(0x80000)};
    Published<WindowHUDMouseButton> windowHUDMouseButton{*this, WindowHUDMouseButton::none};
    Published<std::optional<MouseTrigger>> windowHUDMouseTrigger{*this, std::nullopt};
    Published<bool> windowHUDFollowMouse{*this, false, [this](const bool&, const bool&) { saveIfLive(); }};
    Published<bool> enableExternalControl{*this, false};
    Published<std::optional<Date>> portableProfileUpdatedAt{*this, std::nullopt};

    // ---- plain portability fields (not observable) ----
    std::uint64_t portableProfileRevision = 0;
    QString portableProfileDeviceID;
    std::map<QString, PortableSettingsProfile::FieldRevision> portableProfileFieldRevisions;
    std::map<QString, PortableSettingsProfile::ItemRevision> portableProfileItemRevisions;
    std::optional<QByteArray> portableProfileLocalSnapshotData;

    // ---- JSON form ----
    // Throws DecodingError for a document that is not acceptable. With a store the new object is
    // live from the first field on, so the effects of decoding (saves, switches) run against it.
    static std::unique_ptr<UserSettings> fromJson(const Json& document, std::shared_ptr<UserDefaults> liveStore = nullptr);
    Json toJson() const; // throws EncodingError
    QByteArray encoded() const; // throws EncodingError

    // ---- persistence ----
    static constexpr const char* kUserDefaultsKey = "userSettings";
    static std::unique_ptr<UserSettings> load(std::shared_ptr<UserDefaults> userDefaults, const std::optional<QString>& backupDirectory = std::nullopt);
    // Absent (after logging) when the bytes do not decode. Detached unless a live store is given.
    static std::unique_ptr<UserSettings> decoded(const QByteArray& data, std::shared_ptr<UserDefaults> liveStore = nullptr);
    static std::unique_ptr<UserSettings> recoverFromLocalBackup(std::shared_ptr<UserDefaults> userDefaults, const std::optional<QString>& backupDirectory);

    // Makes this object the live settings persisted in the given store. From then on a change that
    // another program makes to the stored settings is taken in (takeInStoredSettings).
    void attach(std::shared_ptr<UserDefaults> store);
    // Takes in the stored settings after another program changed them: each field changed there
    // takes the new value, except where this object has a change of its own that is not written yet,
    // which stays on top. A stored record that cannot be decoded is kept as a copy of its file, and
    // the settings in memory are written in its place.
    void takeInStoredSettings();
    bool isLive() const { return store_ != nullptr; }
    const std::shared_ptr<UserDefaults>& store() const { return store_; }

    void save();
    void writeNow(bool schedulingSideEffects);
    void flush() { writeNow(true); }
    // Writes what is owed, and what an earlier failed write left unwritten, now.
    void flushForTermination();
    void performPendingSideEffects();
    // A write is owed, or the last one failed and its store keeps the document to write again.
    bool hasPendingSave() const;
    bool hasPendingSideEffects() const { return pendingSideEffects_; }
    // Drops a scheduled or owed write without writing it (used when a restore replaces the document).
    void cancelPendingWrite();

    // ---- queries ----
    std::optional<AppConfig> config(const QString& key) const;
    bool isWhitelisted(const QString& key) const;
    bool isBlacklisted(const QString& key) const;
    bool isInstantTask(const QString& key) const;
    bool isDockAutoQuitExcluded(const QString& key) const;
    bool hasActiveWindowRule(const QString& key) const;
    static QString baseBundleId(const QString& key);
    // The rule for a running application (an AppInfo): the one stored under its exact
    // bundle identifier (no base fallback), else a new rule with that identifier and its name; one
    // without a bundle identifier gets a new rule for "unknown". A new rule is not stored.
    // A template over the application's two fields, so this layer includes no processes header.
    template <class Application>
        requires requires(const Application& app) {
            { app.bundleIdentifier } -> std::convertible_to<std::optional<QString>>;
            { app.name } -> std::convertible_to<QString>;
        }
    AppConfig getOrCreateConfig(const Application& app) const
    {
        return storedOrNewConfig(app.bundleIdentifier, app.name);
    }

    // ---- edits ----
    void toggleWhitelist(const QString& key);
    void toggleBlacklist(const QString& key);
    void toggleAppVisibility(const QString& key);
    bool updateConfig(const AppConfig& config);
    void removeConfig(const QString& key);
    void replaceAppConfigs(const std::map<QString, AppConfig>& configs);
    void addDockAutoQuitExclusion(const QString& key);
    void removeDockAutoQuitExclusion(const QString& key);

    // ---- portable-profile bookkeeping ----
    void seedPortableProfileSnapshotIfNeeded(const PortableSettingsProfile& profile);
    void recordPortableProfileRevisions(const std::set<QString>& changedKeys, const std::optional<PortableSettingsProfile>& previous,
                                        const std::optional<PortableSettingsProfile>& current);
    void adoptPortableProfileMetadata(const PortableSettingsProfile& profile);
    void bumpPortableProfileRevisionsForLocalChanges();
    void applyPortableProfile(const PortableSettingsProfile& profile);

    // Display names of application keys. The resolver is handed in from above (AppState gives
    // AppInfo::resolveName); without one, or when it answers an empty name, the key is its own name.
    static void setNameResolver(std::function<QString(const QString& key)> resolver);
    static QString resolveName(const QString& key);

private:
    void onDockWindowlessChanged(bool previous, bool current);
    void onCloudSyncWritten(bool previous, bool current);
    void onPerformanceDiagnosticsWritten(bool current);
    void saveIfLive();
    void toggleList(const QString& key, bool whitelistSide);
    void adoptFieldsOf(const UserSettings& other);
    AppConfig storedOrNewConfig(const std::optional<QString>& bundleIdentifier, const QString& name) const;

    std::shared_ptr<UserDefaults> store_;
    Subscription storeChanges_;
    // The record as last read from or written to the store: what local changes are changes against.
    std::optional<Json> storedDocument_;
    bool takingInStoredSettings_ = false;
    bool pendingSave_ = false;
    bool pendingSaveSuppressesSideEffects_ = false;
    bool pendingSideEffects_ = false;
    // Set while a live decode reads its document: saves then record no revisions.
    bool decodingDocument_ = false;
    ScheduledWork saveWorkItem_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

template <>
struct JsonCoder<UserSettings::NotificationSettings> {
    static UserSettings::NotificationSettings decode(const Json& v);
    static Json encode(const UserSettings::NotificationSettings& v);
};

} // namespace orvo
