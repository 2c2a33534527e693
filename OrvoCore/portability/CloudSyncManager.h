#pragma once

#include "platform/Date.h"
#include "platform/Observable.h"
#include "platform/RetryBackoff.h"
#include "platform/Signal.h"
#include "portability/CloudKeyValueStoring.h"
#include "portability/PortableSettingsStore.h"
#include "portability/SyncFolderStore.h"
#include "settings/PortableProfileRevisions.h"
#include "settings/PortableSettingsProfile.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace orvo {

class UserDefaults;
class UserSettings;
class SceneConfigManager;

// Keeps the settings and scenes in step with the portable profile in the sync store while cloud
// sync is on: it pulls before its first upload, merges the local and the remote profile over their
// revisions, applies what comes down after a local backup, uploads the merged result after saves,
// and merges again whenever another device changes the profile.
//
// The store is the sync folder the user chose (the device-local defaults key "OrvoSyncFolder"); the
// manager follows that key and reads the folder again when it comes back after being away.
class CloudSyncManager : public ObservableObject {
public:
    static constexpr const char* kSyncFolderKey = "OrvoSyncFolder";
    static constexpr const char* kSyncDeviceKey = "OrvoSyncDeviceID";
    // Where an earlier version kept the scenes as this device last agreed them with the folder
    // (identifier → digest); read once, when their revisions move to the scene store.
    static constexpr const char* kKnownScenesKey = "OrvoSyncKnownScenes";
    // Set once the scenes' revisions live with the scenes on this device: a scene store found
    // without them later lost them, and is no earlier version's.
    static constexpr const char* kSceneStampsKeptKey = "OrvoSyncSceneStampsKept";
    static constexpr const char* kBackupBeforeSyncDown = "BeforeCloudSyncDown";
    static constexpr const char* kBackupBeforeMigration = "BeforeCloudMigration";
    // What keeps sync from working, for a status line; empty while nothing does.
    // tooLarge: the settings need more than a sync file may hold (SyncFolderStore::kMaxFileBytes).
    enum class Problem { none, folderUnavailable, unsupportedRemote, writeFailed, tooLarge };

    static CloudSyncManager& shared();

    // Over the given store; none: an unavailable one until a folder is chosen.
    explicit CloudSyncManager(std::shared_ptr<CloudKeyValueStoring> kvs = nullptr);
    ~CloudSyncManager();

    Published<bool> isSyncEnabled{*this, false};
    Published<std::optional<Date>> lastSyncTime{*this, std::nullopt};
    Published<QString> syncFolder{*this, QString()};
    Published<bool> isFolderAvailable{*this, false};
    Published<Problem> problem{*this, Problem::none};
    // The other devices' files in the folder that are not read (another format, damaged, a clock far
    // ahead), each with why, by file name: their edits do not arrive while they stay so.
    Published<std::map<QString, QString>> unreadableFiles{*this, {}};
    std::set<QString> lastConflictKeys;
    // Tells the user, once for each file and reason, that a device's file is not read.
    std::function<void(const QString& file, const QString& why)> reportUnreadableFile;
    // Tells the user, once until it agrees again, that the other devices' files are dated this many
    // hours after this device's clock: its clock looks wrong.
    std::function<void(double hours)> reportClockLooksWrong;

    // Makes a backup of the settings with a reason; none: no backup is made.
    std::function<void(const UserSettings&, const QString& reason)> createBackup;
    // Where the legacy import keeps its marker; none: the standard defaults.
    std::shared_ptr<UserDefaults> markerDefaults;

    void start(std::shared_ptr<UserSettings> settings, SceneConfigManager* sceneManager);
    // Forgets the settings and scenes (their owner is going).
    void stop();
    void setSyncEnabled(bool enabled);
    void syncUpProfile();
    void syncUpScenes();
    void syncUpLists() { syncUpProfile(); }
    void syncUpRules() { syncUpProfile(); }
    void syncUpPreferences() { syncUpProfile(); }
    void syncUpAll() { syncUpProfile(); }
    // The store's change notification; without a list every key counts as changed.
    void didChangeExternally(const std::optional<QStringList>& changedKeys);

    // Follows "OrvoSyncFolder" in these defaults (this device's choice, never synced).
    void followSyncFolder(std::shared_ptr<UserDefaults> defaults);
    // Chooses the folder (stored in the followed defaults); an empty one stops syncing to any.
    void chooseSyncFolder(const QString& folder);
    // Replaces the store; when sync is on, a pull follows at once.
    void useStore(std::shared_ptr<CloudKeyValueStoring> kvs);

    PortableSettingsStore& store() { return *store_; }
    const std::optional<PortableSettingsProfile>& lastKnownProfile() const { return lastKnownProfile_; }
    bool isSyncingDown() const { return isSyncingDown_; }

