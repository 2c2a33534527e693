#include "settings/SceneConfigManager.h"

#include "platform/StringTables.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/Ranges.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsSyncHooks.h"
#include "settings/AppNotifications.h"
#include "settings/PortableProfileRevisions.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace orvo {

namespace {

// Names the Focus filter shares may arrive in another normalisation form than the stored ones;
// canonically equivalent texts are the same name.
bool sameText(const QString& a, const QString& b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// The stored scenes, each decoded on its own: one this version cannot decode is carried unchanged,
// one without a readable identifier is left out with a log line, and text that is no UTF-8 is read
// as U+FFFD (the list's checks refuse the ids holding it). `damaged` tells that something was left
// out or mended, so the file is kept as found before the list is written back. None when the store
// holds no list, or none that can be read as a list.
std::optional<std::vector<SceneConfig>> readScenes(const UserDefaults& defaults, bool* damaged = nullptr)
{
    const auto data = defaults.data(QString::fromLatin1(SceneConfigManager::scenesKey));
    if (!data)
        return std::nullopt;
    bool mended = false;
    Json document;
    try {
        document = parseJsonMendingText(*data, &mended);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!document.is_array())
        return std::nullopt;
    std::vector<SceneConfig> scenes;
    scenes.reserve(document.size());
    bool dropped = false;
    for (const auto& element : document) {
        try {
            scenes.push_back(SceneConfig::decodedCarrying(element));
            if (scenes.back().isCarried())
                qCWarning(log::sceneSync, "a stored scene (%s) cannot be decoded by this version; it is kept as it is",
                          qUtf8Printable(uuidString(scenes.back().id)));
        } catch (const std::exception& e) {
            dropped = true;
            qCWarning(log::sceneSync, "a stored scene cannot be decoded and is left out: %s", e.what());
        }
    }
    if (mended)
        qCWarning(log::sceneSync, "the stored scenes hold text that is no valid UTF-8; the application ids holding it are left out");
    if (damaged)
        *damaged = mended || dropped;
    return scenes;
}

// The stored revisions of the scenes. An entry that cannot be read is left out, and its scene named
// in `unreadable` (when its identifier reads): what it stamped is not known here; so is one stored
// as "undated" (its revision was lost, and no sync has told whose the scene is since).
SceneConfigManager::SceneStamps readStamps(const UserDefaults& defaults, std::set<QString>* unreadable = nullptr)
{
    SceneConfigManager::SceneStamps stamps;
    const auto value = defaults.value(QString::fromLatin1(SceneConfigManager::scenesRevisionsKey));
    if (!value || !value->is_object())
        return stamps;
    for (const auto& [key, entry] : value->items()) {
        const auto id = parseCanonicalUuid(QString::fromStdString(key));
        try {
            if (!id)
                throw DecodingError("not a scene identifier");
            // Lost before a sync could tell whose it is: still not known here at this start.
            if (const auto undated = entry.is_object() ? entry.find("undated") : entry.end();
                id && unreadable && undated != entry.end() && undated->is_boolean() && undated->get<bool>()) {
                unreadable->insert(uuidString(*id));
                continue;
            }
            auto revision = decodeJson<PortableSettingsProfile::ItemRevision>(entry);
            // None stands past every possible time; one days ahead counts as this device's change
            // made now once sync reads the other devices' files and they agree with its clock.
            if (revision.counter >= portableRevisions::kCounterCeiling)
                revision.counter = portableRevisions::wallStamp();
            stamps.emplace(uuidString(*id), SceneConfigManager::SceneStamp{revision, decodeIfPresent<QString>(entry, "digest").value_or(QString())});
        } catch (const std::exception& e) {
            qCWarning(log::sceneSync, "the stored revision of scene %s cannot be read and is left out: %s", key.c_str(), e.what());
            if (id && unreadable)
                unreadable->insert(uuidString(*id));
        }
    }
    return stamps;
}

Json encodeStamps(const SceneConfigManager::SceneStamps& stamps, const std::set<QString>& undated)
{
    Json out = Json::object();
    for (const auto& [id, stamp] : stamps) {
        Json entry = encodeJson(stamp.revision);
        if (!stamp.revision.isDeleted)
            entry["digest"] = stamp.digest.toStdString();
        if (undated.contains(id) && stamp.revision.counter == 0)
            entry["undated"] = true;
        out[id.toStdString()] = std::move(entry);
    }
    return out;
}

// Copies the store's file aside (with a log line) before a damaged scene list is replaced.
void keepDamagedScenes(UserDefaults& defaults, const QString& reason) { defaults.keepCopyOfFile(reason); }

// Sets a flag for the lifetime of the guard and restores the earlier value after.
class FlagGuard {
public:
    explicit FlagGuard(bool& flag) : flag_(flag), previous_(std::exchange(flag, true)) {}
    ~FlagGuard() { flag_ = previous_; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
    bool previous_;
};

QString idText(const std::optional<QUuid>& id) { return id ? uuidString(*id) : QStringLiteral("nil"); }

} // namespace

SceneConfigManager::SceneConfigManager(FocusDistributionBoundary boundary) : boundary(std::move(boundary))
{
    loadScenes();
    followChangesElsewhere(UserDefaults::standard());
}

SceneConfigManager::SceneConfigManager(std::shared_ptr<UserDefaults> ownStore)
    : boundary(FocusDistributionBoundary::current()), ownStore_(std::move(ownStore))
{
    loadScenes();
    followChangesElsewhere(ownStore_);
}

void SceneConfigManager::followChangesElsewhere(const std::shared_ptr<UserDefaults>& store)
{
    cancellables_.push_back(store->changedElsewhere.subscribe(
        [this, source = store.get()](const std::vector<QString>& keys) { takeInStoredScenes(keys, source); }));
}

void SceneConfigManager::takeInStoredScenes(const std::vector<QString>& keys, const UserDefaults* source)
{
    const auto defaults = currentDefaults();
    if (defaults.get() != source)
        return;
    // Each write here is made at once, so what the store holds now (merged with a write of ours
    // that failed and waits) is what the manager takes.
    const auto ending = activeScene();
    const bool listKeys = contains(keys, QString::fromLatin1(scenesKey)) || contains(keys, QString::fromLatin1(scenesRevisionsKey));
    if (listKeys) {
        bool damaged = false;
        auto stored = readScenes(*defaults, &damaged);
        if (damaged)
            keepDamagedScenes(*defaults, QStringLiteral("the scenes another program stored are partly unreadable"));
        if (stored) {
            // The store's revisions date nothing here: an older copy of the store put back carries
            // those of a state this device has left. What it changed is stamped below as an edit made
            // now, and ours are written back in place of its own.
            const auto storedStamps = readStamps(*defaults);
            const auto before = scenesForSync();
            takeList(*stored, true);
            const bool listChanged = !(scenesForSync() == before);
            // Stamped in this very event: a change from another device that arrives before this one
            // is uploaded must meet it recorded, or the merge would take it for nothing.
            stampUnrecordedChanges();
            // Written back, too, where the stored list names a scene twice.
            if (listChanged || !(stamps_ == storedStamps) || scenesForSync().size() != stored->size())
                saveStore(false);
            if (listChanged) {
                // Another program's change of the scenes travels like one made here; posted, as an
                // upload may bring scenes down into this manager.
                Scheduler::main().post([] {
                    const auto& hooks = SettingsSyncHooks::shared();
                    if (hooks.isCloudSyncEnabled && hooks.syncUpScenes && hooks.isCloudSyncEnabled())
                        hooks.syncUpScenes();
                });
            }
        } else if (defaults->contains(QString::fromLatin1(scenesKey))) {
            // Kept as found, then mended from the scenes in memory.
            defaults->keepCopyOfFile(QStringLiteral("the scenes another program stored cannot be decoded"));
            save();
        }
    }
    if (contains(keys, QString::fromLatin1(activeKey))) {
        std::optional<QUuid> stored;
        if (auto text = defaults->string(QString::fromLatin1(activeKey)))
            stored = parseCanonicalUuid(*text);
        if (stored != activeSceneId.get()) {
            activeSceneId = stored;
            postSceneDidSwitch();
        }
    }
    // The other program removed the active scene but left its identifier.
    if (listKeys && endActiveSceneIfGone(ending))
        save();
}

void SceneConfigManager::takeList(const std::vector<SceneConfig>& list, bool normalize)
{
    std::vector<SceneConfig> readable;
    std::vector<SceneConfig> carried;
    for (auto& scene : oneEntryEach(list, normalize))
        (scene.isCarried() ? carried : readable).push_back(std::move(scene));
    carried_ = std::move(carried);
    if (!(readable == scenes.get()))
        scenes = std::move(readable);
}

std::vector<SceneConfig> SceneConfigManager::oneEntryEach(const std::vector<SceneConfig>& list, bool normalize) const
{
    // Told apart by the identifier each entry was stored under: built-in scenes of one template
    // share theirs once normalized, and stay the user's separate scenes.
    std::vector<SceneConfig> entries = normalize ? SceneConfig::normalizedPersistedScenes(list) : list;
    std::map<QString, std::size_t> placed;
    std::vector<SceneConfig> out;
    out.reserve(entries.size());
    std::optional<std::map<QString, QString>> held;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SceneConfig& scene = entries[i];
        const QString id = uuidString(list[i].id);
        const auto [at, first] = placed.emplace(id, out.size());
        if (first) {
            out.push_back(std::move(scene));
            continue;
        }
        // Another program added a scene the list held already, or wrote one twice: the entry unlike
        // what this manager holds of it (or last stamped) is the change and stands, the last of
        // several; entries alike are one.
        if (!held) {
            held.emplace();
            for (const auto& mine : scenesForSync())
                held->emplace(uuidString(mine.id), mine.contentDigest());
            for (const auto& [stamped, stamp] : stamps_)
                if (!stamp.revision.isDeleted)
                    held->emplace(stamped, stamp.digest);
        }
        const auto known = held->find(uuidString(scene.id));
        qCWarning(log::sceneSync, "the scene list names scene %s more than once; one entry of it is kept", qUtf8Printable(id));
        if (known == held->end() || scene.contentDigest() != known->second)
            out[at->second] = std::move(scene);
    }
    return out;
}

std::vector<SceneConfig> SceneConfigManager::scenesForSync() const
{
    std::vector<SceneConfig> all = scenes.get();
    all.insert(all.end(), carried_.begin(), carried_.end());
    return all;
}

bool SceneConfigManager::stampUnrecordedChanges()
{
    if (!localStamp_ || unmigratedStamps_)
        return false;
    // One stamp for every change found now, as one save of the settings records its changes.
    std::optional<PortableSettingsProfile::FieldRevision> stamp;
    const auto next = [&]() -> const PortableSettingsProfile::FieldRevision& {
        if (!stamp)
            stamp = localStamp_();
        return *stamp;
    };
    std::set<QString> present;
    bool changed = false;
    for (const auto& scene : scenesForSync()) {
        const QString id = uuidString(scene.id);
        if (!present.insert(id).second)
            continue;
        const QString digest = scene.contentDigest();
        if (const auto it = stamps_.find(id); it != stamps_.end() && !it->second.revision.isDeleted && it->second.digest == digest)
            continue;
        stamps_.insert_or_assign(id, SceneStamp{{next().counter, next().deviceID, false}, digest});
        changed = true;
    }
    for (auto& [id, entry] : stamps_) {
        if (entry.revision.isDeleted || present.contains(id))
            continue;
        entry = SceneStamp{{next().counter, next().deviceID, true}, QString()};
        changed = true;
    }
    return changed;
}

void SceneConfigManager::setLocalStamp(LocalStamp stamp, QString deviceID)
{
    localStamp_ = std::move(stamp);
    localDevice_ = std::move(deviceID);
    // What changed before (here, or in the store while Orvo was not running) is recorded now; the
    // sync that follows takes it up.
    if (stampUnrecordedChanges())
        saveStore(false);
}

bool SceneConfigManager::restampStamps(const portableRevisions::Restamp& restamp)
{
    bool moved = false;
    for (auto& [id, stamp] : stamps_) {
        const auto counter = restamp.of(stamp.revision.counter, stamp.revision.deviceID);
        moved |= std::exchange(stamp.revision.counter, counter) != counter;
    }
    if (moved)
        saveStore(false);
    return moved;
}

void SceneConfigManager::migrateStamps(SceneStamps stamps)
{
    stamps_ = std::move(stamps);
    unmigratedStamps_ = false;
    stampUnrecordedChanges();
    saveStore(false);
}

void SceneConfigManager::takeStampsAsLost()
{
    unmigratedStamps_ = false;
    for (const auto& scene : scenesForSync()) {
        const QString id = uuidString(scene.id);
        if (stamps_.contains(id))
            continue;
        stamps_.emplace(id, SceneStamp{{0, QString(), false}, scene.contentDigest()});
        undated_.insert(id);
    }
    saveStore(false);
}

void SceneConfigManager::adoptScenes(std::vector<SceneConfig> list, const std::map<QString, PortableSettingsProfile::ItemRevision>& revisions)
{
    const auto ending = activeScene();
    std::map<QString, PortableSettingsProfile::ItemRevision> theirs;
    const QString prefix = QStringLiteral("scenes:");
    for (auto it = revisions.lower_bound(prefix); it != revisions.end() && it->first.startsWith(prefix); ++it)
        if (const auto id = parseCanonicalUuid(it->first.mid(prefix.size())))
            theirs.emplace(uuidString(*id), it->second);
    const auto held = scenesForSync();
    std::map<QString, const SceneConfig*> mine;
    for (const auto& scene : held)
        mine.emplace(uuidString(scene.id), &scene);
    // A change stamped here after the profile was merged (another program's edit taken in while it
    // was being applied) is newer than what the profile says of that scene: it stays.
    const auto keepsMine = [&](const QString& id) -> const SceneStamp* {
        const auto stamp = stamps_.find(id);
        if (stamp == stamps_.end() || stamp->second.revision.counter == 0)
            return nullptr;
        const auto their = theirs.find(id);
        return their == theirs.end() || their->second < stamp->second.revision ? &stamp->second : nullptr;
    };
    std::vector<SceneConfig> result;
    std::map<QString, std::optional<PortableSettingsProfile::ItemRevision>> adopted; // none: stamped by nobody
    std::set<QString> placed;
    const auto place = [&](const QString& id, const SceneConfig* fromProfile) {
        if (!placed.insert(id).second)
            return;
        if (const SceneStamp* kept = keepsMine(id)) {
            if (!kept->revision.isDeleted && mine.contains(id))
                result.push_back(*mine.at(id));
            adopted.emplace(id, kept->revision);
            return;
        }
        const auto their = theirs.find(id);
        if (their != theirs.end() && their->second.isDeleted) {
            adopted.emplace(id, their->second);
            return;
        }
        // A live revision without its scene says nothing of this list.
        if (!fromProfile) {
            // Nor does a profile that holds nothing of a scene whose revision was lost here.
            if (their == theirs.end() && undated_.contains(id) && mine.contains(id)) {
                result.push_back(*mine.at(id));
                adopted.emplace(id, std::nullopt);
            }
            return;
        }
        result.push_back(*fromProfile);
        adopted.emplace(id, their == theirs.end() ? std::nullopt : std::optional(their->second));
    };
    for (const auto& scene : list)
        place(uuidString(scene.id), &scene);
    for (const auto& [id, revision] : theirs)
        place(id, nullptr);
    for (const auto& scene : held)
        place(uuidString(scene.id), nullptr);
    for (const auto& [id, stamp] : stamps_)
        place(id, nullptr);

    takeList(result, false);
    std::map<QString, QString> digests;
    for (const auto& scene : scenesForSync())
        digests.emplace(uuidString(scene.id), scene.contentDigest());
    SceneStamps stamps;
    for (const auto& [id, revision] : adopted) {
        const auto digest = digests.find(id);
        if (revision && revision->isDeleted)
            stamps.insert_or_assign(id, SceneStamp{*revision, QString()});
        else if (digest != digests.end())
            // A scene that came without a revision (from a device of an earlier version) was
            // stamped by nobody: it loses to any scene that was.
            stamps.insert_or_assign(id, SceneStamp{revision.value_or(PortableSettingsProfile::ItemRevision{0, QString(), false}), digest->second});
    }
    // A scene whose revision was lost here and that nobody else stamped is this device's own, and
    // older than any edit of it made anywhere: one that had not reached this folder yet still wins.
    for (const QString& id : undated_)
        if (const auto it = adopted.find(id); it != adopted.end() && !it->second && stamps.contains(id) && !localDevice_.isEmpty())
            stamps.at(id).revision = PortableSettingsProfile::ItemRevision{1, localDevice_, false};
    undated_.clear();
    stamps_ = std::move(stamps);
    endActiveSceneIfGone(ending);
    saveStore(true);
}

SceneConfigManager::~SceneConfigManager() = default;

std::optional<SceneConfig> SceneConfigManager::sceneWithId(const std::optional<QUuid>& id) const
{
    if (!id)
        return std::nullopt;
    for (const auto& scene : scenes.get())
        if (scene.id == *id)
            return scene;
    return std::nullopt;
}

std::optional<SceneConfig> SceneConfigManager::activeScene() const { return sceneWithId(activeSceneId.get()); }

std::optional<SceneConfig> SceneConfigManager::linkedScene() const { return sceneWithId(linkedSceneId.get()); }

std::shared_ptr<UserDefaults> SceneConfigManager::currentDefaults() const
{
    if (ownStore_)
        return ownStore_;
    if (useAppGroupContext_)
        if (auto suite = UserDefaults::suite(boundary.suiteName))
            return suite;
    return UserDefaults::standard();
}

void SceneConfigManager::loadScenes()
{
    const std::optional<QUuid> previous = activeSceneId.get();
    auto defaults = currentDefaults();

    // Read before anything below saves, or the save would overwrite the identifier of the last run.
    std::optional<QUuid> storedActive;
    if (auto text = defaults->string(QString::fromLatin1(activeKey)))
        storedActive = parseCanonicalUuid(*text);
    std::optional<QUuid> storedLink;
    if (auto text = defaults->string(QString::fromLatin1(linkedKey)))
        storedLink = parseCanonicalUuid(*text);

    bool migrated = false;
    // The start set is made in today's form; a list read back is repaired unless it says it was.
    bool repaired = true;
    const auto repairedIn = [](const UserDefaults& store) {
        return store.integer(QString::fromLatin1(scenesVersionKey)).value_or(0) >= scenesVersion;
    };
    bool damaged = false;
    auto stored = readScenes(*defaults, &damaged);
    const bool listUnreadable = !stored && defaults->contains(QString::fromLatin1(scenesKey));
    if (damaged)
        keepDamagedScenes(*defaults, QStringLiteral("the stored scenes are partly unreadable"));
    else if (listUnreadable)
        keepDamagedScenes(*defaults, QStringLiteral("the stored scenes cannot be decoded"));
    const bool hasStamps = defaults->contains(QString::fromLatin1(scenesRevisionsKey));
    std::set<QString> unreadableStamps;
    auto storedStamps = readStamps(*defaults, &unreadableStamps);
    // Revisions that cannot be read (a store found damaged without them, an entry that does not
    // read) stamp nothing known here: their scenes take what another device or the folder holds.
    // Only a store read whole without any is an earlier version's.
    const bool stampsLost = !hasStamps && defaults->setAsideAtStart().has_value();
    // Lost rather than never there: the store held scenes once, or was found damaged.
    const bool lost = !stored && (listUnreadable || hasStamps || defaults->setAsideAtStart().has_value());
    // Scenes this manager makes up (the start set, a stale copy standing in for a lost list) are not
    // known here: they carry no revision but one below every other, so whatever another device or
    // the folder holds of them wins, and nothing missing from them counts as deleted.
    bool madeUp = !stored;
    unmigratedStamps_ = false;
    carried_.clear();
    undated_.clear();
    if (stored) {
        // Its revisions first: they tell which entry of a scene listed twice changed it.
        stamps_ = std::move(storedStamps);
        takeList(*stored, true);
        unmigratedStamps_ = !hasStamps && !stampsLost;
        for (const auto& scene : scenesForSync()) {
            const QString id = uuidString(scene.id);
            if (stampsLost ? !stamps_.contains(id) : unreadableStamps.contains(id)) {
                stamps_.insert_or_assign(id, SceneStamp{{0, QString(), false}, scene.contentDigest()});
                undated_.insert(id);
            }
        }
        repaired = repairedIn(*defaults);
    } else {
        // Of a lost list, the deletions it recorded still hold; its other revisions stamp content
        // that is not here.
        stamps_.clear();
        for (auto& [id, stamp] : storedStamps)
            if (stamp.revision.isDeleted)
                stamps_.emplace(id, std::move(stamp));
        scenes = std::vector<SceneConfig>{};
        if (useAppGroupContext_) {
            const auto standard = UserDefaults::standard();
            if (auto copy = readScenes(*standard)) {
                takeList(*copy, true);
                repaired = repairedIn(*standard);
                // The standard copy with its own revisions is an older state of the same list; without
                // them, or standing in for a list that was lost, it is not known here.
                if (!lost && standard->contains(QString::fromLatin1(scenesRevisionsKey))) {
                    stamps_ = readStamps(*standard);
                    madeUp = false;
                }
                qCInfo(log::sceneSync, "🌙 [SceneSync] Migrated %lld scenes from Standard to App Group.",
                       static_cast<long long>(scenes->size()));
                migrated = true;
            }
        }
    }

    if (scenes->empty() && carried_.empty()) {
        scenes = SceneConfig::defaultScenes();
        madeUp = true;
    }

    // Built-in scenes stored by older versions get their current key, icon and colour, once.
    static const std::array<QString, 10> builtInNames{
        QStringLiteral("Do Not Disturb"), QStringLiteral("Personal"), QStringLiteral("Work"),
        QStringLiteral("Gaming"), QStringLiteral("Driving"), QStringLiteral("Reduce Interruptions"),
        QStringLiteral("Fitness"), QStringLiteral("Sleep"), QStringLiteral("Reading"), QStringLiteral("Mindfulness")};
    const std::size_t count = repaired ? 0 : scenes->size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= scenes->size() || scenes->at(i).isCustom)
            continue;
        const QString name = scenes->at(i).name;
        auto update = [&](auto&& change) { scenes.modify([&](std::vector<SceneConfig>& list) { change(list[i]); }); };
        auto current = [&]() -> const SceneConfig& { return scenes->at(i); };

