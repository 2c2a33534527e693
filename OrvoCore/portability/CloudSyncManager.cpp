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
#include <QDateTime>
#include <QTimeZone>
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

bool CloudSyncManager::plainlyBehind(const std::vector<std::uint64_t>& othersNewest, std::uint64_t from)
{
    // A file whose newest stamp tells no time (a device that never changed anything, an earlier
    // version's counters) says nothing either way.
    constexpr std::uint64_t timeless = std::uint64_t(365) * 24 * 3600 * 1000;
    const auto told = std::count_if(othersNewest.begin(), othersNewest.end(), [&](std::uint64_t n) { return n >= timeless; });
    return told >= 2 && std::all_of(othersNewest.begin(), othersNewest.end(), [&](std::uint64_t n) { return n < timeless || n > from; });
}

std::uint64_t CloudSyncManager::takenUpTo(const StampContext& context, const std::vector<std::uint64_t>& othersNewest)
{
    // Counted from the newest stamp held as well: a device whose clock was set back keeps taking in
    // what it had reached. A device whose clock runs ahead holds nothing of the others' past their
    // clocks, as they wait for its stamps; so no stamp of the future spreads. One device's file
    // ahead cannot tell which of the two clocks is wrong, and waits; all of them ahead tell that
    // this one is behind (one a day past the rest is not theirs to tell).
    std::uint64_t from = context.highestHeld < portableRevisions::kCounterCeiling ? std::max(context.clock, context.highestHeld) : context.clock;
    from = std::min(from + portableRevisions::kClockTolerance, portableRevisions::kCounterCeiling - 1);
    if (plainlyBehind(othersNewest, context.clock + portableRevisions::kClockTolerance)) {
        std::uint64_t least = portableRevisions::kCounterCeiling - 1;
        for (const std::uint64_t n : othersNewest)
            if (n > context.clock)
                least = std::min(least, n);
        from = std::max(from, std::min(least + portableRevisions::kClockLead, portableRevisions::kCounterCeiling - 1));
    }
    return from;
}

CloudSyncManager::StampContext CloudSyncManager::stampContext() const
{
    StampContext context{userSettings_ ? userSettings_->portableProfileDeviceID : QString(), portableRevisions::wallStamp(), highestHeld()};
    if (userSettings_)
        context.heldFor = [this](const QString& key) { return heldFor(key); };
    return context;
}

std::optional<std::uint64_t> CloudSyncManager::heldFor(const QString& key) const
{
    if (!userSettings_)
        return std::nullopt;
    if (key == QLatin1String("revision"))
        return userSettings_->portableProfileRevision;
    static const QString field = QStringLiteral("field:");
    static const QString item = QStringLiteral("item:");
    static const QString sceneField = QStringLiteral("field:scenes.");
    static const QString sceneItem = QStringLiteral("item:scenes:");
    const auto scene = key.startsWith(sceneField) ? key.mid(sceneField.size()) : key.startsWith(sceneItem) ? key.mid(sceneItem.size()) : QString();
    if (!scene.isEmpty()) {
        if (!sceneManager_)
            return std::nullopt;
        const auto& stamps = sceneManager_->stamps();
        const auto it = stamps.find(scene);
        // A scene stamped by nobody (made up here, its revision lost) holds no stamp.
        return it == stamps.end() || it->second.revision.counter == 0 ? std::nullopt : std::optional(it->second.revision.counter);
    }
    if (key.startsWith(field)) {
        const auto it = userSettings_->portableProfileFieldRevisions.find(key.mid(field.size()));
        return it == userSettings_->portableProfileFieldRevisions.end() ? std::nullopt : std::optional(it->second.counter);
    }
    if (key.startsWith(item)) {
        const auto it = userSettings_->portableProfileItemRevisions.find(key.mid(item.size()));
        return it == userSettings_->portableProfileItemRevisions.end() ? std::nullopt : std::optional(it->second.counter);
    }
    return std::nullopt;
}

std::uint64_t CloudSyncManager::highestHeld() const
{
    std::uint64_t highest = 0;
    for (const auto& [counter, by] : heldStamps())
        if (counter < portableRevisions::kCounterCeiling)
            highest = std::max(highest, counter);
    return highest;
}

