#include "portability/CloudSyncManager.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/PrivateFile.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "portability/CloudSettingsMigrator.h"
#include "portability/SettingsBackupManager.h"
#include "portability/SyncFolderStore.h"
#include "settings/PortableProfileRevisions.h"
#include "settings/SceneConfigManager.h"
#include "settings/TextOrder.h"
#include "settings/UserSettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <iterator>
#include <set>

namespace orvo {

namespace {

const QString kSyncedProfileKey = QString::fromLatin1(PortableSettingsStore::profileKey);

// The highest stamp another device's file may carry to be taken in: counted from where this
// device's stamps run as well, so that settings that lost the newest stamps taken in (a damaged
// file) do not leave it refusing every other device while its clock is behind. (A clock set back
// with no stamps ahead held tells nothing of the others'.)
std::uint64_t takenUpTo(const CloudSyncManager::StampContext& context)
{
    const std::uint64_t running = context.shift.by ? portableRevisions::wallStamp() + context.shift.by : 0;
    return portableRevisions::counterLimit(std::max(context.highestSeen, running));
}

std::vector<QString> sortedList(std::vector<QString> list)
{
    std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) { return compareText(a, b) < 0; });
    return list;
}

std::vector<SceneConfig> scenesById(std::vector<SceneConfig> scenes)
{
    std::stable_sort(scenes.begin(), scenes.end(), [](const SceneConfig& a, const SceneConfig& b) {
        return compareText(uuidString(a.id), uuidString(b.id)) < 0;
    });
    return scenes;
}

// The scenes' revisions live with the scenes, in their own store; any the settings still hold (an
// earlier version kept them there) stand for nothing now.
void withSceneStamps(PortableSettingsProfile& profile, const SceneConfigManager::SceneStamps& stamps)
{
    std::erase_if(profile.fieldRevisions, [](const auto& entry) { return entry.first.startsWith(QLatin1String("scenes.")); });
    std::erase_if(profile.itemRevisions, [](const auto& entry) { return entry.first.startsWith(QLatin1String("scenes:")); });
    for (const auto& [id, stamp] : stamps) {
        // A scene stamped by nobody (made up here, or from a device of an earlier version) travels
        // without a revision: whatever another device stamped of it wins.
        if (stamp.revision.counter == 0)
            continue;
        profile.itemRevisions.emplace(QStringLiteral("scenes:") + id, stamp.revision);
        profile.fieldRevisions.emplace(QStringLiteral("scenes.") + id,
                                       PortableSettingsProfile::FieldRevision{stamp.revision.counter, stamp.revision.deviceID});
        profile.revision = std::max(profile.revision, stamp.revision.counter);
    }
}

bool sameBookkeeping(const PortableSettingsProfile& a, const PortableSettingsProfile& b)
{
    return a.revision == b.revision && a.deviceID == b.deviceID && a.fieldRevisions == b.fieldRevisions && a.itemRevisions == b.itemRevisions;
}

} // namespace

CloudSyncManager& CloudSyncManager::shared()
{
    static CloudSyncManager manager;
    return manager;
}

CloudSyncManager::CloudSyncManager(std::shared_ptr<CloudKeyValueStoring> kvs)
{
    createBackup = [](const UserSettings& settings, const QString& reason) { SettingsBackupManager::shared().createBackup(settings, reason); };
    useStore(kvs ? std::move(kvs) : std::make_shared<SyncFolderStore>(QString(), QString()));
}

CloudSyncManager::~CloudSyncManager() = default;

bool CloudSyncManager::hasSameContentIgnoringOrder(const PortableSettingsProfile& a, const PortableSettingsProfile& b)
{
    return a.schemaVersion == b.schemaVersion && a.preferences == b.preferences && sortedList(a.whitelist) == sortedList(b.whitelist)
        && sortedList(a.blacklist) == sortedList(b.blacklist) && sortedList(a.instantTaskApps) == sortedList(b.instantTaskApps)
        && a.appRules == b.appRules && scenesById(a.scenes) == scenesById(b.scenes);
}

SyncFolderStore::Combined CloudSyncManager::combineProfiles(const QString& key, const std::vector<SyncFolderStore::Source>& values)
{
    return combineProfilesFor(key, values, {}, QString());
}

SyncFolderStore::Combined CloudSyncManager::combineProfilesFor(const QString& key, const std::vector<SyncFolderStore::Source>& values,
                                                               const StampContext& context, const QString& ownFilePrefix)
{
    SyncFolderStore::Combined out;
    if (values.empty())
        return out;
    if (key != kSyncedProfileKey) {
        out.value = values.front().bytes;
        return out;
    }
    const std::uint64_t limit = portableRevisions::counterLimit(context.highestSeen);
    const std::uint64_t othersLimit = takenUpTo(context);
    std::optional<PortableSettingsProfile> merged;
    std::optional<QByteArray> single;
    std::optional<QByteArray> unreadable;
    int readable = 0;
    const auto own = [&](const QString& file) { return !ownFilePrefix.isEmpty() && file.startsWith(ownFilePrefix); };
    bool heldBack = false;
    // Most files are the same as at the last read: each is decoded once while it stays so.
    static thread_local std::map<QByteArray, std::optional<PortableSettingsProfile>> decodedFiles;
    if (decodedFiles.size() > 256)
        decodedFiles.clear();
    for (const auto& [file, bytes] : values) {
        auto found = decodedFiles.find(bytes);
        if (found == decodedFiles.end())
            found = decodedFiles.emplace(bytes, PortableSettingsProfile::decoded(bytes)).first;
        const auto& profile = found->second;
        if (!profile) {
            out.refused.emplace(file, QStringLiteral("its settings profile cannot be read"));
            if (!unreadable)
                unreadable = bytes;
            continue;
        }
        // A profile of a newer schema is handed on as it is, so nothing is merged into or written
        // over it.
        if (!profile->isSupported()) {
            out.value = bytes;
            return out;
        }
        const auto highest = portableRevisions::highestCounter(*profile);
        // This device's own file may still hold stamps it has since held back to its clock: they
        // are held back alike, not refused, and just below where this device holds them, since
        // what it holds of its own is as new as its file or newer.
        if (own(file) && highest < portableRevisions::kCounterCeiling && (highest > limit || !context.holds.empty())) {
            auto held = *profile;
            bool moved = false;
            for (const auto& hold : context.holds)
                moved |= portableRevisions::holdRevisions(held, hold, context.deviceID);
            // With no hold known for them (its settings lost, or put back from before; or made
            // since the last hold, the clock set ahead again), they move back by as far as this
            // device's stamps run ahead of its clock; failing that, the newest stands at this
            // device's time: never a day ahead, where its next edits would outrank every other
            // device's for that long, nor below what it holds, which may be older.
            if (const auto still = portableRevisions::highestCounter(held); still > limit) {
                portableRevisions::StampHold fallback;
                fallback.limit = limit;
                fallback.ownFrom = limit;
                // Moved back by that much, the newest still lies ahead of now when it was stamped
                // past another device's further ahead: it stands at this device's time then.
                const std::uint64_t now = std::max(portableRevisions::wallStamp(), std::min(context.highestSeen, limit));
                const std::uint64_t by = portableRevisions::aheadBy(context.shift, still);
                fallback.back = by && still - by <= now ? by : still - now;
                if (portableRevisions::holdRevisions(held, fallback, context.deviceID)) {
                    moved = true;
                    out.ownMoved = SyncFolderStore::Combined::Move{fallback.ownFrom, still, fallback.back};
                }
            }
            if (moved) {
                merged = merged ? merged->merged(held) : held;
                out.newest = std::max(out.newest, portableRevisions::highestCounter(held));
                heldBack = true;
                out.ownHeldBack = true;
                continue;
            }
        }
        if (highest > (own(file) ? limit : othersLimit)) {
            const double days = double(highest - portableRevisions::wallStamp()) / (24.0 * 3600 * 1000);
            out.refused.emplace(file, highest >= portableRevisions::kCounterCeiling
                                          ? QStringLiteral("its revision stamps are past every possible time (a planted file)")
                                          : QStringLiteral("its revision stamps are %1 days ahead of this device's clock (a clock set "
                                                           "wrong, or a planted file)")
                                                .arg(days, 0, 'f', 1));
            continue;
        }
        ++readable;
        single = bytes;
        merged = merged ? merged->merged(*profile) : *profile;
        out.newest = std::max(out.newest, highest);
        if (!own(file))
            out.othersNewest.push_back(highest);
    }
    // Unreadable bytes are handed on only when nothing readable is left, so that they are seen as
    // such; a refused profile counts as absent.
    if (!merged)
        out.value = unreadable;
    else if (readable == 1 && !heldBack)
        out.value = *single;
    else {
        try {
            out.value = merged->encoded();
        } catch (const EncodingError&) {
            out.value = single ? single : unreadable;
        }
    }
    return out;
}