        if (!current().localizationKey && std::find(builtInNames.begin(), builtInNames.end(), name) != builtInNames.end())
            update([&](SceneConfig& s) { s.localizationKey = name; });
        if (name == QStringLiteral("Work") || current().localizationKey == QStringLiteral("Work")) {
            update([](SceneConfig& s) { s.colorName = QStringLiteral("teal"); });
            update([](SceneConfig& s) { s.icon = QStringLiteral("custom.work.composite"); });
        }
        if (name.toLower().contains(QStringLiteral("gaming")) || current().localizationKey == QStringLiteral("Gaming")
            || name.contains(QStringLiteral("游戏"))) {
            if (current().colorName == QStringLiteral("orange"))
                update([](SceneConfig& s) { s.colorName = QStringLiteral("cyan"); });
            update([](SceneConfig& s) { s.icon = QStringLiteral("custom.game.composite"); });
        }
        if (name == QStringLiteral("Personal"))
            update([](SceneConfig& s) { s.colorName = QStringLiteral("pink"); });
        if (name == QStringLiteral("Driving"))
            update([](SceneConfig& s) { s.colorName = QStringLiteral("indigo"); });
        if (name == QStringLiteral("Sleep"))
            update([](SceneConfig& s) { s.colorName = QStringLiteral("indigo"); });
        if (name == QStringLiteral("Mindfulness")) {
            update([](SceneConfig& s) { s.colorName = QStringLiteral("mint"); });
            if (current().icon != QStringLiteral("leaf.fill") && current().icon != QStringLiteral("flower.lotus"))
                update([](SceneConfig& s) { s.icon = QStringLiteral("leaf.fill"); });
        }
        if (name == QStringLiteral("Reduce Interruptions"))
            update([](SceneConfig& s) { s.icon = QStringLiteral("apple.intelligence"); });
        if (name == QStringLiteral("Reading"))
            update([](SceneConfig& s) { s.icon = QStringLiteral("book.fill"); });
    }

    if (madeUp)
        for (const auto& scene : scenesForSync())
            stamps_.insert_or_assign(uuidString(scene.id), SceneStamp{{0, QString(), false}, scene.contentDigest()});
    if (migrated)
        save();

    // A migrated suite has no identifier of its own yet: the one in memory was just written to it.
    const std::optional<QUuid> restored = migrated ? previous : storedActive;
    if (!migrated) {
        // A link to a scene that is no longer there links nothing.
        const auto& list = scenes.get();
        const bool present = storedLink && std::any_of(list.begin(), list.end(), [&](const SceneConfig& s) { return s.id == *storedLink; });
        linkedSceneId = present ? storedLink : std::nullopt;
    }
    if (activeSceneId.get() != restored)
        activeSceneId = restored;
    // Saved after the restore, so the store keeps the identifier it was read from.
    save();
    if (restored != previous)
        postSceneDidSwitch();
}