    // Joins the profiles that several devices' files hold into one, over their revisions; a profile
    // of another schema version is handed on as it is, so nothing is merged into or written over it.
    // A profile that cannot be read is left out and named in the result's refusals, as is one
    // stamped past every possible time; one dated in this device's future waits for its clock
    // (takenUpTo()). No value when nothing is left.
    static SyncFolderStore::Combined combineProfiles(const QString& key, const std::vector<SyncFolderStore::Source>& values);
    // What judging stamps takes of this device: the identifier it stamps with, its clock, the newest
    // stamp it holds, and what it holds for a revision key (portableRevisions::dateReadBackAhead()).
    struct StampContext {
        QString deviceID;
        std::uint64_t clock = 0;
        std::uint64_t highestHeld = 0;
        std::function<std::optional<std::uint64_t>(const QString& key)> heldFor;
    };
    // The highest stamp another device's file may carry to be taken in: a little past the later of
    // the clock and the newest stamp held; where two or more other devices' files (`othersNewest`,
    // the newest stamp of each) all lie past the clock, it is behind, and every one of them within a
    // day of the least is taken.
    static std::uint64_t takenUpTo(const StampContext& context, const std::vector<std::uint64_t>& othersNewest);
    // Whether two or more other devices' files all lie past `from`: the clock that reads it is behind.
    static bool plainlyBehind(const std::vector<std::uint64_t>& othersNewest, std::uint64_t from);
    // What judging stamps takes of this device now.
    StampContext stampContext() const;
    // The stamps this device's settings and scenes hold, and the newest of them.
    portableRevisions::Stamped heldStamps() const;
    std::uint64_t highestHeld() const;
    // The same for a device, whose own files (and conflict copies of them) begin with
    // `ownFilePrefix`: they tell nothing of its clock, and one refused is owed a write.
    static SyncFolderStore::Combined combineProfilesFor(const QString& key, const std::vector<SyncFolderStore::Source>& values,
                                                        const StampContext& context, const QString& ownFilePrefix);
    // The folder store of this device for a folder (none: unavailable).
    static std::shared_ptr<CloudKeyValueStoring> makeFolderStore(const QString& folder, UserDefaults& deviceDefaults,
                                                                 std::function<StampContext()> context = {});
    // Same content, ignoring list order and every revision field.
    static bool hasSameContentIgnoringOrder(const PortableSettingsProfile& a, const PortableSettingsProfile& b);

private:
    void performInitialPull();
    void migrateLegacyCloudSettingsIfNeeded();
    void applyRemoteProfile(const PortableSettingsProfile& profile);
    PortableSettingsProfile captureLocal(std::optional<Date> updatedAt = std::nullopt) const;
    void synced();
    void folderSettingChanged();
    void storeStatusChanged();
    void noteUnreadableFiles(const std::map<QString, QString>& files);
    // The profile last agreed with the folder.
    void rememberKnown(const PortableSettingsProfile& profile);
    // Gives the scenes of a store written by an earlier version the revisions kept then.
    void migrateSceneStamps();
    // Takes in the bookkeeping of a profile whose content this device holds already, perhaps with
    // its lists or scenes in another order.
    void adoptAgreed(const PortableSettingsProfile& profile);
    // When the settings hold the agreed content in another order, records that order as agreed
    // (saved when it differs from `stored`); true when it saved.
    bool recordHeldOrder(const PortableSettingsProfile& agreed, const std::optional<QByteArray>& stored);
    std::shared_ptr<UserDefaults> deviceDefaults() const;
    // Writes the merged profile where the folder does not hold it yet, or where conflict copies
    // wait to be removed once this device's file holds what was merged from them.
    void writeIfOwed(const PortableSettingsProfile& merged, const PortableSettingsProfile& remote);
    void settleConflictCopies(const PortableSettingsProfile& merged);
    // A write that failed (a full disk, a flaky share) is tried again until one succeeds.
    bool writeOrRetry(const PortableSettingsProfile& profile);
    // Judges this device's clock by the other devices' files, and tells the user when it looks wrong.
    void judgeClock();
    // This device's stamps past its clock, at a start or a setting of the clock, dated now.
    void redateOwnAhead();
    // What the settings or the scenes hold for a revision key (StampContext::heldFor).
    std::optional<std::uint64_t> heldFor(const QString& key) const;

    std::shared_ptr<UserSettings> userSettings_;
    SceneConfigManager* sceneManager_ = nullptr;
    std::unique_ptr<PortableSettingsStore> store_;
    std::optional<PortableSettingsProfile> lastKnownProfile_;
    bool isSyncingDown_ = false;
    std::set<QString> toldUnreadable_;
    bool toldClock_ = false;
    // This device's own file in the folder was read with stamps dated anew: it is owed a write even
    // where the folder shows what this device holds.
    bool ownFileOwed() const;
    bool buildingStore_ = false;
    std::shared_ptr<UserDefaults> folderDefaults_;
    Subscription folderDefaultsChanged_;
    Subscription clockSet_;
    std::vector<Subscription> storeSubscriptions_;
    RetryBackoff uploadRetry_{kFirstUploadRetrySeconds, kLongestUploadRetrySeconds};

public:
    static constexpr double kFirstUploadRetrySeconds = 2.0;
    static constexpr double kLongestUploadRetrySeconds = 60.0;
};

} // namespace orvo