std::shared_ptr<CloudKeyValueStoring> CloudSyncManager::makeFolderStore(const QString& folder, UserDefaults& deviceDefaults,
                                                                       std::function<StampContext()> stamping)
{
    // The file name of this device in the folder; kept beside the folder choice, never synced.
    const QString deviceKey = QString::fromLatin1(kSyncDeviceKey);
    QString device = deviceDefaults.string(deviceKey).value_or(QString());
    if (!parseCanonicalUuid(device)) {
        device = uuidString(QUuid::createUuid());
        deviceDefaults.setString(deviceKey, device);
    }
    // Each store keeps its own last answer: the folder is combined again at every read of it. An
    // answer that left a profile out is not kept, as the clock may since have reached its stamps;
    // nor one that took a stamp past what may be taken now (this device held its stamps back); nor
    // one made while this device knew otherwise how its own stamps are held (read before its start).
    struct Last {
        std::vector<SyncFolderStore::Source> values;
        SyncFolderStore::Combined result;
        std::vector<portableRevisions::StampHold> holds;
        portableRevisions::StampShift shift;
    };
    const auto sameHolds = [](const std::vector<portableRevisions::StampHold>& a, const std::vector<portableRevisions::StampHold>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
            return x.ownFrom == y.ownFrom && x.back == y.back && x.ownTo == y.ownTo && x.earlierTo == y.earlierTo
                && x.earlierBack == y.earlierBack && x.stepTo == y.stepTo && x.stepBack == y.stepBack && x.stepAtMost == y.stepAtMost
                && x.atMost == y.atMost && x.fresh == y.fresh;
        });
    };
    const auto sameShift = [](const portableRevisions::StampShift& a, const portableRevisions::StampShift& b) {
        return a.by == b.by && a.backTo == b.backTo && a.backBy == b.backBy;
    };
    auto last = std::make_shared<std::optional<Last>>();
    const QString ownPrefix = SyncFolderStore::deviceFileName(device).chopped(5);
    return std::make_shared<SyncFolderStore>(folder, device, [last, ownPrefix, stamping, sameHolds,
                                                              sameShift](const QString& key, const std::vector<SyncFolderStore::Source>& values) {
        const StampContext context = stamping ? stamping() : StampContext{};
        if (key != kSyncedProfileKey)
            return combineProfilesFor(key, values, context, ownPrefix);
        if (*last && (*last)->values.size() == values.size() && (*last)->result.newest <= takenUpTo(context)
            && sameShift((*last)->shift, context.shift) && sameHolds((*last)->holds, context.holds)
            && std::equal(values.begin(), values.end(), (*last)->values.begin(),
                          [](const auto& a, const auto& b) { return a.file == b.file && a.bytes == b.bytes; }))
            return (*last)->result;
        auto result = combineProfilesFor(key, values, context, ownPrefix);
        if (result.refused.empty())
            *last = Last{values, result, context.holds, context.shift};
        else
            last->reset();
        return result;
    });
}

std::shared_ptr<UserDefaults> CloudSyncManager::deviceDefaults() const
{
    return folderDefaults_ ? folderDefaults_ : markerDefaults;
}

void CloudSyncManager::rememberKnown(const PortableSettingsProfile& profile)
{
    lastKnownProfile_ = profile;
    // A merged list comes out sorted; a device that holds the same members in its own order has
    // agreed all the same, and its order is what the next look compares with.
    if (userSettings_ && sceneManager_) {
        const auto held = captureLocal();
        if (hasSameContentIgnoringOrder(held, profile) && !held.isContentEqual(profile)) {
            lastKnownProfile_->whitelist = held.whitelist;
            lastKnownProfile_->blacklist = held.blacklist;
            lastKnownProfile_->instantTaskApps = held.instantTaskApps;
            lastKnownProfile_->scenes = held.scenes;
        }
    }
}