portableRevisions::Stamped CloudSyncManager::heldStamps() const
{
    portableRevisions::Stamped held;
    if (!userSettings_)
        return held;
    held.emplace_back(userSettings_->portableProfileRevision, userSettings_->portableProfileDeviceID);
    for (const auto& [key, revision] : userSettings_->portableProfileFieldRevisions)
        held.emplace_back(revision.counter, revision.deviceID);
    for (const auto& [key, revision] : userSettings_->portableProfileItemRevisions)
        held.emplace_back(revision.counter, revision.deviceID);
    if (sceneManager_)
        for (const auto& [id, stamp] : sceneManager_->stamps())
            held.emplace_back(stamp.revision.counter, stamp.revision.deviceID);
    return held;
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
        if (const auto& profile = found->second; !own(file) && profile && profile->isSupported())
            out.othersNewest.push_back(portableRevisions::highestCounter(*profile));
    }
    const std::uint64_t limit = takenUpTo(context, out.othersNewest);
    // The newest stamp another device made that this read takes in, whichever file holds it (two
    // devices may share a file name).
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& profile = *profiles[i];
        if (!profile || !profile->isSupported() || (!own(values[i].file) && portableRevisions::highestCounter(*profile) > limit))
            continue;
        for (const auto& [counter, by] : portableRevisions::stampsOf(*profile, QString()))
            if (!by.isEmpty() && by != context.deviceID && counter < portableRevisions::kCounterCeiling)
                out.othersSeen = std::max(out.othersSeen, counter);
    }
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
        const PortableSettingsProfile* taken = &*profile;
        std::optional<PortableSettingsProfile> restamped;
        if (own(file)) {
            out.ownNewest = std::max(out.ownNewest, highest);
            // A copy of this device's own past read back (its file as written before a setting of
            // the clock, or an older one put back): its own stamps past the clock were made ahead,
            // and date at most just below what this device holds now. The file is written again.
            if (highest > context.clock + portableRevisions::kClockTolerance && context.heldFor && !context.deviceID.isEmpty()) {
                restamped = *profile;
                if (portableRevisions::dateReadBackAhead(*restamped, context.clock, context.deviceID, context.heldFor)) {
                    taken = &*restamped;
                    out.ownRefused = true;
                    readable += 2; // encoded anew, never handed on as read
                } else {
                    restamped.reset();
                }
            }
        } else if (highest > limit) {
            // From this device's future: taking it in would raise every stamp made here past a clock
            // that may be set back. It waits until the clock reaches it.
            if (highest >= portableRevisions::kCounterCeiling) {
                out.refused.emplace(file, QStringLiteral("its revision stamps are past every possible time (a planted file)"));
                continue;
            }
            const std::uint64_t at = highest - portableRevisions::kClockTolerance;
            out.readableAt = out.readableAt ? std::min(out.readableAt, at) : at;
            // Said where the wait is long (one of the two clocks is wrong), by the time it waits for,
            // which stays the same while it waits.
            if (highest - context.clock >= std::uint64_t(3600) * 1000)
                out.refused.emplace(file, QStringLiteral("its revision stamps are dated %1, after this device's clock; it is read once "
                                                         "the clock reaches them")
                                              .arg(QDateTime::fromMSecsSinceEpoch(qint64(highest), QTimeZone::utc())
                                                       .toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"))));
            continue;
        }
        if (!restamped) {
            ++readable;
            single = bytes;
        }
        merged = merged ? merged->merged(*taken) : *taken;
        out.newest = std::max(out.newest, portableRevisions::highestCounter(*taken));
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
    // nor one that took a stamp past what may be taken now, or an own one past the clock (the clock
    // set back).
    struct Last {
        std::vector<SyncFolderStore::Source> values;
        SyncFolderStore::Combined result;
    };
    auto last = std::make_shared<std::optional<Last>>();
    const QString ownPrefix = SyncFolderStore::deviceFileName(device).chopped(5);
    return std::make_shared<SyncFolderStore>(folder, device, [last, ownPrefix, stamping](const QString& key, const std::vector<SyncFolderStore::Source>& values) {
        const StampContext context =
            stamping ? stamping() : StampContext{QString(), portableRevisions::wallStamp(), 0, {}};
        if (key != kSyncedProfileKey)
            return combineProfilesFor(key, values, context, ownPrefix);
        if (*last && (*last)->values.size() == values.size() && (*last)->result.newest <= takenUpTo(context, (*last)->result.othersNewest)
            && (*last)->result.ownNewest <= context.clock + portableRevisions::kClockTolerance
            && std::equal(values.begin(), values.end(), (*last)->values.begin(),
                          [](const auto& a, const auto& b) { return a.file == b.file && a.bytes == b.bytes; }))
            return (*last)->result;
        auto result = combineProfilesFor(key, values, context, ownPrefix);
        if (result.refused.empty() && !result.readableAt)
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
    useStore(makeFolderStore(folder, *folderDefaults_, [this] { return stampContext(); }));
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
        // Before anything is stamped here: nothing is raised past what the clock, set while Orvo
        // was stopped, shows was made ahead.
        redateOwnAhead();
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
    // A setting of the clock, by hand or by a time service, is the user's statement of the time:
    // what this device stamped past it is dated at once, and the other devices' files are read
    // again with it (one set wrong is told at once, and what waited for the clock may be taken).
    clockSet_ = Scheduler::main().onWallClockSet([this] {
        if (!userSettings_)
            return;
        redateOwnAhead();
        if (isSyncEnabled.get())
            performInitialPull();
    });
    if (isSyncEnabled.get())
        performInitialPull();
}

void CloudSyncManager::stop()
{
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

void CloudSyncManager::redateOwnAhead()
{
    if (!userSettings_ || !sceneManager_)
        return;
    // Not below the newest stamp of another device it read: an edit may replace one of those without
    // holding its stamp any more.
    const auto* folder = dynamic_cast<SyncFolderStore*>(store_->kvs().get());
    const auto restamp = portableRevisions::restampAhead(heldStamps(), portableRevisions::wallStamp(), userSettings_->portableProfileDeviceID,
                                                         folder ? folder->othersSeen(kSyncedProfileKey) : 0);
    if (restamp.empty())
        return;
    userSettings_->restampPortableRevisions(restamp);
    sceneManager_->restampStamps(restamp);
    qCWarning(log::cloudSync, "%lld revision stamps made here lie past this device's clock: they are dated now, in their order",
              static_cast<long long>(restamp.to.size()));
}

void CloudSyncManager::judgeClock()
{
    const auto* folder = dynamic_cast<SyncFolderStore*>(store_->kvs().get());
    if (!folder)
        return;
    const std::uint64_t clock = portableRevisions::wallStamp();
    // Two or more other devices' files, and all of them, dated an hour or more after the clock: this
    // clock looks wrong. (With one other device, either clock may be; its file waits, and the
    // folder's status says why.)
    constexpr std::uint64_t hour = 3600 * 1000;
    const auto others = folder->othersNewest(kSyncedProfileKey);
    if (plainlyBehind(others, clock + hour - 1)) {
        std::uint64_t least = portableRevisions::kCounterCeiling - 1;
        for (const std::uint64_t n : others)
            if (n > clock)
                least = std::min(least, n);
        const double hours = double(least - clock) / double(hour);
        if (!std::exchange(toldClock_, true)) {
            qCCritical(log::cloudSync, "the other devices' settings are dated %.1f hours after this device's clock; its clock looks wrong", hours);
            if (reportClockLooksWrong)
                reportClockLooksWrong(hours);
        }
    } else {
        toldClock_ = false;
    }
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
    judgeClock();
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
        writeIfOwed(merged, *remote);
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
    const auto remote = store_->readProfile();
    judgeClock();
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
    // Compared with the folder as read: stamps dated anew here are still to be written there.
    if (remote && hasSameContentIgnoringOrder(candidate, *remote) && candidate.updatedAt == remote->updatedAt && sameBookkeeping(candidate, *remote)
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
    const auto remote = store_->readProfile();
    if (!remote) {
        qCCritical(log::cloudSync, "external portable profile change ignored because payload is missing or unsupported.");
        if (store_->readProfileData())
            problem = Problem::unsupportedRemote;
        return;
    }
    if (!userSettings_ || !sceneManager_)
        return;
    judgeClock();
    const auto local = captureLocal();
    lastConflictKeys = local.conflictingFieldKeys(*remote);
    const auto merged = local.merged(*remote);
    applyRemoteProfile(merged);
    writeIfOwed(merged, *remote);
    rememberKnown(merged);
    synced();
    if (problem.get() == Problem::unsupportedRemote)
        problem = Problem::none;
}

} // namespace orvo
