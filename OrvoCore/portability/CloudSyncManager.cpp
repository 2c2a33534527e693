#include "portability/CloudSyncManager.h"

#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "portability/CloudSettingsMigrator.h"
#include "portability/SettingsBackupManager.h"
#include "portability/SyncFolderStore.h"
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

QByteArray CloudSyncManager::combineProfiles(const QString& key, const std::vector<QByteArray>& values)
{
    if (key != kSyncedProfileKey || values.empty())
        return values.empty() ? QByteArray() : values.front();
    // The same files are combined again at every read; the last answer is kept.
    static thread_local std::pair<std::vector<QByteArray>, QByteArray> last;
    if (last.first == values)
        return last.second;
    static thread_local std::set<QByteArray> reported;
    std::optional<PortableSettingsProfile> merged;
    std::optional<QByteArray> single;
    int readable = 0;
    QByteArray result;
    bool handedOn = false;
    for (const auto& bytes : values) {
        auto profile = PortableSettingsProfile::decoded(bytes);
        if (!profile) {
            const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
            if (reported.insert(digest).second)
                qCWarning(log::cloudSync, "a device's settings profile in the sync folder is not readable and is left out (%lld bytes)",
                          static_cast<long long>(bytes.size()));
            continue;
        }
        if (!profile->isSupported()) {
            result = bytes;
            handedOn = true;
            break;
        }
        ++readable;
        single = bytes;
        merged = merged ? merged->merged(*profile) : std::move(*profile);
    }
    if (!handedOn) {
        if (!merged)
            result = values.front();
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
    last = {values, result};
    return result;
}

std::shared_ptr<CloudKeyValueStoring> CloudSyncManager::makeFolderStore(const QString& folder, UserDefaults& deviceDefaults)
{
    // The file name of this device in the folder; kept beside the folder choice, never synced.
    const QString deviceKey = QString::fromLatin1(kSyncDeviceKey);
    QString device = deviceDefaults.string(deviceKey).value_or(QString());
    if (!parseCanonicalUuid(device)) {
        device = uuidString(QUuid::createUuid());
        deviceDefaults.setString(deviceKey, device);
    }
    return std::make_shared<SyncFolderStore>(folder, device, &CloudSyncManager::combineProfiles);
}

void CloudSyncManager::useStore(std::shared_ptr<CloudKeyValueStoring> kvs)
{
    storeSubscriptions_.clear();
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
        problem = Problem::writeFailed;
    else if (problem.get() == Problem::folderUnavailable || problem.get() == Problem::writeFailed)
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
    if (!folderDefaults_)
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
    useStore(makeFolderStore(folder, *folderDefaults_));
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
    const auto local = captureLocal();
    const auto remote = store_->readProfile();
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
            store_->writeProfile(merged);
        lastKnownProfile_ = merged;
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
        userSettings_->adoptPortableProfileMetadata(candidate);
    } else {
        applyRemoteProfile(candidate);
        candidate = captureLocal();
    }
    if (remote && hasSameContentIgnoringOrder(candidate, *remote) && candidate.updatedAt == remote->updatedAt && sameBookkeeping(candidate, *remote)) {
        synced();
        lastKnownProfile_ = candidate;
        problem = Problem::none;
        return;
    }
    if (store_->writeProfile(candidate)) {
        lastKnownProfile_ = candidate;
        synced();
        problem = Problem::none;
    } else {
        qCCritical(log::cloudSync, "cloud upload failed while writing the portable profile");
        problem = Problem::writeFailed;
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
    userSettings_->recordPortableProfileRevisions(keys, std::nullopt, std::nullopt);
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
        userSettings_->adoptPortableProfileMetadata(profile);
        return;
    }
    if (createBackup)
        createBackup(*userSettings_, QString::fromLatin1(kBackupBeforeSyncDown));
    qCInfo(log::cloudSync, "applying the portable profile from the sync store (revision %llu).", static_cast<unsigned long long>(profile.revision));
    userSettings_->applyPortableProfile(profile);
    sceneManager_->scenes = profile.scenes;
    sceneManager_->save();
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
        store_->writeProfile(merged);
    lastKnownProfile_ = merged;
    synced();
    if (problem.get() == Problem::unsupportedRemote)
        problem = Problem::none;
}

} // namespace orvo
