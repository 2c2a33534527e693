#include "portability/CloudSyncManager.h"

#include "platform/Logging.h"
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
#include <QUuid>

#include <algorithm>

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

// Each scene's identifier with a digest of its content.
Json sceneDigests(const std::vector<SceneConfig>& scenes)
{
    Json digests = Json::object();
    for (const auto& scene : scenes) {
        const std::string key = uuidString(scene.id).toStdString();
        if (digests.contains(key))
            continue;
        try {
            const QByteArray hash = QCryptographicHash::hash(dumpJsonSortedKeys(encodeJson(scene)), QCryptographicHash::Sha256);
            digests[key] = hash.toHex().left(32).toStdString();
        } catch (const EncodingError&) {
            digests[key] = "";
        }
    }
    return digests;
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

std::optional<QByteArray> CloudSyncManager::combineProfiles(const QString& key, const std::vector<QByteArray>& values,
                                                            std::uint64_t knownCounter)
{
    if (key != kSyncedProfileKey || values.empty())
        return values.empty() ? std::nullopt : std::optional<QByteArray>(values.front());
    static thread_local std::set<QByteArray> reported;
    const auto reportOnce = [](const QByteArray& bytes, auto&& say) {
        if (reported.insert(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)).second)
            say();
    };
    const std::uint64_t limit = portableRevisions::counterLimit(knownCounter);
    std::optional<PortableSettingsProfile> merged;
    std::optional<QByteArray> single;
    std::optional<QByteArray> unreadable;
    int readable = 0;
    std::optional<QByteArray> result;
    bool handedOn = false;
    // Most files are the same as at the last read: each is decoded once while it stays so.
    static thread_local std::map<QByteArray, std::optional<PortableSettingsProfile>> decodedFiles;
    if (decodedFiles.size() > 4 * std::size_t(SyncFolderStore::kMaxDeviceFiles))
        decodedFiles.clear();
    for (const auto& bytes : values) {
        auto found = decodedFiles.find(bytes);
        if (found == decodedFiles.end())
            found = decodedFiles.emplace(bytes, PortableSettingsProfile::decoded(bytes)).first;
        auto profile = found->second;
        if (!profile) {
            reportOnce(bytes, [&] {
                qCWarning(log::cloudSync, "a device's settings profile in the sync folder is not readable and is left out (%lld bytes)",
                          static_cast<long long>(bytes.size()));
            });
            if (!unreadable)
                unreadable = bytes;
            continue;
        }
        if (!profile->isSupported()) {
            result = bytes;
            handedOn = true;
            break;
        }
        if (const auto highest = portableRevisions::highestCounter(*profile); highest > limit) {
            reportOnce(bytes, [&] {
                qCWarning(log::cloudSync,
                          "a device's settings profile in the sync folder is left out: its revision counter %llu runs far past this "
                          "device's %llu",
                          static_cast<unsigned long long>(highest), static_cast<unsigned long long>(knownCounter));
            });
            continue;
        }
        ++readable;
        single = bytes;
        merged = merged ? merged->merged(*profile) : std::move(*profile);
    }
    if (!handedOn) {
        // Unreadable bytes are handed on only when nothing readable is left, so that they are seen
        // as such; a refused profile counts as absent.
        if (!merged)
            result = unreadable;
        else if (readable == 1)
            result = *single;
        else {
            try {
                result = merged->encoded();
            } catch (const EncodingError&) {
                result = *single;
            }
        }
    }
    return result;
}

std::shared_ptr<CloudKeyValueStoring> CloudSyncManager::makeFolderStore(const QString& folder, UserDefaults& deviceDefaults,
                                                                       std::function<std::uint64_t()> knownCounter)
{
    // The file name of this device in the folder; kept beside the folder choice, never synced.
    const QString deviceKey = QString::fromLatin1(kSyncDeviceKey);
    QString device = deviceDefaults.string(deviceKey).value_or(QString());
    if (!parseCanonicalUuid(device)) {
        device = uuidString(QUuid::createUuid());
        deviceDefaults.setString(deviceKey, device);
    }
    // Each store keeps its own last answer: the folder is combined again at every read of it.
    struct Last {
        std::vector<QByteArray> values;
        std::uint64_t knownCounter = 0;
        std::optional<QByteArray> result;
    };
    auto last = std::make_shared<std::optional<Last>>();
    return std::make_shared<SyncFolderStore>(folder, device, [knownCounter = std::move(knownCounter), last](const QString& key, const std::vector<QByteArray>& values) {
        const std::uint64_t known = knownCounter ? knownCounter() : 0;
        if (*last && (*last)->knownCounter == known && (*last)->values == values && key == kSyncedProfileKey)
            return (*last)->result;
        auto result = combineProfiles(key, values, known);
        if (key == kSyncedProfileKey)
            *last = Last{values, known, result};
        return result;
    });
}

std::uint64_t CloudSyncManager::knownCounter() const
{
    return userSettings_ ? userSettings_->portableProfileRevision : 0;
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
    const auto defaults = deviceDefaults();
    if (!defaults)
        return;
    QByteArray digests = dumpJsonSortedKeys(sceneDigests(profile.scenes));
    if (knownScenesStored_ == digests)
        return;
    const QString key = QString::fromLatin1(kKnownScenesKey);
    if (defaults->data(key) != digests)
        defaults->setData(key, digests);
    knownScenesStored_ = std::move(digests);
}