void SceneConfigManager::save()
{
    stampUnrecordedChanges();
    saveStore(true);
}

void SceneConfigManager::saveStore(bool announce)
{
    auto defaults = currentDefaults();
    bool scenesChanged = true;
    {
        FlagGuard ownWrite(ignoringStoreChanges_);
        // One write for all of it: the list never parts from its revisions.
        defaults->batch([&] {
            // Each write rewrites the whole store, which holds every scene: a value the store holds
            // already (the list at a switch) is not written again.
            try {
                QByteArray encoded = dumpJson(encodeJson(scenesForSync()));
                const Json revisions = encodeStamps(stamps_, undated_);
                if (defaults->data(QString::fromLatin1(scenesKey)) != encoded)
                    defaults->setData(QString::fromLatin1(scenesKey), encoded);
                // Until the sync layer gives them, a store without revisions stays so: one written
                // empty would date none of its scenes at the next start.
                if (!unmigratedStamps_ && defaults->value(QString::fromLatin1(scenesRevisionsKey)) != revisions)
                    defaults->setValue(QString::fromLatin1(scenesRevisionsKey), revisions);
                scenesChanged = savedScenes_ != encoded;
                savedScenes_ = std::move(encoded);
                if (defaults->integer(QString::fromLatin1(scenesVersionKey)).value_or(0) < scenesVersion)
                    defaults->setInteger(QString::fromLatin1(scenesVersionKey), scenesVersion);
            } catch (const EncodingError&) {
                // The stored list stays as it was; the active identifier below is still written.
                savedScenes_.reset();
            }
            const auto storeIdentifier = [&](const char* key, const std::optional<QUuid>& id) {
                const std::optional<QString> text = id ? std::optional(uuidString(*id)) : std::nullopt;
                if (defaults->contains(QString::fromLatin1(key)) == text.has_value() && defaults->string(QString::fromLatin1(key)) == text)
                    return;
                if (text)
                    defaults->setString(QString::fromLatin1(key), *text);
                else
                    defaults->remove(QString::fromLatin1(key));
            };
            storeIdentifier(activeKey, activeSceneId.get());
            storeIdentifier(linkedKey, linkedSceneId.get());
        });
    }
    const auto& hooks = SettingsSyncHooks::shared();
    if (announce && scenesChanged && hooks.isCloudSyncEnabled && hooks.syncUpScenes && hooks.isCloudSyncEnabled())
        hooks.syncUpScenes();
}

