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

bool CloudSyncManager::othersAgree(const std::vector<std::uint64_t>& othersNewest, std::uint64_t clock)
{
    // One dated within the day before the clock says it is right (an older one tells nothing: that
    // device may simply not have changed anything since); one dated more than a day past it, that
    // it may be behind.
    const std::uint64_t lead = portableRevisions::kClockLead;
    return std::any_of(othersNewest.begin(), othersNewest.end(), [&](std::uint64_t n) { return n + lead >= clock; })
        && std::all_of(othersNewest.begin(), othersNewest.end(), [&](std::uint64_t n) { return n <= clock + lead; });
}

std::uint64_t CloudSyncManager::takenUpTo(const StampContext& context, const std::vector<std::uint64_t>& othersNewest)
{
    // Counted from the newest stamp held as well, a device whose clock was set back keeps taking in
    // the others' files; but not once they agree with its clock, which would otherwise keep a stamp
    // it made while the clock ran ahead for as long as it holds it.
    return othersAgree(othersNewest, context.clock) ? portableRevisions::counterLimit(context.clock)
                                                    : portableRevisions::counterLimit(context.clock, context.highestSeen);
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
    const auto own = [&](const QString& file) { return !ownFilePrefix.isEmpty() && file.startsWith(ownFilePrefix); };
    // Most files are the same as at the last read: each is decoded once while it stays so.
    static thread_local std::map<QByteArray, std::optional<PortableSettingsProfile>> decodedFiles;
    if (decodedFiles.size() > 256)
        decodedFiles.clear();
    std::vector<const std::optional<PortableSettingsProfile>*> profiles;
    for (const auto& [file, bytes] : values) {
        auto found = decodedFiles.find(bytes);
        if (found == decodedFiles.end())
            found = decodedFiles.emplace(bytes, PortableSettingsProfile::decoded(bytes)).first;
        profiles.push_back(&found->second);
        // Every other device's file tells the time of its newest stamp, whether or not it is taken.
        if (found->second && found->second->isSupported() && !own(file))
            out.othersNewest.push_back(portableRevisions::highestCounter(*found->second));
    }
    const std::uint64_t limit = takenUpTo(context, out.othersNewest);
    std::optional<PortableSettingsProfile> merged;
    std::optional<QByteArray> single;
    std::optional<QByteArray> unreadable;
    int readable = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& [file, bytes] = values[i];
        const auto& profile = *profiles[i];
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
        // This device's own file holding stamps past the bound (made while its clock ran ahead where
        // it could not see it, its settings since put back or lost): what it holds counts as its
        // edit made now, as its settings' own stamps do, and the file is written again.
        if (own(file) && highest > limit && highest < portableRevisions::kCounterCeiling) {
            auto held = *profile;
            const auto counters = portableRevisions::countersOf(held);
            const auto below = counters.upper_bound(limit);
            const std::uint64_t from = std::max(context.clock, below == counters.begin() ? 1 : *std::prev(below) + 1);
            portableRevisions::restampRevisions(held, portableRevisions::restampPast(counters, limit, from, context.deviceID));
            out.ownRefused = true;
            merged = merged ? merged->merged(held) : held;
            out.newest = std::max(out.newest, portableRevisions::highestCounter(held));
            readable += 2; // encoded anew, never handed on as read
            continue;
        }
        if (highest > limit) {
            const double days = (double(highest) - double(context.clock)) / (24.0 * 3600 * 1000);
            out.refused.emplace(file, highest >= portableRevisions::kCounterCeiling
                                          ? QStringLiteral("its revision stamps are past every possible time (a planted file)")
                                          : QStringLiteral("its revision stamps are %1 days ahead of this device's clock (a clock set "
                                                           "wrong, or a planted file)")
                                                .arg(days, 0, 'f', 1));
            // What this device holds of its own is as new as its file or newer: the file is written again.
            if (own(file))
                out.ownRefused = true;
            continue;
        }
        ++readable;
        single = bytes;
        merged = merged ? merged->merged(*profile) : *profile;
        out.newest = std::max(out.newest, highest);
    }
    // Unreadable bytes are handed on only when nothing readable is left, so that they are seen as
    // such; a refused profile counts as absent.
    if (!merged)
        out.value = unreadable;
    else if (readable == 1)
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
    // nor one that took a stamp past what may be taken now (the clock set back, or the other
    // devices' files now agree with it).
    struct Last {
        std::vector<SyncFolderStore::Source> values;
        SyncFolderStore::Combined result;
    };
    auto last = std::make_shared<std::optional<Last>>();
    const QString ownPrefix = SyncFolderStore::deviceFileName(device).chopped(5);
    return std::make_shared<SyncFolderStore>(folder, device, [last, ownPrefix, stamping](const QString& key, const std::vector<SyncFolderStore::Source>& values) {
        const StampContext context = stamping ? stamping() : StampContext{0, QString(), portableRevisions::wallStamp()};
        if (key != kSyncedProfileKey)
            return combineProfilesFor(key, values, context, ownPrefix);
        if (*last && (*last)->values.size() == values.size() && (*last)->result.newest <= takenUpTo(context, (*last)->result.othersNewest)
            && std::equal(values.begin(), values.end(), (*last)->values.begin(),
                          [](const auto& a, const auto& b) { return a.file == b.file && a.bytes == b.bytes; }))
            return (*last)->result;
        auto result = combineProfilesFor(key, values, context, ownPrefix);
        if (result.refused.empty())
            *last = Last{values, result};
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

bool CloudSyncManager::ownFileOwed() const
{
    const auto* folder = dynamic_cast<SyncFolderStore*>(store_->kvs().get());
    return folder && folder->ownRefused(kSyncedProfileKey);
}

void CloudSyncManager::writeIfOwed(const PortableSettingsProfile& merged, const PortableSettingsProfile& remote)
{
    if (!(merged == remote) || ownFileOwed())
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
    if (store_->writeProfile(profile, ownFileOwed())) {
        uploadRetry_.cancel();
        uploadRetry_.succeeded();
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
        if (!userSettings_)
            return StampContext{0, QString(), portableRevisions::wallStamp()};
        return StampContext{highestSeen(), userSettings_->portableProfileDeviceID, stampClock()};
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
    if (userSettings_ && sceneManager_) {
        migrateSceneStamps();
        userSettings_->dropSceneRevisions();
        // Scene edits are stamped by the same clock as the settings': above every stamp either
        // holds, so a change made here after another wins over it.
        for (const auto& [id, stamp] : sceneManager_->stamps())
            if (stamp.revision.counter > userSettings_->portableProfileRevision && stamp.revision.counter < portableRevisions::kCounterCeiling)
                userSettings_->portableProfileRevision = stamp.revision.counter;
        // Before anything is stamped here: a setting of the clock while Orvo was stopped is judged
        // against where the stamp clock stood.
        userSettings_->portableStampClock.load(std::max(highestSeen(), othersInFolder()));
        stampClock();
        userSettings_->portableStampIssuing = [this](std::uint64_t) {
            if (userSettings_)
                userSettings_->portableStampClock.save();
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
    // A setting of the clock is judged when it is made, not at the next change; with sync on, the
    // other devices' files are read again with it (one set wrong is told at once).
    clockSet_ = Scheduler::main().onWallClockSet([this] {
        if (!userSettings_)
            return;
        stampClock();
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

std::uint64_t CloudSyncManager::highestOthers() const
{
    if (!userSettings_)
        return 0;
    const QString& own = userSettings_->portableProfileDeviceID;
    std::uint64_t highest = portableRevisions::highestHeldOf(*userSettings_, own, true);
    if (sceneManager_)
        for (const auto& [id, stamp] : sceneManager_->stamps())
            if (stamp.revision.counter < portableRevisions::kCounterCeiling && !stamp.revision.deviceID.isEmpty() && stamp.revision.deviceID != own)
                highest = std::max(highest, stamp.revision.counter);
    return highest;
}

std::uint64_t CloudSyncManager::othersNewestTold(const std::vector<std::uint64_t>& othersNewest, std::int64_t clock)
{
    // Where another device's newest stamp lies within a day of the clock, one more than a day past
    // it is that device's clock running ahead, not this one behind.
    const std::int64_t lead = std::int64_t(portableRevisions::kClockLead);
    const auto near = [&](std::uint64_t n) { return std::int64_t(n) - clock <= lead; };
    const bool agreed = std::any_of(othersNewest.begin(), othersNewest.end(), [&](std::uint64_t n) { return near(n) && std::int64_t(n) + lead >= clock; });
    std::uint64_t newest = 0;
    for (const std::uint64_t n : othersNewest)
        if (!agreed || near(n))
            newest = std::max(newest, n);
    return newest;
}

std::uint64_t CloudSyncManager::othersInFolder() const
{
    const auto* folder = dynamic_cast<SyncFolderStore*>(store_->kvs().get());
    if (!folder || !userSettings_)
        return 0;
    const std::int64_t clock = userSettings_->portableStampClock.runOn();
    // As the last read of the folder found it; before the first, from the files themselves.
    if (const auto read = folder->othersNewest(kSyncedProfileKey); !read.empty())
        return othersNewestTold(read, clock);
    std::vector<std::uint64_t> newest;
    for (const auto& [file, bytes] : folder->sources(kSyncedProfileKey)) {
        if (file.startsWith(folder->ownFilePrefix()))
            continue;
        if (const auto profile = PortableSettingsProfile::decoded(bytes); profile && profile->isSupported())
            newest.push_back(portableRevisions::highestCounter(*profile));
    }
    return othersNewestTold(newest, clock);
}

std::uint64_t CloudSyncManager::stampClock()
{
    auto& clock = userSettings_->portableStampClock;
    clock.tellOthers(othersInFolder());
    const std::uint64_t others = highestOthers();
    const std::uint64_t reading = clock.now(others, std::max(others, highestSeen()));
    clock.save();
    return reading;
}

std::optional<PortableSettingsProfile> CloudSyncManager::settleToClock(std::optional<PortableSettingsProfile> remote)
{
    // Each other device's file tells the time of its newest stamp. Files dated more than a day past
    // the system clock say it looks wrong. Files that all lie within a day of the stamp clock agree
    // with it: a stamp held more than a day past it was made while it ran ahead where Orvo could not
    // see it (the clock set before the machine started), or came back with an older file, and it
    // counts as this device's change made now, in its order; held, it would keep this device's file
    // refused and outrank what the others change meanwhile.
    const auto* folder = dynamic_cast<SyncFolderStore*>(store_->kvs().get());
    const auto others = folder ? folder->othersNewest(kSyncedProfileKey) : std::vector<std::uint64_t>{};
    const std::uint64_t clock = stampClock();
    const std::uint64_t wall = portableRevisions::wallStamp();
    const std::uint64_t ahead = othersNewestTold(others, std::int64_t(clock));
    if (ahead > portableRevisions::counterLimit(wall)) {
        const double days = double(ahead - wall) / (24.0 * 3600 * 1000);
        if (!std::exchange(toldClock_, true)) {
            qCCritical(log::cloudSync, "the other devices' settings are dated %.1f days after this device's clock; its clock looks wrong", days);
            if (reportClockLooksWrong)
                reportClockLooksWrong(days);
        }
    } else {
        toldClock_ = false;
    }
    if (!othersAgree(others, clock))
        return remote;
    const std::uint64_t limit = portableRevisions::counterLimit(clock);
    std::set<std::uint64_t> counters;
    const auto take = [&](std::uint64_t counter) {
        if (counter < portableRevisions::kCounterCeiling)
            counters.insert(counter);
    };
    take(userSettings_->portableProfileRevision);
    for (const auto& [key, revision] : userSettings_->portableProfileFieldRevisions)
        take(revision.counter);
    for (const auto& [key, revision] : userSettings_->portableProfileItemRevisions)
        take(revision.counter);
    for (const auto& [id, stamp] : sceneManager_->stamps())
        take(stamp.revision.counter);
    if (counters.empty() || *counters.rbegin() <= limit)
        return remote;
    const auto below = counters.upper_bound(limit);
    const std::uint64_t from = std::max(clock, below == counters.begin() ? 1 : *std::prev(below) + 1);
    const auto restamp = portableRevisions::restampPast(counters, limit, from, userSettings_->portableProfileDeviceID);
    userSettings_->restampPortableRevisions(restamp);
    sceneManager_->restampStamps(restamp);
    qCWarning(log::cloudSync, "%lld revision stamps more than a day past this device's clock, which the other devices' files agree with, "
              "now count as changes made here now", static_cast<long long>(restamp.to.size()));
    // Read with the stamps as they were, the folder's merge would have let them win over later edits
    // made elsewhere: it is merged again.
    return remote ? store_->readProfile() : remote;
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
    const auto remote = settleToClock(read);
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
    const auto remote = settleToClock(read);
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
        && !ownFileOwed()) {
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
    const auto remote = settleToClock(read);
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