std::set<QString> CloudSyncManager::scenesChangedSinceAgreed(const PortableSettingsProfile& local,
                                                             const std::optional<PortableSettingsProfile>& folder) const
{
    const auto defaults = deviceDefaults();
    const auto stored = defaults ? defaults->data(QString::fromLatin1(kKnownScenesKey)) : std::nullopt;
    const auto known = stored ? tryParseJson(*stored) : std::nullopt;
    if (!known || !known->is_object())
        return {};
    const Json current = sceneDigests(local.scenes);
    // A scene that already equals the folder's is no edit made here, even when the note of what was
    // agreed lags behind (the process ended between writing the scenes it took in and that note).
    const Json there = folder ? sceneDigests(folder->scenes) : Json::object();
    const auto agreesWithFolder = [&](const std::string& id) {
        if (!folder)
            return false;
        const auto held = current.find(id);
        const auto inFolder = there.find(id);
        if (held == current.end() || inFolder == there.end())
            return held == current.end() && inFolder == there.end();
        return *held == *inFolder;
    };
    std::set<QString> keys;
    const auto sceneKey = [](const std::string& id) { return QStringLiteral("scenes.") + QString::fromStdString(id); };
    for (auto it = current.begin(); it != current.end(); ++it)
        if (auto was = known->find(it.key()); (was == known->end() || *was != it.value()) && !agreesWithFolder(it.key()))
            keys.insert(sceneKey(it.key()));
    for (auto it = known->begin(); it != known->end(); ++it)
        if (!current.contains(it.key()) && parseCanonicalUuid(QString::fromStdString(it.key())) && !agreesWithFolder(it.key()))
            keys.insert(sceneKey(it.key()));
    return keys;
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
    recordHeldOrder(profile, stored);
}

bool CloudSyncManager::writeOrRetry(const PortableSettingsProfile& profile)
{
    if (store_->writeProfile(profile)) {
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
    // The folder is back: what changed on either side meanwhile is merged now. Posted, so the
    // store is not re-entered from inside its own look at the folder.
    if (!wasAvailable && folder->isAvailable() && isSyncEnabled.get())
        Scheduler::main().post([this, kvs = std::weak_ptr<CloudKeyValueStoring>(store_->kvs())] {
            if (auto current = kvs.lock(); current && current == store_->kvs() && isSyncEnabled.get())
                performInitialPull();
        });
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
    useStore(makeFolderStore(folder, *folderDefaults_, [this] { return knownCounter(); }));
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
    isSyncEnabled = userSettings_ && userSettings_->enableCloudSync.get();
    if (isSyncEnabled.get())
        performInitialPull();
}

void CloudSyncManager::stop()
{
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
    return PortableSettingsProfile::capture(*userSettings_, sceneManager_->scenes.get(), at);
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
    const auto remote = store_->readProfile();
    userSettings_->recordPortableProfileRevisions(scenesChangedSinceAgreed(captureLocal(), remote), std::nullopt, std::nullopt,
                                                  &sceneManager_->scenes.get());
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
        if (!(merged == *remote))
            writeOrRetry(merged);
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
    auto local = captureLocal();
    userSettings_->seedPortableProfileSnapshotIfNeeded(local);
    if (lastKnownProfile_) {
        const auto changed = local.changedFieldKeys(*lastKnownProfile_, true);
        if (!changed.empty()) {
            userSettings_->recordPortableProfileRevisions(changed, lastKnownProfile_, local);
            local = captureLocal();
        }
    }
    const auto remote = store_->readProfile();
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
    if (remote && hasSameContentIgnoringOrder(candidate, *remote) && candidate.updatedAt == remote->updatedAt && sameBookkeeping(candidate, *remote)) {
        synced();
        rememberKnown(candidate);
        problem = Problem::none;
        return;
    }
    if (writeOrRetry(candidate)) {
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
    if (!isSyncEnabled.get() || isSyncingDown_ || !userSettings_ || !sceneManager_)
        return;
    const auto local = captureLocal(Scheduler::main().wallNow());
    std::set<QString> keys;
    if (lastKnownProfile_)
        for (const auto& key : local.changedFieldKeys(*lastKnownProfile_, true))
            if (key.startsWith(QStringLiteral("scenes.")))
                keys.insert(key);
    userSettings_->recordPortableProfileRevisions(keys, std::nullopt, std::nullopt, &sceneManager_->scenes.get());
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
    sceneManager_->replaceScenes(profile.scenes);
    recordHeldOrder(profile, profile.contentSnapshotData());
}

void CloudSyncManager::didChangeExternally(const std::optional<QStringList>& changedKeys)
{
    if (!isSyncEnabled.get())
        return;
    if (changedKeys && !changedKeys->contains(kSyncedProfileKey))
        return;
    const auto remote = store_->readProfile();
    if (!remote) {
        qCCritical(log::cloudSync, "external portable profile change ignored because payload is missing or unsupported.");
        if (store_->readProfileData())
            problem = Problem::unsupportedRemote;
        return;
    }
    if (!userSettings_ || !sceneManager_)
        return;
    const auto local = captureLocal();
    lastConflictKeys = local.conflictingFieldKeys(*remote);
    const auto merged = local.merged(*remote);
    applyRemoteProfile(merged);
    if (!(merged == *remote))
        writeOrRetry(merged);
    rememberKnown(merged);
    synced();
    if (problem.get() == Problem::unsupportedRemote)
        problem = Problem::none;
}

} // namespace orvo