void SceneConfigManager::connectToAppGroup()
{
    if (useAppGroupContext_)
        return;
    qCInfo(log::sceneSync, "🌙 [SceneSync] Connecting to App Group: %s", qUtf8Printable(boundary.suiteName));
    useAppGroupContext_ = true;
    loadScenes();
    checkFocusState();

    // Without a suite every read falls back to the standard defaults, so those are the ones to follow.
    observedSuite_ = UserDefaults::suite(boundary.suiteName);
    if (!observedSuite_)
        observedSuite_ = UserDefaults::standard();
    cancellables_.push_back(observedSuite_->didChange.subscribe([this] {
        if (!ignoringStoreChanges_)
            scheduleFocusCheck();
    }));
    if (observedSuite_ != UserDefaults::standard())
        followChangesElsewhere(observedSuite_);
}

void SceneConfigManager::scheduleFocusCheck()
{
    // Several changes noticed before the check runs need only the one check.
    if (focusCheckPending_)
        return;
    focusCheckPending_ = true;
    std::weak_ptr<int> alive = aliveToken_;
    Scheduler::main().post([this, alive] {
        if (alive.expired())
            return;
        focusCheckPending_ = false;
        checkFocusState();
    });
}

void SceneConfigManager::startListening()
{
    std::weak_ptr<int> alive = aliveToken_;
    cancellables_.push_back(DistributedNotificationCenter::defaultCenter().addObserver(boundary.changedNotificationName, [this, alive] {
        Scheduler::main().post([this, alive] {
            qCInfo(log::sceneSync, "🔔 [SceneSync] Received FocusChanged notification from system process.");
            if (!alive.expired())
                checkFocusState();
        });
    }));
}