void CloudSyncManager::migrateSceneStamps()
{
    const auto defaults = deviceDefaults();
    const QString stampsKept = QString::fromLatin1(kSceneStampsKeptKey);
    const bool keptHere = defaults && defaults->boolean(stampsKept).value_or(false);
    const auto markKept = [&] {
        if (defaults && !keptHere)
            defaults->setBool(stampsKept, true);
    };
    if (!sceneManager_->hasUnmigratedStamps()) {
        markKept();
        return;
    }
    if (keptHere) {
        // Lost with a damaged store (its rewrite landed, ours did not): nothing the settings hold
        // dates these scenes, and stamping them now would pass them off as this device's last edit.
        qCWarning(log::cloudSync, "the scene store holds no revisions; its scenes are not dated here until a sync tells whose they are");
        sceneManager_->takeStampsAsLost();
        return;
    }
    // An earlier version kept the scenes' revisions in the settings, and a digest of each scene as
    // last agreed with the folder beside the folder choice: a scene still as agreed keeps its
    // revision; one changed since, or removed, is this device's change and is stamped as one, as is
    // one never synced that the user made. Only a start scene as made up, never synced, is not
    // known here.
    const auto& items = userSettings_->portableProfileItemRevisions;
    const auto stored = defaults ? defaults->data(QString::fromLatin1(kKnownScenesKey)) : std::nullopt;
    auto known = stored ? tryParseJson(*stored) : std::nullopt;
    if (!known || !known->is_object())
        known = Json::object();
    const auto agreedDigest = [&](const QString& id) -> std::optional<QString> {
        const auto it = known->find(id.toStdString());
        if (it == known->end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    std::map<QString, QString> madeUp;
    for (const auto& scene : SceneConfig::defaultScenes())
        madeUp.emplace(uuidString(scene.id), scene.contentDigest());
    SceneConfigManager::SceneStamps stamps;
    std::set<QString> present;
    for (const auto& scene : sceneManager_->scenesForSync()) {
        const QString id = uuidString(scene.id);
        if (!present.insert(id).second)
            continue;
        const QString digest = scene.contentDigest();
        const auto revision = items.find(QStringLiteral("scenes:") + id);
        const auto agreed = agreedDigest(id);
        if (revision != items.end() && !revision->second.isDeleted && (!agreed || *agreed == digest))
            stamps.emplace(id, SceneConfigManager::SceneStamp{revision->second, digest});
        else if (revision == items.end() && !agreed && madeUp.contains(id) && madeUp.at(id) == digest)
            stamps.emplace(id, SceneConfigManager::SceneStamp{{0, QString(), false}, digest});
    }
    const QString prefix = QStringLiteral("scenes:");
    for (auto it = items.lower_bound(prefix); it != items.end() && it->first.startsWith(prefix); ++it) {
        const QString id = it->first.mid(prefix.size());
        if (present.contains(id) || !parseCanonicalUuid(id))
            continue;
        if (it->second.isDeleted)
            stamps.emplace(id, SceneConfigManager::SceneStamp{it->second, QString()});
        else if (const auto agreed = agreedDigest(id))
            stamps.emplace(id, SceneConfigManager::SceneStamp{it->second, *agreed});
    }
    qCInfo(log::cloudSync, "the scenes' revisions now live with the scenes (%lld taken over)", static_cast<long long>(stamps.size()));
    sceneManager_->migrateStamps(std::move(stamps));
    if (defaults && defaults->contains(QString::fromLatin1(kKnownScenesKey)))
        defaults->remove(QString::fromLatin1(kKnownScenesKey));
    markKept();
}

bool CloudSyncManager::recordHeldOrder(const PortableSettingsProfile& agreed, const std::optional<QByteArray>& stored)
{
    // The settings record the content they hold as the content last agreed, or the next save (or
    // the next start) would take the order for an edit made here and stamp it again.
    const auto held = captureLocal();
    if (!hasSameContentIgnoringOrder(held, agreed) || held.isContentEqual(agreed))
        return false;
    auto snapshot = held.contentSnapshotData();
    if (!snapshot)
        return false;
    userSettings_->portableProfileLocalSnapshotData = snapshot;
    if (snapshot == stored)
        return false;
    userSettings_->save();
    return true;
}

void CloudSyncManager::adoptAgreed(const PortableSettingsProfile& profile)
{
    const auto stored = userSettings_->portableProfileLocalSnapshotData;
    userSettings_->adoptPortableProfileMetadata(profile);
    // The same scenes, perhaps in another order: this device's order stays, with their revisions.
    sceneManager_->adoptScenes(sceneManager_->scenesForSync(), profile.itemRevisions);
    recordHeldOrder(profile, stored);
}

bool CloudSyncManager::ownFileHeldBack() const
{
    const auto* folder = dynamic_cast<SyncFolderStore*>(store_->kvs().get());
    return heldUntilWritten_ || (folder && folder->ownHeldBack(kSyncedProfileKey));
}

void CloudSyncManager::writeIfOwed(const PortableSettingsProfile& merged, const PortableSettingsProfile& remote)
{
    if (!(merged == remote) || ownFileHeldBack())
        writeOrRetry(merged);
    settleConflictCopies(merged);
}

void CloudSyncManager::settleConflictCopies(const PortableSettingsProfile& merged)
{
    // Conflict copies go once this device's own file holds what was merged from them: written
    // here even where the folder as a whole holds it already.
    auto* folder = dynamic_cast<SyncFolderStore*>(store_->kvs().get());
    if (!folder || !folder->hasConflictCopies())
        return;
    QByteArray bytes;
    try {
        bytes = merged.encoded();
    } catch (const EncodingError&) {
        return;
    }
    const QString key = QString::fromLatin1(PortableSettingsStore::profileKey);
    if (folder->ownData(key) != bytes && !folder->set(bytes, key))
        return;
    folder->removeMergedConflictCopies(key, bytes);
}

bool CloudSyncManager::writeOrRetry(const PortableSettingsProfile& profile)
{
    if (store_->writeProfile(profile, ownFileHeldBack())) {
        uploadRetry_.cancel();
        uploadRetry_.succeeded();
        heldUntilWritten_.reset();
        return true;
    }
    if (auto* folder = dynamic_cast<SyncFolderStore*>(store_->kvs().get()); folder && !folder->lastWriteMayRecover())
        return false;
    // The upload merges again with whatever the folder holds by then, so the retry never writes
    // an older state over a newer one.
    uploadRetry_.schedule([this] { syncUpProfile(); });
    return false;
}

void CloudSyncManager::useStore(std::shared_ptr<CloudKeyValueStoring> kvs)
{
    storeSubscriptions_.clear();
    uploadRetry_.cancel();
    uploadRetry_.succeeded();
    store_ = std::make_unique<PortableSettingsStore>(kvs);
    lastKnownProfile_.reset();
    if (auto* folder = dynamic_cast<SyncFolderStore*>(kvs.get())) {
        syncFolder = folder->folder();
        // The first look is this call's own; the pull below follows it.
        isFolderAvailable = !folder->folder().isEmpty() && folder->synchronize();
        storeSubscriptions_.push_back(folder->didChangeExternally.subscribe([this](const QStringList& keys) { didChangeExternally(keys); }));
        storeSubscriptions_.push_back(folder->statusChanged.subscribe([this] { storeStatusChanged(); }));
        noteUnreadableFiles(folder->unreadableFiles());
        if (!folder->folder().isEmpty())
            folder->startWatching();
    } else {
        isFolderAvailable = true;
    }
    problem = isFolderAvailable.get() ? Problem::none : Problem::folderUnavailable;
    if (isSyncEnabled.get() && userSettings_ && sceneManager_)
        performInitialPull();
}

void CloudSyncManager::storeStatusChanged()
{
    auto* folder = dynamic_cast<SyncFolderStore*>(store_->kvs().get());
    if (!folder)
        return;
    const bool wasAvailable = isFolderAvailable.get();
    isFolderAvailable = folder->isAvailable();
    if (!folder->isAvailable())
        problem = Problem::folderUnavailable;
    else if (!folder->lastProblem().isEmpty())
        problem = folder->lastWriteMayRecover() ? Problem::writeFailed : Problem::tooLarge;
    else if (problem.get() == Problem::folderUnavailable || problem.get() == Problem::writeFailed || problem.get() == Problem::tooLarge)
        problem = Problem::none;
    noteUnreadableFiles(folder->unreadableFiles());
    // The folder is back: what changed on either side meanwhile is merged now. Posted, so the
    // store is not re-entered from inside its own look at the folder.
    if (!wasAvailable && folder->isAvailable() && isSyncEnabled.get())
        Scheduler::main().post([this, kvs = std::weak_ptr<CloudKeyValueStoring>(store_->kvs())] {
            if (auto current = kvs.lock(); current && current == store_->kvs() && isSyncEnabled.get())
                performInitialPull();
        });
}

void CloudSyncManager::noteUnreadableFiles(const std::map<QString, QString>& files)
{
    if (files == unreadableFiles.get())
        return;
    unreadableFiles = files;
    // Told once for each file and reason: another device's edits do not arrive while it stays so.
    for (const auto& [name, why] : files)
        if (toldUnreadable_.insert(name + QLatin1Char('\n') + why).second && reportUnreadableFile)
            reportUnreadableFile(name, why);
}

void CloudSyncManager::followSyncFolder(std::shared_ptr<UserDefaults> defaults)
{
    folderDefaults_ = std::move(defaults);
    folderDefaultsChanged_ = {};
    if (!folderDefaults_)
        return;
    folderDefaultsChanged_ = folderDefaults_->didChange.subscribe([this] { folderSettingChanged(); });
    folderSettingChanged();
}

void CloudSyncManager::folderSettingChanged()
{
    // Making the store may write this device's id into the same defaults, whose change calls here
    // again before the new store is in place.
    if (!folderDefaults_ || buildingStore_)
        return;
    QString folder = folderDefaults_->string(QString::fromLatin1(kSyncFolderKey)).value_or(QString());
    // Only an absolute path is a choice; anything else counts as none.
    if (!folder.isEmpty() && !QDir::isAbsolutePath(folder)) {
        qCWarning(log::cloudSync, "the sync folder setting is not an absolute path and is not used: %s", qUtf8Printable(folder));
        folder.clear();
    }
    if (!folder.isEmpty())
        folder = QDir::cleanPath(folder);
    auto* current = dynamic_cast<SyncFolderStore*>(store_->kvs().get());
    if (current && current->folder() == folder)
        return;
    if (folder.isEmpty())
        qCInfo(log::cloudSync, "no sync folder is chosen.");
    else
        qCInfo(log::cloudSync, "sync folder: %s", qUtf8Printable(folder));
    buildingStore_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{buildingStore_};
    useStore(makeFolderStore(folder, *folderDefaults_, [this] {
        const std::uint64_t highest = highestSeen();
        // This device's own file may be read again before the write of its stamps held back lands
        // (or after an older copy of it came back): the last hold applies to it as long as it may.
        std::vector<portableRevisions::StampHold> holds = heldBefore_;
        for (auto& hold : holds)
            hold.limit = portableRevisions::counterLimit(highest);
        // The latest, as made: its stamps made since are not yet apart.
        if (heldUntilWritten_ && !holds.empty())
            holds.back() = *heldUntilWritten_;
        else if (heldUntilWritten_)
            holds.push_back(*heldUntilWritten_);
        return StampContext{highest, userSettings_ ? userSettings_->portableProfileDeviceID : QString(), std::move(holds),
                            userSettings_ ? userSettings_->portableStampShift : portableRevisions::StampShift{}};
    }));
}

void CloudSyncManager::chooseSyncFolder(const QString& folder)
{
    if (!folderDefaults_)
        return;
    const QString key = QString::fromLatin1(kSyncFolderKey);
    if (folder.isEmpty())
        folderDefaults_->remove(key);
    else
        folderDefaults_->setString(key, QDir::cleanPath(folder));
    folderSettingChanged();
}

void CloudSyncManager::start(std::shared_ptr<UserSettings> settings, SceneConfigManager* sceneManager)
{
    userSettings_ = std::move(settings);
    sceneManager_ = sceneManager;
    heldUntilWritten_.reset();
    if (userSettings_ && sceneManager_) {
        // Before anything is stamped here: stamps of the last hold's range that came back (an older
        // settings file put back) are held again; those made there since are kept apart by its record.
        loadStampShift();
        loadHeldBefore();
        holdAgainAsBefore();
        // A clock set while stopped is told before the folder's files are judged by it.
        userSettings_->portableStampShift = portableRevisions::currentShift(userSettings_->portableStampShift, highestSeen(), highestOwn());
        saveStampShift();
        migrateSceneStamps();
        userSettings_->dropSceneRevisions();
        // Scene edits are stamped by the same clock as the settings': above every stamp either
        // holds, so a change made here after another wins over it.
        for (const auto& [id, stamp] : sceneManager_->stamps())
            if (stamp.revision.counter > userSettings_->portableProfileRevision && stamp.revision.counter < portableRevisions::kCounterCeiling)
                userSettings_->portableProfileRevision = stamp.revision.counter;
        userSettings_->portableStampIssuing = [this](std::uint64_t stamp) {
            saveStampShift();
            // Issued in the range of a hold (the clock set ahead again): it is new, and is never
            // taken for one of those that came back.
            bool fresh = false;
            for (auto& hold : heldBefore_) {
                if (stamp > hold.ownFrom && stamp <= hold.ownTo) {
                    auto made = hold.fresh ? std::set<std::uint64_t>(*hold.fresh) : std::set<std::uint64_t>();
                    made.insert(stamp);
                    hold.fresh = std::make_shared<const std::set<std::uint64_t>>(std::move(made));
                    fresh = true;
                }
            }
            if (fresh)
                saveHeldBefore();
        };
        sceneManager_->setLocalStamp([settings = std::weak_ptr<UserSettings>(userSettings_)] {
            const auto held = settings.lock();
            if (!held)
                return PortableSettingsProfile::FieldRevision{portableRevisions::wallStamp(), QString()};
            const std::uint64_t counter = portableRevisions::nextLocalCounter(*held);
            held->portableProfileRevision = counter;
            return PortableSettingsProfile::FieldRevision{counter, held->portableProfileDeviceID};
        }, userSettings_->portableProfileDeviceID);
    }
    isSyncEnabled = userSettings_ && userSettings_->enableCloudSync.get();
    // A clock set right after running ahead: the stamps made meanwhile are held to it now, not at
    // the next change, so the other devices take this device's file in again; one set wrong is
    // told at once.
    clockSet_ = Scheduler::main().onWallClockSet([this] {
        if (isSyncEnabled.get())
            performInitialPull();
    });
    if (isSyncEnabled.get())
        performInitialPull();
}

void CloudSyncManager::stop()
{
    if (userSettings_)
        userSettings_->portableStampIssuing = {};
    if (sceneManager_)
        sceneManager_->setLocalStamp({});
    clockSet_.reset();
    userSettings_.reset();
    sceneManager_ = nullptr;
    uploadRetry_.cancel();
    folderDefaultsChanged_ = {};
    folderDefaults_.reset();
}

void CloudSyncManager::setSyncEnabled(bool enabled)
{
    isSyncEnabled = enabled;
    if (!enabled) {
        qCInfo(log::cloudSync, "cloud sync disabled.");
        return;
    }
    qCInfo(log::cloudSync, "cloud sync enabled. pulling portable profile before any upload.");
    performInitialPull();
}

PortableSettingsProfile CloudSyncManager::captureLocal(std::optional<Date> updatedAt) const
{
    const Date at = updatedAt.value_or(userSettings_->portableProfileUpdatedAt.get().value_or(Date::distantPast()));
    auto profile = PortableSettingsProfile::capture(*userSettings_, sceneManager_->scenesForSync(), at);
    withSceneStamps(profile, sceneManager_->stamps());
    return profile;
}

void CloudSyncManager::synced()
{
    lastSyncTime = Scheduler::main().wallNow();
}

void CloudSyncManager::migrateLegacyCloudSettingsIfNeeded()
{
    CloudSettingsMigrator migrator(*store_, markerDefaults ? markerDefaults : UserDefaults::standard());
    if (migrator.isPending() && createBackup)
        createBackup(*userSettings_, QString::fromLatin1(kBackupBeforeMigration));
    migrator.migrateIfNeeded(captureLocal(Scheduler::main().wallNow()));
}

std::uint64_t CloudSyncManager::highestSeen() const
{
    if (!userSettings_)
        return 0;
    std::uint64_t highest = portableRevisions::highestHeld(*userSettings_);
    if (sceneManager_)
        for (const auto& [id, stamp] : sceneManager_->stamps())
            if (stamp.revision.counter < portableRevisions::kCounterCeiling)
                highest = std::max(highest, stamp.revision.counter);
    return highest;
}

std::uint64_t CloudSyncManager::highestOwn() const
{
    if (!userSettings_)
        return 0;
    const QString& own = userSettings_->portableProfileDeviceID;
    std::uint64_t highest = portableRevisions::highestHeldOf(*userSettings_, own);
    if (sceneManager_)
        for (const auto& [id, stamp] : sceneManager_->stamps())
            if (stamp.revision.counter < portableRevisions::kCounterCeiling && stamp.revision.deviceID == own)
                highest = std::max(highest, stamp.revision.counter);
    return highest;
}

QString CloudSyncManager::heldStampsPath() { return paths::dataHome() + QStringLiteral("/Orvo/held-stamps.json"); }

namespace {

std::optional<portableRevisions::StampHold> decodedHold(const Json& record, std::size_t mostFresh)
{
    const auto number = [&](const char* name) -> std::optional<std::uint64_t> {
        const auto it = record.is_object() ? record.find(name) : record.end();
        if (it == record.end() || !it->is_number_unsigned())
            return std::nullopt;
        return it->get<std::uint64_t>();
    };
    const auto from = number("from");
    const auto to = number("to");
    const auto back = number("back");
    if (!from || !to || !back || *from >= *to || *to >= portableRevisions::kCounterCeiling || *back >= *to)
        return std::nullopt;
    portableRevisions::StampHold hold;
    hold.limit = portableRevisions::kCounterCeiling;
    hold.ownFrom = *from;
    hold.ownTo = *to;
    hold.back = *back;
    // Written by every version that holds back in two parts; absent, the one part holds all.
    if (const auto earlierTo = number("earlierTo"), earlierBack = number("earlierBack"); earlierTo && earlierBack && *earlierBack < *earlierTo) {
        hold.earlierTo = *earlierTo;
        hold.earlierBack = *earlierBack;
    }
    // Written since stamps made past another device's are held no later than they were made.
    if (const auto stepTo = number("stepTo"), stepBack = number("stepBack"), stepAtMost = number("stepAtMost");
        stepTo && stepBack && stepAtMost && *stepBack < *stepTo && *stepTo <= *to && *stepAtMost > 0 && *stepAtMost < *to) {
        hold.stepTo = *stepTo;
        hold.stepBack = *stepBack;
        hold.stepAtMost = *stepAtMost;
    }
    // A stamp is never held to 0 (no stamp) nor past the range.
    if (const auto atMost = number("atMost"); atMost && *atMost > 0 && *atMost < *to)
        hold.atMost = *atMost;
    if (const auto it = record.find("fresh"); it != record.end()) {
        std::set<std::uint64_t> fresh;
        const bool valid = it->is_array() && it->size() <= mostFresh && std::all_of(it->begin(), it->end(), [&](const Json& stamp) {
            return stamp.is_number_unsigned() && stamp.get<std::uint64_t>() > *from && stamp.get<std::uint64_t>() <= *to
                && fresh.insert(stamp.get<std::uint64_t>()).second;
        });
        if (!valid)
            return std::nullopt;
        hold.fresh = std::make_shared<const std::set<std::uint64_t>>(std::move(fresh));
    }
    return hold;
}

} // namespace

void CloudSyncManager::loadHeldBefore()
{
    heldBefore_.clear();
    const PrivateFileRead read = readPrivateFile(heldStampsPath(), 1024 * 1024);
    if (!read.ok()) {
        if (read.status != PrivateFileRead::Status::missing)
            qCWarning(log::cloudSync, "the record of stamps held back was not read: %s", qUtf8Printable(read.error));
        return;
    }
    const auto record = tryParseJson(read.bytes);
    // A list of holds, the latest last; an earlier version wrote the one hold alone.
    std::vector<portableRevisions::StampHold> loaded;
    bool valid = record && record->is_object();
    if (const auto holds = valid ? record->find("holds") : Json::const_iterator(); valid && holds != record->end()) {
        valid = holds->is_array() && holds->size() <= kMostHolds;
        for (std::size_t i = 0; valid && i < holds->size(); ++i) {
            const auto hold = decodedHold((*holds)[i], kMostFreshStamps);
            valid = hold.has_value();
            if (valid)
                loaded.push_back(*hold);
        }
    } else if (valid) {
        const auto hold = decodedHold(*record, kMostFreshStamps);
        valid = hold.has_value();
        if (valid)
            loaded.push_back(*hold);
    }
    if (!valid) {
        qCWarning(log::cloudSync, "the record of stamps held back is damaged and holds nothing");
        return;
    }
    heldBefore_ = std::move(loaded);
}

void CloudSyncManager::saveHeldBefore()
{
    const QString path = heldStampsPath();
    // So many changes made in the range of a hold: it is forgotten rather than the record grow.
    std::erase_if(heldBefore_, [](const auto& hold) { return hold.fresh && hold.fresh->size() > kMostFreshStamps; });
    while (heldBefore_.size() > kMostHolds)
        heldBefore_.erase(heldBefore_.begin());
    if (heldBefore_.empty()) {
        // Left in place, the file would bring the forgotten holds back at the next start.
        heldBeforeUnsaved_ = !QFile::remove(path) && QFileInfo::exists(path);
        if (heldBeforeUnsaved_)
            qCWarning(log::cloudSync, "the record of stamps held back could not be removed (tried again at the next sync)");
        return;
    }
    Json holds = Json::array();
    for (const auto& hold : heldBefore_) {
        Json record{{"from", hold.ownFrom}, {"to", hold.ownTo}, {"back", hold.back}, {"earlierTo", hold.earlierTo}, {"earlierBack", hold.earlierBack}};
        if (hold.stepTo)
            record.update(Json{{"stepTo", hold.stepTo}, {"stepBack", hold.stepBack}, {"stepAtMost", hold.stepAtMost}});
        if (hold.atMost != UINT64_MAX)
            record["atMost"] = hold.atMost;
        if (hold.fresh)
            record["fresh"] = Json(std::vector<std::uint64_t>(hold.fresh->begin(), hold.fresh->end()));
        holds.push_back(std::move(record));
    }
    QString error;
    heldBeforeUnsaved_ = !writeFileAtomically(path, dumpJson(Json{{"holds", std::move(holds)}}), FilePrivacy::privateToUser, &error);
    if (heldBeforeUnsaved_)
        qCWarning(log::cloudSync, "the record of stamps held back was not written (tried again at the next sync): %s", qUtf8Printable(error));
}

void CloudSyncManager::keepHold(portableRevisions::StampHold hold, std::uint64_t wall)
{
    // The stamps a hold moves land no later than now: no record may cover them, or it would move
    // them a second time when it is made again (this hold's own range starts below now when a clock
    // set behind the others' recent stamps began it; an earlier hold's runs on past now).
    const auto from = [&](portableRevisions::StampHold& record) {
        if (record.ownFrom >= wall)
            return;
        record.ownFrom = wall;
        if (record.fresh) {
            std::set<std::uint64_t> fresh;
            std::copy_if(record.fresh->begin(), record.fresh->end(), std::inserter(fresh, fresh.end()), [&](std::uint64_t s) { return s > wall; });
            record.fresh = std::make_shared<const std::set<std::uint64_t>>(std::move(fresh));
        }
    };
    for (auto& earlier : heldBefore_)
        from(earlier);
    std::erase_if(heldBefore_, [](const auto& record) { return record.ownFrom >= record.ownTo; });
    from(hold);
    if (hold.ownFrom < hold.ownTo)
        heldBefore_.push_back(std::move(hold));
    saveHeldBefore();
}

QString CloudSyncManager::stampShiftPath() { return paths::dataHome() + QStringLiteral("/Orvo/stamp-shift.json"); }

std::optional<portableRevisions::StampShift> CloudSyncManager::readStampShift(bool report)
{
    const PrivateFileRead read = readPrivateFile(stampShiftPath(), 4096);
    if (!read.ok()) {
        if (report && read.status != PrivateFileRead::Status::missing)
            qCWarning(log::cloudSync, "the record of how far stamps run ahead of the clock was not read: %s", qUtf8Printable(read.error));
        return std::nullopt;
    }
    const auto parsed = tryParseJson(read.bytes);
    const Json record = parsed && parsed->is_object() ? *parsed : Json::object();
    const auto stamp = [&](const char* name) -> std::optional<std::uint64_t> {
        const auto it = record.find(name);
        if (it == record.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() >= portableRevisions::kCounterCeiling)
            return std::nullopt;
        return it->get<std::uint64_t>();
    };
    const auto seconds = [&](const char* name) -> std::optional<double> {
        const auto it = record.find(name);
        if (it == record.end() || !it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0)
            return std::nullopt;
        return it->get<double>();
    };
    const auto bootField = record.find("boot");
    const auto by = stamp("by"), from = stamp("from"), earlierTo = stamp("earlierTo"), earlierBy = stamp("earlierBy"),
               earlierLess = stamp("earlierLess");
    // Kept since the clock's setting back is told: a record from before holds none.
    const bool withBack = record.contains("backTo") || record.contains("backBy");
    const auto backTo = withBack ? stamp("backTo") : std::optional<std::uint64_t>(0);
    const auto backBy = withBack ? stamp("backBy") : std::optional<std::uint64_t>(0);
    // Kept since stamps made past another device's are held no later than they were made.
    const bool withStep = record.contains("stepTo") || record.contains("stepLess") || record.contains("stepAtMost");
    const auto stepTo = withStep ? stamp("stepTo") : std::optional<std::uint64_t>(0);
    const auto stepLess = withStep ? stamp("stepLess") : std::optional<std::uint64_t>(0);
    const auto stepAtMost = withStep ? stamp("stepAtMost") : std::optional<std::uint64_t>(0);
    const auto wallAt = seconds("wallAt"), bootAt = seconds("bootAt");
    if (!by || !from || !earlierTo || !earlierBy || !earlierLess || !backTo || !backBy || !stepTo || !stepLess || !stepAtMost || !wallAt
        || !bootAt || bootField == record.end() || !bootField->is_string() || bootField->get<std::string>().size() > 64
        || (*by && *by >= *from) || (*stepTo && *stepLess >= *by)) {
        if (report)
            qCWarning(log::cloudSync, "the record of how far stamps run ahead of the clock is damaged and is judged afresh");
        return std::nullopt;
    }
    portableRevisions::StampShift shift;
    shift.by = *by;
    shift.from = *from;
    shift.wallAt = *wallAt;
    shift.bootAt = *bootAt;
    shift.boot = QString::fromStdString(bootField->get<std::string>());
    shift.earlierTo = *earlierTo;
    shift.earlierBy = *earlierBy;
    shift.earlierLess = *earlierLess;
    shift.backTo = *backTo;
    shift.backBy = *backBy;
    shift.stepTo = *stepTo;
    shift.stepLess = *stepLess;
    shift.stepAtMost = *stepAtMost;
    return shift;
}

void CloudSyncManager::loadStampShift()
{
    savedShift_ = readStampShift(true);
    if (savedShift_)
        userSettings_->portableStampShift = *savedShift_;
}

void CloudSyncManager::saveStampShift()
{
    const auto& shift = userSettings_->portableStampShift;
    if (savedShift_ == shift || shift.wallAt <= 0)
        return;
    const Json record{{"by", shift.by}, {"from", shift.from}, {"wallAt", shift.wallAt}, {"bootAt", shift.bootAt},
                      {"boot", shift.boot.toStdString()}, {"earlierTo", shift.earlierTo}, {"earlierBy", shift.earlierBy},
                      {"earlierLess", shift.earlierLess}, {"backTo", shift.backTo}, {"backBy", shift.backBy},
                      {"stepTo", shift.stepTo}, {"stepLess", shift.stepLess}, {"stepAtMost", shift.stepAtMost}};
    QString error;
    if (writeFileAtomically(stampShiftPath(), dumpJson(record), FilePrivacy::privateToUser, &error))
        savedShift_ = shift;
    else
        qCWarning(log::cloudSync, "the record of how far stamps run ahead of the clock was not written (tried again at the next change): %s",
                  qUtf8Printable(error));
}

bool CloudSyncManager::holdAgainAsBefore()
{
    // Whatever the clock reads now (it may be set ahead again), a stamp of a hold's range is one
    // that came back unless it was made since; but a hold the clock passed long ago is forgotten.
    const std::uint64_t wall = portableRevisions::wallStamp();
    if (std::erase_if(heldBefore_, [&](const auto& hold) { return hold.ownTo + kHeldRecordKept <= wall; }))
        saveHeldBefore();
    bool moved = false;
    const auto shift = userSettings_->portableStampShift;
    // The earliest first: a later hold's stamps were made since an earlier one, which keeps them apart.
    for (const auto& hold : heldBefore_) {
        moved |= userSettings_->holdPortableRevisions(hold);
        moved |= sceneManager_->holdStamps(hold, userSettings_->portableProfileDeviceID);
    }
    userSettings_->portableStampShift = shift;
    if (moved)
        qCWarning(log::cloudSync, "revision stamps this device had already brought back to its clock came back (an older settings file); they were brought back again");
    return moved;
}

std::optional<PortableSettingsProfile> CloudSyncManager::holdToClock(std::optional<PortableSettingsProfile> remote)
{
    // Each other device's file vouches for the time of its newest stamp. One dated within a day of
    // this clock (and more than a day before this device's newest stamp) says it is right: stamps
    // held here more than a day past it were made while it ran ahead (or taken in from a device
    // whose clock does), and are brought back to it: this device's own by the distance its clock
    // stepped back, so each stands about when it was made and the others take this device's file in
    // again (its own file in the folder holds them until it is written); the others' to the lowest.
    // Failing that, files dated more than a day past this clock say it looks wrong: this device's
    // stamps stay, and its changes keep being ordered after theirs. With neither, nothing tells
    // which is right, and the stamps stay until a file does.
    const auto* folder = dynamic_cast<SyncFolderStore*>(store_->kvs().get());
    const auto vouched = folder ? folder->othersNewest(kSyncedProfileKey) : std::vector<std::uint64_t>{};
    const std::uint64_t wall = portableRevisions::wallStamp();
    const std::uint64_t lead = portableRevisions::kClockLead;
    const std::uint64_t limit = wall + lead;
    // Its own file's stamps moved back with nothing here to say how (its settings lost them) are
    // recorded as a hold, before the settings take them in: an older settings file put back later
    // would bring them back as they were.
    if (const auto moved = folder ? folder->ownMoved(kSyncedProfileKey) : std::nullopt;
        moved && std::none_of(heldBefore_.begin(), heldBefore_.end(), [&](const auto& hold) { return hold.ownTo == moved->to; })) {
        portableRevisions::StampHold hold;
        hold.limit = portableRevisions::kCounterCeiling;
        hold.ownFrom = moved->from;
        hold.ownTo = moved->to;
        hold.back = moved->back;
        keepHold(std::move(hold), wall);
    }
    // Stamps of this device's that the last hold moved may come back while it runs (another
    // program put an older settings file back): they are held again, and the folder read again
    // with them so held, as its own file was read with what had come back.
    if (holdAgainAsBefore() && remote)
        remote = store_->readProfile();
    if (heldBeforeUnsaved_)
        saveHeldBefore();
    // The distance the clock stepped back is taken as soon as it is seen, so that the stamps held
    // back stand when the clock was set right, not when a file first agreed with it.
    const std::uint64_t highest = highestSeen();
    userSettings_->portableStampShift = portableRevisions::currentShift(userSettings_->portableStampShift, highest, highestOwn());
    saveStampShift();
    bool agreeing = false;
    std::uint64_t ahead = 0;
    for (const std::uint64_t newest : vouched) {
        if (newest > limit)
            ahead = std::max(ahead, newest);
        // A file within a day of this device's own newest stamp agrees with them as well: an older
        // one, read by a clock set back just past the day, tells nothing of which is right.
        else if (newest + lead >= wall && (highest <= limit || newest + lead < highest))
            agreeing = true;
    }
    if (agreeing) {
        toldClock_ = false;
        if (highest > limit) {
            const auto hold = portableRevisions::stampHold(highest, wall, userSettings_->portableStampShift);
            // Recorded before any store holds a stamp moved: a device stopped between the two
            // writes would otherwise hold some stamps back and know no more how far the others go.
            auto kept = hold;
            kept.limit = portableRevisions::kCounterCeiling;
            kept.ownTo = highest;
            keepHold(std::move(kept), wall);
            userSettings_->portableStampShift = portableRevisions::heldShift(userSettings_->portableStampShift);
            saveStampShift();
            userSettings_->holdPortableRevisions(hold);
            sceneManager_->holdStamps(hold, userSettings_->portableProfileDeviceID);
            qCWarning(log::cloudSync, "revision stamps more than a day past this device's clock, which another device's agrees with, were brought back to it");
            heldUntilWritten_ = hold;
            // Read with the stamps as they were, the folder's merge let this device's win over
            // later edits made elsewhere: it is merged again with them held.
            if (remote)
                remote = store_->readProfile();
        }
    } else if (ahead) {
        const double days = double(ahead - wall) / (24.0 * 3600 * 1000);
        if (!std::exchange(toldClock_, true)) {
            qCCritical(log::cloudSync, "the other devices' settings are dated %.1f days after this device's clock; its clock looks wrong", days);
            if (reportClockLooksWrong)
                reportClockLooksWrong(days);
        }
    }
    // What the folder holds of this device's own is no newer than what it holds itself: held just
    // below it, so that an edit of its own made while the clock ran ahead still wins over an earlier
    // one in its file.
    if (remote && heldUntilWritten_)
        portableRevisions::holdRevisions(*remote, *heldUntilWritten_, userSettings_->portableProfileDeviceID);
    return remote;
}

void CloudSyncManager::performInitialPull()
{
    if (!userSettings_ || !sceneManager_)
        return;
    migrateLegacyCloudSettingsIfNeeded();
    if (!store_->synchronize()) {
        qCCritical(log::cloudSync, "initial cloud pull deferred because KVS synchronize failed");
        problem = Problem::folderUnavailable;
        return;
    }
    // What changed here while Orvo was not running (another program's edit of the settings or of
    // the scenes) is this device's newest change: recorded before anything from the folder is
    // merged in, or an older change of another device would win over it.
    if (portableRevisions::hasUnrecordedChange(*userSettings_))
        userSettings_->save();
    const auto read = store_->readProfile();
    const auto remote = holdToClock(read);
    const auto local = captureLocal();
    if (!remote) {
        if (store_->readProfileData()) {
            qCCritical(log::cloudSync, "initial cloud pull ignored an unsupported portable profile");
            problem = Problem::unsupportedRemote;
        } else {
            syncUpProfile();
        }
    } else {
        lastConflictKeys = local.conflictingFieldKeys(*remote);
        const bool tracked = local.revision != 0 || remote->revision != 0 || !local.fieldRevisions.empty() || !remote->fieldRevisions.empty();
        PortableSettingsProfile merged = tracked ? local.merged(*remote) : (remote->updatedAt >= local.updatedAt ? *remote : local);
        if (!(merged == local))
            applyRemoteProfile(merged);
        writeIfOwed(merged, *read);
        rememberKnown(merged);
        if (problem.get() == Problem::unsupportedRemote || problem.get() == Problem::folderUnavailable)
            problem = Problem::none;
    }
    synced();
}

void CloudSyncManager::syncUpProfile()
{
    if (!isSyncEnabled.get() || isSyncingDown_ || !userSettings_ || !sceneManager_)
        return;
    if (!store_->synchronize()) {
        qCCritical(log::cloudSync, "cloud upload deferred because KVS synchronize failed");
        problem = Problem::folderUnavailable;
        return;
    }
    // Every change is stamped where it is made (a save of the settings or of the scenes), so what
    // differs from the profile last agreed is never stamped again here: it may be a value taken in.
    const auto read = store_->readProfile();
    const auto remote = holdToClock(read);
    auto local = captureLocal();
    userSettings_->seedPortableProfileSnapshotIfNeeded(local);
    if (!remote && store_->readProfileData()) {
        qCCritical(log::cloudSync, "portable profile upload deferred because the remote payload is unsupported");
        problem = Problem::unsupportedRemote;
        return;
    }
    lastConflictKeys = remote ? local.conflictingFieldKeys(*remote) : std::set<QString>{};
    if (!lastConflictKeys.empty()) {
        std::vector<QString> keys(lastConflictKeys.begin(), lastConflictKeys.end());
        keys = sortedList(std::move(keys));
        QStringList joined(keys.begin(), keys.end());
        qCCritical(log::cloudSync, "portable profile conflicts resolved deterministically: %s", qUtf8Printable(joined.join(QStringLiteral(", "))));
    }
    auto candidate = remote ? local.merged(*remote) : local;
    if (hasSameContentIgnoringOrder(candidate, local)) {
        adoptAgreed(candidate);
    } else {
        applyRemoteProfile(candidate);
        candidate = captureLocal();
    }
    // Compared with the folder as read: stamps held to the clock here are still to be written there.
    if (read && hasSameContentIgnoringOrder(candidate, *read) && candidate.updatedAt == read->updatedAt && sameBookkeeping(candidate, *read)
        && !ownFileHeldBack()) {
        settleConflictCopies(candidate);
        synced();
        rememberKnown(candidate);
        problem = Problem::none;
        return;
    }
    if (writeOrRetry(candidate)) {
        settleConflictCopies(candidate);
        rememberKnown(candidate);
        synced();
        problem = Problem::none;
    } else {
        qCCritical(log::cloudSync, "cloud upload failed while writing the portable profile");
        const auto* folder = dynamic_cast<SyncFolderStore*>(store_->kvs().get());
        problem = folder && !folder->lastWriteMayRecover() ? Problem::tooLarge : Problem::writeFailed;
    }
}

void CloudSyncManager::syncUpScenes()
{
    // The scene manager stamped the change as it saved it.
    syncUpProfile();
}

void CloudSyncManager::applyRemoteProfile(const PortableSettingsProfile& profile)
{
    if (!profile.isSupported() || !userSettings_ || !sceneManager_)
        return;
    const auto local = captureLocal();
    const bool sameContent = hasSameContentIgnoringOrder(local, profile);
    if (sameContent && sameBookkeeping(local, profile))
        return;
    isSyncingDown_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{isSyncingDown_};
    if (sameContent) {
        adoptAgreed(profile);
        return;
    }
    if (createBackup)
        createBackup(*userSettings_, QString::fromLatin1(kBackupBeforeSyncDown));
    qCInfo(log::cloudSync, "applying the portable profile from the sync store (revision %llu).", static_cast<unsigned long long>(profile.revision));
    userSettings_->applyPortableProfile(profile);
    sceneManager_->adoptScenes(profile.scenes, profile.itemRevisions);
    recordHeldOrder(profile, profile.contentSnapshotData());
}

void CloudSyncManager::didChangeExternally(const std::optional<QStringList>& changedKeys)
{
    if (!isSyncEnabled.get())
        return;
    if (changedKeys && !changedKeys->contains(kSyncedProfileKey))
        return;
    const auto read = store_->readProfile();
    if (!read) {
        qCCritical(log::cloudSync, "external portable profile change ignored because payload is missing or unsupported.");
        if (store_->readProfileData())
            problem = Problem::unsupportedRemote;
        return;
    }
    if (!userSettings_ || !sceneManager_)
        return;
    const auto remote = holdToClock(read);
    const auto local = captureLocal();
    lastConflictKeys = local.conflictingFieldKeys(*remote);
    const auto merged = local.merged(*remote);
    applyRemoteProfile(merged);
    writeIfOwed(merged, *read);
    rememberKnown(merged);
    synced();
    if (problem.get() == Problem::unsupportedRemote)
        problem = Problem::none;
}

} // namespace orvo
