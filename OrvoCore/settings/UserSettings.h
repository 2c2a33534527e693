#pragma once

#include "vocabulary/ActivityHistoryEvent.h"
#include "platform/AppLanguage.h"
#include "platform/Date.h"
#include "platform/JsonFwd.h"
#include "platform/Observable.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "settings/PortableProfileRevisions.h"
#include "settings/PortableSettingsProfile.h"
#include "settings/AppConfig.h"
#include "settings/SettingsEnums.h"
#include "settings/TimeoutChecks.h"
#include "settings/MouseTrigger.h"
#include "settings/UserSettingsTable.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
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

    using ApplicationIds = std::vector<QString>;
    using AppConfigs = std::map<QString, AppConfig>;
    using FieldRevisions = std::map<QString, PortableSettingsProfile::FieldRevision>;
    using ItemRevisions = std::map<QString, PortableSettingsProfile::ItemRevision>;

    std::function<void(const ActivityHistoryEvent&)> activityHistoryRecorder;
    bool isApplyingPortableProfile = false;

    // ---- the settings (UserSettingsTable.h): observable fields, and the plain portability fields ----
#define ORVO_SETTING_MEMBER(T, name, key, def, check, effect, read, scope, page) \
    Published<T> name{*this, def, [](T v) -> T { return check(std::move(v), def, #name); }, settingEffect<T>(effect)};
#define ORVO_RECORD_MEMBER(T, name, key, def) T name = def;
#define ORVO_RETIRED_MEMBER(T, key)
    ORVO_USER_SETTINGS(ORVO_SETTING_MEMBER, ORVO_RECORD_MEMBER, ORVO_RETIRED_MEMBER)
#undef ORVO_SETTING_MEMBER
#undef ORVO_RECORD_MEMBER
#undef ORVO_RETIRED_MEMBER

    // ---- JSON form ----
    // Throws DecodingError for a document that is not acceptable. With a store the new object is
    // live from the first field on, so the effects of decoding (saves, switches) run against it.
    static std::unique_ptr<UserSettings> fromJson(const Json& document, std::shared_ptr<UserDefaults> liveStore = nullptr);
    Json toJson() const; // throws EncodingError
    QByteArray encoded() const; // throws EncodingError

    // ---- persistence ----
    static constexpr const char* kUserDefaultsKey = "userSettings";
    // The largest settings document: what a backup holds. Stored as data, its value in the
    // settings file is Base64, a third larger.
    static constexpr qint64 kMaxDocumentBytes = 16 * 1024 * 1024;
    static constexpr qint64 kMaxStoredValueBytes = (kMaxDocumentBytes + 2) / 3 * 4 + 16;

    // What the load did when the settings file was damaged and kept aside
    // (UserDefaults::setAsideAtStart), held no settings, or could not be used at all
    // (UserDefaults::blockedAtStart): for the notice that tells the user. Not persisted.
    struct LoadRepair {
        QString keptAs;          // where the damaged file is kept as it was
        bool newlyKept = true;   // false when the same file was kept at an earlier start
        std::vector<QString> keptKeys;    // the file's keys in use
        std::vector<QString> leftOutKeys; // the file's keys left out
        enum class Source { file, backup, defaults };
        Source settingsFrom = Source::file;
        QString backupName;      // when the settings came from a backup
        // The settings read from the file, or the newest backup, say onboarding was completed.
        bool onboardingCompleted = false;
        // Damaged (above); no settings in the file, which a backup made good; or something Orvo
        // cannot read in the file's place, left alone while the settings are saved beside it.
        enum class Cause { damaged, missing, blocked };
        Cause cause = Cause::damaged;
        QString file;            // the settings file (missing, blocked)
        enum class Blockage { folder, notAFile, unreadable };
        Blockage blockage = Blockage::unreadable;
        QString blockedDetail;   // why it cannot be read (unreadable)
        QString savedIn;         // where the settings are saved meanwhile (blocked)
    };
    std::optional<LoadRepair> repairAtLoad;
    // The backup file a load recovered these settings from (UserSettings::recoverFromLocalBackup).
    // Not persisted.
    QString recoveredFromBackup;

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
    // A changed scene is recorded as deleted when the scenes held now (`heldScenes`, else the
    // current profile's) lack it: a revision says what this device holds, never more.
    void recordPortableProfileRevisions(const std::set<QString>& changedKeys, const std::optional<PortableSettingsProfile>& previous,
                                        const std::optional<PortableSettingsProfile>& current,
                                        const std::vector<SceneConfig>* heldScenes = nullptr);
    // Takes over the bookkeeping of an applied or merged profile, its scenes' revisions aside (they
    // live with the scenes).
    void adoptPortableProfileMetadata(const PortableSettingsProfile& profile);
    // Forgets the scenes' revisions an earlier version kept here.
    void dropSceneRevisions();
    // Stamps past a bound counted as this device's changes made now; saves the bookkeeping, true
    // when one moved.
    bool restampPortableRevisions(const portableRevisions::Restamp& restamp);
    void bumpPortableProfileRevisionsForLocalChanges();
    void applyPortableProfile(const PortableSettingsProfile& profile);

    // Display names of application keys. The resolver is handed in from above (AppState gives
    // AppInfo::resolveName); without one, or when it answers an empty name, the key is its own name.
    static void setNameResolver(std::function<QString(const QString& key)> resolver);
    static QString resolveName(const QString& key);

private:
    // Sync bookkeeping (revision counters, the record of what was agreed) is written like any
    // change, but sets off no backup or upload of its own.
    void saveBookkeeping();
    void scheduleWrite();
    // A setting's effect (the table's effect column), bound to this object; none for nullptr.
    template <typename T, typename Effect>
    std::function<void(const T&, const T&)> settingEffect(Effect effect)
    {
        if constexpr (std::is_null_pointer_v<Effect>)
            return {};
        else
            return [this, effect](const T& previous, const T& current) { (this->*effect)(previous, current); };
    }
    void onDockWindowlessChanged(bool previous, bool current);
    void onCloudSyncWritten(bool previous, bool current);
    void onPerformanceDiagnosticsWritten(bool previous, bool current);
    void saveIfChanged(bool previous, bool current)
    {
        if (previous != current)
            saveIfLive();
    }
    template <typename T>
    void saveOnWrite(const T&, const T&)
    {
        saveIfLive();
    }
    void saveIfLive();
    void toggleList(const QString& key, bool whitelistSide);
    static std::unique_ptr<UserSettings> loadFromDamagedFile(std::shared_ptr<UserDefaults> userDefaults,
                                                             const std::optional<QString>& backupDirectory);
    void adoptFieldsOf(const UserSettings& other);
    AppConfig storedOrNewConfig(const std::optional<QString>& bundleIdentifier, const QString& name) const;

    std::shared_ptr<UserDefaults> store_;
    Subscription storeChanges_;
    // The record as last read from or written to the store: what local changes are changes against.
    // Behind a pointer so that this header needs the document type by name only.
    std::unique_ptr<std::optional<Json>> storedDocument_;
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