void SceneConfigManager::checkFocusState()
{
    auto defaults = currentDefaults();
    std::optional<QString> sharedName;
    std::optional<QString> seenName;
    {
        // The Focus filter may have written the suite from another process a moment ago; read
        // what is on disk now rather than what the file watcher has delivered so far.
        FlagGuard reread(ignoringStoreChanges_);
        defaults->synchronize();
        sharedName = defaults->string(QString::fromLatin1(focusKey));
        seenName = defaults->string(QString::fromLatin1(focusSeenKey));
    }
    qCInfo(log::sceneSync, "🌙 [SceneSync] Checking focus state. Shared SceneName: %s, Current activeSceneId: %s",
           qUtf8Printable(sharedName.value_or(QStringLiteral("nil"))), qUtf8Printable(idText(activeSceneId.get())));

    const bool changed = sharedName.has_value() != seenName.has_value() || (sharedName && !sameText(*sharedName, *seenName));
    if (changed) {
        FlagGuard ownWrite(ignoringStoreChanges_);
        if (sharedName)
            defaults->setString(QString::fromLatin1(focusSeenKey), *sharedName);
        else
            defaults->remove(QString::fromLatin1(focusSeenKey));
    }

    if (!sharedName) {
        if (!activeSceneId.get())
            return;
        // No Focus scene before and none now: the active scene was set by the user and stays.
        if (!changed)
            return;
        qCInfo(log::sceneSync, "☀️ [SceneSync] Focus Mode Ended (External)");
        deactivate();
        return;
    }
    if (auto active = activeScene(); active && sameText(active->name, *sharedName)) {
        qCInfo(log::sceneSync, "🌙 [SceneSync] Already in correct focus scene: %s", qUtf8Printable(*sharedName));
        return;
    }
    // The same Focus scene as before: a switch by hand since then stays until the Focus changes.
    if (!changed)
        return;
    qCInfo(log::sceneSync, "🌙 [SceneSync] Focus Mode Sync Triggered: %s", qUtf8Printable(*sharedName));
    activateByName(*sharedName);
}

