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
    // The last holds of this device's stamps back to its clock, while older copies of them may come
    // back: {"holds": [{"from", "to", "back", "fresh"}, …]}, its own stamps in (from, to] moved back
    // by `back`, but for those made there since ("fresh").
    static QString heldStampsPath();
    static QString stampShiftPath();
    // How far this device's stamps run ahead of its clock as last recorded; none when nothing is
    // recorded, or the record cannot be read (named in the log when `report`).
    static std::optional<portableRevisions::StampShift> readStampShift(bool report);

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
    // days after this device's clock: its clock looks wrong.
    std::function<void(double days)> reportClockLooksWrong;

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
    // A profile that cannot be read, or carries a stamp past portableRevisions::counterLimit(), is
    // left out and named in the result's refusals; no value when nothing is left.
    static SyncFolderStore::Combined combineProfiles(const QString& key, const std::vector<SyncFolderStore::Source>& values);
    // What judging stamps takes of this device: the newest stamp it has issued or taken in, the
    // identifier it stamps with, and where it has held its own stamps back to, while its file in the
    // folder may still hold them as they were.
    struct StampContext {
        std::uint64_t highestSeen = 0;
        QString deviceID;
        std::vector<portableRevisions::StampHold> holds;
        // How far its stamps run ahead of its clock.
        portableRevisions::StampShift shift;
    };
    // The same for a device, whose own files (and conflict copies of them) begin with
    // `ownFilePrefix`: they vouch for no time, and stamps of its own they hold that it has since held
    // back to its clock are held back alike.
    static SyncFolderStore::Combined combineProfilesFor(const QString& key, const std::vector<SyncFolderStore::Source>& values,
                                                        const StampContext& context, const QString& ownFilePrefix);
    // The folder store of this device for a folder (none: unavailable).
    static std::shared_ptr<CloudKeyValueStoring> makeFolderStore(const QString& folder, UserDefaults& deviceDefaults,
                                                                 std::function<StampContext()> context = {});
    // The newest stamp this device has issued or taken in, as its settings and scenes hold them.
    std::uint64_t highestSeen() const;
    // The same of the stamps this device issued.
    std::uint64_t highestOwn() const;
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
    // Judges this device's clock by the other devices' files: tells the user when it looks wrong,
    // and when they agree with it holds the stamps made while it ran ahead back to it; returns the
    // profile just read, held alike.
    std::optional<PortableSettingsProfile> holdToClock(std::optional<PortableSettingsProfile> remote);
    // Holds again, as the last holds did, stamps of this device's that they moved back and that came
    // back since; forgets a hold once the clock has long passed every stamp it moved. True when a
    // stamp moved.
    bool holdAgainAsBefore();
    // The last holds are kept in a file of their own: an older settings file put back would bring
    // back the stamps and lose a record kept with them.
    void loadHeldBefore();
    void saveHeldBefore();
    // Records a hold made when the clock read `wall`, and saves the record.
    void keepHold(portableRevisions::StampHold hold, std::uint64_t wall);
    // Changes made in the range of the last hold that its record keeps apart.
    static constexpr std::size_t kMostFreshStamps = 4096;
    static constexpr std::size_t kMostHolds = 8;
    // How long past its range the clock reads before the record is forgotten (milliseconds).
    static constexpr std::uint64_t kHeldRecordKept = std::uint64_t(30) * 24 * 60 * 60 * 1000;
    // How far this device's stamps run ahead of its clock, and where its clock stood, outlive the
    // process: a device stopped before a file agreed with its clock, or whose clock was set while
    // it was stopped, would otherwise hold its stamps back by the wrong distance.
    void loadStampShift();
    void saveStampShift();

    std::shared_ptr<UserSettings> userSettings_;
    SceneConfigManager* sceneManager_ = nullptr;
    std::unique_ptr<PortableSettingsStore> store_;
    std::optional<PortableSettingsProfile> lastKnownProfile_;
    bool isSyncingDown_ = false;
    std::set<QString> toldUnreadable_;
    bool toldClock_ = false;
    // How stamps were held back to the clock, which this device's own file still holds until it is
    // written again.
    std::optional<portableRevisions::StampHold> heldUntilWritten_;
    // The last holds, the latest last: this device's stamps in (ownFrom, ownTo] moved back by
    // `back`, but for those made there since.
    std::vector<portableRevisions::StampHold> heldBefore_;
    // Its file could not be written: tried again at the next look at the stamps.
    bool heldBeforeUnsaved_ = false;
    // The shift as its file holds it (not yet written while they differ).
    std::optional<portableRevisions::StampShift> savedShift_;
    // Stamps of this device's own file in the folder were held back on reading (or here): the file
    // is owed a write even where the folder shows what this device holds.
    bool ownFileHeldBack() const;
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