std::optional<SceneConfig> SceneConfigManager::sceneNamed(const QString& name) const
{
    for (const auto& scene : scenes.get())
        if (sameText(scene.name, name))
            return scene;
    return std::nullopt;
}

void SceneConfigManager::activateByName(const QString& name)
{
    if (const auto scene = sceneNamed(name)) {
        activate(scene->id);
        return;
    }
    QStringList available;
    for (const auto& scene : scenes.get())
        available << scene.name;
    qCInfo(log::sceneSync, "⚠️ [SceneSync] FAILED to find scene by name: %s. Available: %s", qUtf8Printable(name),
           qUtf8Printable(available.join(QStringLiteral(", "))));
}

void SceneConfigManager::activate(const QUuid& id)
{
    if (activeSceneId.get() == id)
        return;
    qCInfo(log::sceneSync, "🌙 [SceneSync] Activating scene ID: %s", qUtf8Printable(uuidString(id)));
    activeSceneId = id;
    if (auto scene = activeScene(); scene && activityHistoryRecorder)
        recordSwitch(*scene);
    postSceneDidSwitch();
    save();
}

void SceneConfigManager::deactivate()
{
    const auto ending = activeScene();
    if (!activeSceneId.get())
        return;
    activeSceneId = std::nullopt;
    if (ending && activityHistoryRecorder)
        recordSwitch(*ending, true);
    postSceneDidSwitch();
    save();
}

void SceneConfigManager::recordSwitch(const SceneConfig& scene, bool ended)
{
    const QString name = scene.displayName();
    using Event = ActivityHistoryEvent;
    activityHistoryRecorder(Event::make({
        .appName = name,
        .category = Event::Category::ruleChange,
        .action = Event::Action::ruleChanged,
        .outcome = Event::Outcome::info,
        .reasonCode = Event::ReasonCode::sceneChanged,
        .message = fillObjectPlaceholder(localizedString(ended ? QStringLiteral("Turned off %@") : QStringLiteral("Switched to %@")), name),
        .details = localizedString(QStringLiteral("Scene changes can affect which apps Orvo keeps running or closes.")),
        .source = Event::Source::sceneChange,
    }));
}

void SceneConfigManager::postSceneDidSwitch() { NotificationCenter::defaultCenter().post(AppNotifications::sceneDidSwitch); }

bool SceneConfigManager::addScene(const SceneConfig& sceneTemplate)
{
    const auto& list = scenes.get();
    if (std::any_of(list.begin(), list.end(), [&](const SceneConfig& s) { return s.id == sceneTemplate.id; }))
        return false;
    scenes.modify([&](std::vector<SceneConfig>& l) { l.push_back(sceneTemplate); });
    save();
    return true;
}

std::vector<SceneConfig> SceneConfigManager::availableTemplates() const
{
    std::vector<SceneConfig> out;
    const auto& list = scenes.get();
    for (const auto& t : SceneConfig::templates())
        if (std::none_of(list.begin(), list.end(), [&](const SceneConfig& s) { return s.id == t.id; }))
            out.push_back(t);
    return out;
}

QUuid SceneConfigManager::addCustomScene(const QString& name, const QString& icon, const QString& colorName)
{
    const QUuid id = QUuid::createUuid();
    scenes.modify([&](std::vector<SceneConfig>& l) {
        l.push_back(SceneConfig::make(id, name, icon, colorName, true, std::nullopt, {}, {}, std::nullopt, std::nullopt, true, true));
    });
    save();
    return id;
}

void SceneConfigManager::replaceScenes(std::vector<SceneConfig> list)
{
    const auto ending = activeScene();
    takeList(list, false);
    endActiveSceneIfGone(ending);
    save();
}

bool SceneConfigManager::endActiveSceneIfGone(const std::optional<SceneConfig>& ending)
{
    if (!ending || activeSceneId.get() != ending->id || sceneWithId(ending->id))
        return false;
    qCInfo(log::sceneSync, "the active scene %s is no longer there and is turned off", qUtf8Printable(uuidString(ending->id)));
    activeSceneId = std::nullopt;
    if (activityHistoryRecorder)
        recordSwitch(*ending, true);
    postSceneDidSwitch();
    return true;
}

void SceneConfigManager::deleteScene(const QUuid& id)
{
    if (activeSceneId.get() == id) {
        std::optional<QUuid> next;
        for (const auto& scene : scenes.get())
            if (scene.id != id) {
                next = scene.id;
                break;
            }
        if (next)
            activate(*next);
        else
            deactivate();
    }
    if (linkedSceneId.get() == id)
        linkedSceneId = std::nullopt;
    scenes.modify([&](std::vector<SceneConfig>& l) { std::erase_if(l, [&](const SceneConfig& s) { return s.id == id; }); });
    save();
}

} // namespace orvo
