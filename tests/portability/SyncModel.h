#pragma once

// The randomized sync model that SyncModelTest.cpp runs: three devices over the real settings,
// scene, sync and folder code, the faults users meet, and the oracle they are held to.
//
// Each device is a process of its own as far as the code can tell: its stores are the files of its
// own home (XDG_CONFIG_HOME and XDG_DATA_HOME are switched whenever another device runs), its clock
// is off by an error of its own, and its timers and posted work run only as that device, and die
// with it. Each device has its own copy of the sync folder; a copier step, as a file-sync tool
// does, copies the device files one copy holds newer than another now and then, so devices edit
// concurrently without seeing each other's edits.

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/JsonObjectSalvage.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "portability/CloudSyncManager.h"
#include "portability/SettingsBackupLocation.h"
#include "portability/SettingsBackupManager.h"
#include "portability/SyncFolderStore.h"
#include "settings/FocusDistributionBoundary.h"
#include "settings/PortableProfileRevisions.h"
#include "settings/SceneConfigManager.h"
#include "settings/TimeoutChecks.h"
#include "settings/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Named: the folder's sources are compiled together, and other files have their own Device.
namespace sync_model {

using namespace orvo;

constexpr int kDevices = 3;
constexpr int kSceneIds = 5;
constexpr int kRuleIds = 3;
constexpr int kListMembers = 4;
// Scenes that another program adds (while the device is stopped, or two in quick succession while
// it runs). Deleted ones are added again, so a long run's tombstones stay bounded.
constexpr int kOtherProgramScenes = 6;
// Rounds of the copier after which devices still writing count as never settling.
constexpr int kSettleRounds = 30;
// Each device's clock is off by its own error. Two edits of the same item are always more than
// twice the largest error apart (a step takes kStepSeconds at least), so real time orders them.
constexpr double kClockErrors[kDevices] = {0.2, -0.2, 0.05};
// Now and then one device's clock is set off by hand by half an hour to three days, ahead or behind,
// while it runs (the kernel tells it) or while it is stopped (it starts with the clock as it reads,
// as on a new boot), and later set right again, by a time service or by hand (clockStep). A listed
// step may set it off by up to three years.
constexpr int kDayMinutes = 24 * 60;
constexpr int kMostStepMinutes = 3 * kDayMinutes;
constexpr int kMostListedStepMinutes = 3 * 365 * kDayMinutes;
constexpr double kStepSeconds = 1.0;
// After a step, the time its effects take to land: a coalesced save, posted work, a folder's settle.
constexpr double kLandingSeconds = SyncFolderStore::kChangeSettleSeconds + 1.0;
// How long a device stopped as by kill -9 runs on after its fault is armed.
constexpr double kDyingSeconds = 3.0;
// A clock set back by more than this is a jump: its device dates anew what it stamped past it.
constexpr double kJumpMargin = 2.0;
const Date kWallStart = Date::fromSecondsSinceReferenceDate(800000000.0);

enum class Op {
    stop,
    start,
    preference,
    listToggle,
    ruleSet,
    ruleRemove,
    sceneAdd,
    sceneRename,
    sceneRecolour,
    sceneDelete,
    offlineSceneAdd,  // another program adds a scene to the store of a stopped device
    copy,             // the copier copies what `other`'s folder holds newer to `device`'s folder
    syncAll,          // the copier catches up everywhere
    damageScenes,     // a stopped device's scene store: cut short (value % 5 == 0), missing (1), undecodable list (2),
                      // cut short inside the revisions (3), a NUL inside the revisions (4)
    undecodableScene, // another program writes a scene this version cannot decode into a running device's store
    folderAway,       // the device's folder is unmounted
    folderBack,
    putBack,          // an older copy of the settings file is put back, while the device runs or while it is stopped
    backup,           // the day's backup of the settings
    damageRecord,     // a stopped device's settings record cut short: its start recovers the newest backup
    quickEdits,       // another program adds two scenes in quick succession, while another device's change arrives
    clockStep,        // the device's clock is set `value` minutes off by hand (0: right again, by a time service, or by hand
                      // with `extra` 1)
    clockRecord,      // kept so that older step lists read: a record Orvo no longer keeps; skipped
};

// One step. `target` picks the item, `value` makes the edit's value unique, `other` names a second
// device, `extra` a second item or a variant. With `stopAfter` set, the device stops as by kill -9
// once that many more file changes have landed (fileChanges): every later write is lost, and it is
// torn down without any flush. A step that does not apply when replayed (an edit on a stopped
// device, a scene that is not there) is skipped, so any sub-list of steps can run.
struct Step {
    Op op;
    int device;
    int target = 0;
    int value = 0;
    int other = -1;
    int extra = 0;
    long stopAfter = -1;
};

const char* const kPalette[] = {"blue", "green", "red", "orange", "purple"};

inline QUuid sceneId(int index) { return QUuid(QStringLiteral("{5ce0e000-0000-4000-8000-%1}").arg(index, 12, 10, QLatin1Char('0'))); }
inline QUuid otherProgramSceneId(int index)
{
    return QUuid(QStringLiteral("{0ff1e000-0000-4000-8000-%1}").arg(index, 12, 10, QLatin1Char('0')));
}
// A scene step's target: one of the fixed scenes, or (negative) one another program added.
inline QUuid targetScene(int target) { return target >= 0 ? sceneId(target) : otherProgramSceneId(-target); }
inline std::string sceneName(int target) { return target >= 0 ? std::to_string(target) : uuidString(otherProgramSceneId(-target)).toStdString(); }
inline QString ruleId(int index) { return QStringLiteral("org.model.rule%1").arg(index); }
inline QString listName(int target) { return target / kListMembers == 0 ? QStringLiteral("whitelist") : QStringLiteral("blacklist"); }
inline QString listMember(int target) { return QStringLiteral("org.model.member%1").arg(target % kListMembers); }
inline QString deviceId(int index) { return QStringLiteral("DE71CE00-0000-4000-8000-%1").arg(index + 1, 12, 10, QLatin1Char('0')); }

// The items a user sees of the synced content, each under a key of its own, with its value as text:
// "preference.<name>", "whitelist:<id>" and "blacklist:<id>" (present: empty text), "rule:<id>",
// and "scene:<id>" ("name/colour", or "raw:" and the JSON of a scene this version cannot decode).
// An absent item has no key.
using Items = std::map<QString, QString>;

inline QString preferenceKey(int target)
{
    static const char* const names[] = {"quitTimeout", "enableAutoQuit", "showUsageTips"};
    return QStringLiteral("preference.") + QLatin1String(names[target]);
}
inline QString listKey(int target) { return listName(target) + QLatin1Char(':') + listMember(target); }
inline QString ruleKey(int target) { return QStringLiteral("rule:") + ruleId(target); }
inline QString sceneKey(const QUuid& id) { return QStringLiteral("scene:") + uuidString(id); }
// Which store of a device holds an item: the scene store, or the settings record.
inline bool inSceneStore(const QString& key) { return key.startsWith(QStringLiteral("scene:")); }

inline std::string describe(const Step& s)
{
    std::ostringstream out;
    out << "device " << s.device << ": ";
    switch (s.op) {
    case Op::stop: out << "stop"; break;
    case Op::start: out << "start"; break;
    case Op::preference:
        out << "change " << preferenceKey(s.target).toStdString();
        if (s.target == 0)
            out << " to " << 60 + s.value;
        break;
    case Op::listToggle: out << "toggle " << listMember(s.target).toStdString() << " in the " << listName(s.target).toStdString(); break;
    case Op::ruleSet: out << "set rule " << ruleId(s.target).toStdString() << " to timeout " << 100 + s.value; break;
    case Op::ruleRemove: out << "remove rule " << ruleId(s.target).toStdString(); break;
    case Op::sceneAdd: out << "add scene " << s.target << " as N" << s.value; break;
    case Op::sceneRename: out << "rename scene " << sceneName(s.target) << " to N" << s.value; break;
    case Op::sceneRecolour: out << "recolour scene " << sceneName(s.target) << " " << kPalette[s.value % 5]; break;
    case Op::sceneDelete: out << "delete scene " << sceneName(s.target); break;
    case Op::offlineSceneAdd:
        out << "another program adds scene " << sceneName(-s.target) << " as Offline" << s.value << " while stopped";
        break;
    case Op::copy: out << "the copier copies what device " << s.other << "'s folder holds newer into its folder"; break;
    case Op::syncAll: out << "the copier catches up everywhere"; break;
    case Op::damageScenes:
    {
        static const char* const damages[] = {"is cut short", "goes missing", "gets a scene list that does not decode",
                                              "is cut short inside the revisions", "gets a NUL inside the revisions"};
        out << "the scene store " << damages[s.value % 5] << " while stopped";
    }
        break;
    case Op::undecodableScene:
        out << "another program rewrites scene " << sceneName(s.target) << " as Raw" << s.value << " with "
            << (s.extra % 2 == 0 ? "a policy from a newer version" : "a key missing");
        break;
    case Op::folderAway: out << "the sync folder goes away"; break;
    case Op::folderBack: out << "the sync folder comes back"; break;
    case Op::putBack: out << "an older settings file is put back (copy " << s.value << ")"; break;
    case Op::backup: out << "the day's backup is made"; break;
    case Op::damageRecord: out << "the settings record is cut short while stopped"; break;
    case Op::clockStep:
        if (s.value == 0)
            out << "its clock is set right " << (s.extra == 1 ? "by hand" : "by a time service");
        else
            out << "its clock is set " << std::abs(s.value) / 60.0 << " hours " << (s.value < 0 ? "behind" : "ahead") << " by hand";
        break;
    case Op::clockRecord:
        out << "(a record no longer kept)";
        break;
    case Op::quickEdits:
        out << "another program adds scenes " << sceneName(-s.target) << " and " << sceneName(-s.extra / 2) << " (Quick" << s.value
            << "a, Quick" << s.value << "b) in quick succession";
        if (s.other >= 0)
            out << ", while device " << s.other << "'s quitTimeout " << 60 + s.value << " arrives "
                << (s.extra % 2 == 0 ? "after both are taken in" : "between them");
        break;
    }
    if (s.stopAfter >= 0)
        out << "; killed after " << s.stopAfter << " more file changes";
    return out.str();
}

// A step as a line of text, and back: the operation's name, its numbers, and what it does after a
// "#". A failure's step list is given so, and ORVO_SYNC_MODEL_REPLAY runs such a list again.
inline const char* const kOpNames[] = {"stop", "start", "preference", "listToggle", "ruleSet", "ruleRemove", "sceneAdd",
                                       "sceneRename", "sceneRecolour", "sceneDelete", "offlineSceneAdd", "copy", "syncAll",
                                       "damageScenes", "undecodableScene", "folderAway", "folderBack", "putBack", "backup",
                                       "damageRecord", "quickEdits", "clockStep", "clockRecord"};
static_assert(std::size(kOpNames) == std::size_t(Op::clockRecord) + 1);

inline std::string encodeStep(const Step& s)
{
    std::ostringstream out;
    out << kOpNames[int(s.op)] << ' ' << s.device << ' ' << s.target << ' ' << s.value << ' ' << s.other << ' ' << s.extra << ' '
        << s.stopAfter << "  # " << describe(s);
    return out.str();
}

inline std::optional<Step> decodeStep(const QString& line)
{
    const QStringList fields = line.section(QLatin1Char('#'), 0, 0).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() != 7)
        return std::nullopt;
    const auto name = std::find(std::begin(kOpNames), std::end(kOpNames), fields[0].toStdString());
    if (name == std::end(kOpNames))
        return std::nullopt;
    long n[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        n[i] = fields[i + 1].toLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    return Step{Op(name - std::begin(kOpNames)), int(n[0]), int(n[1]), int(n[2]), int(n[3]), int(n[4]), n[5]};
}

// ---- files, as another program or a file-sync tool sees them ----

inline std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Replaced as other programs do, through a rename, without Orvo's lock or its file-change seam.
inline bool replaceFile(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    const QString staged = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".model-staged");
    {
        QFile file(staged);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return false;
    }
    return std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()) == 0;
}

inline std::optional<Json> readJsonObject(const QString& path)
{
    const auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    auto json = tryParseJson(*bytes);
    if (!json || !json->is_object())
        return std::nullopt;
    return json;
}

// A value a defaults file stores as data.
inline std::optional<QByteArray> dataMember(const Json& file, const char* key)
{
    const auto it = file.find(key);
    if (it == file.end() || !it->is_object() || !it->contains("$data") || !it->at("$data").is_string())
        return std::nullopt;
    return QByteArray::fromBase64(QByteArray::fromStdString(it->at("$data").get<std::string>()));
}
inline void setDataMember(Json& file, const char* key, const QByteArray& bytes)
{
    file[key] = Json::object({{"$data", bytes.toBase64().toStdString()}});
}

// ---- items ----

inline void addSettingsItems(Items& items, const UserSettings& s)
{
    items[preferenceKey(0)] = QString::number(s.quitTimeout.get());
    items[preferenceKey(1)] = s.enableAutoQuit.get() ? QStringLiteral("true") : QStringLiteral("false");
    items[preferenceKey(2)] = s.showUsageTips.get() ? QStringLiteral("true") : QStringLiteral("false");
    for (const auto& member : s.whitelist.get())
        items[QStringLiteral("whitelist:") + member] = QString();
    for (const auto& member : s.blacklist.get())
        items[QStringLiteral("blacklist:") + member] = QString();
    for (const auto& [id, rule] : s.appConfigs.get())
        items[QStringLiteral("rule:") + id] = QString::number(rule.customTimeout.value_or(-1));
}

inline std::optional<QString> valueOf(const Items& items, const QString& key)
{
    const auto it = items.find(key);
    return it == items.end() ? std::nullopt : std::optional<QString>(it->second);
}

// Calls visit(key, a's value, b's value) for each item whose value (none: absent) differs.
template <typename Visit>
void forEachDifference(const Items& a, const Items& b, Visit&& visit)
{
    std::set<QString> keys;
    for (const auto& [key, value] : a)
        keys.insert(key);
    for (const auto& [key, value] : b)
        keys.insert(key);
    for (const auto& key : keys)
        if (const auto x = valueOf(a, key), y = valueOf(b, key); x != y)
            visit(key, x, y);
}

inline QString sceneValue(const SceneConfig& scene) { return scene.name + QLatin1Char('/') + scene.colorName; }
inline QString rawSceneValue(const Json& element) { return QStringLiteral("raw:") + QString::fromUtf8(dumpJsonSortedKeys(element)); }

// The scenes a stored list holds: those this version decodes, and (with `raw`) those it cannot,
// by the identifier they carry.
inline void addStoredScenes(Items& items, const std::optional<QByteArray>& list, bool decodable, bool raw)
{
    const auto document = list ? tryParseJson(*list) : std::nullopt;
    if (!document || !document->is_array())
        return;
    for (const auto& element : *document) {
        try {
            const QuietTimeoutChecks quiet;
            const auto scene = decodeJson<SceneConfig>(element);
            if (decodable)
                items[sceneKey(scene.id)] = sceneValue(scene);
        } catch (const std::exception&) {
            if (!raw || !element.is_object() || !element.contains("id") || !element.at("id").is_string())
                continue;
            const QString text = QString::fromStdString(element.at("id").get<std::string>());
            const auto id = parseCanonicalUuid(text);
            items[id ? sceneKey(*id) : QStringLiteral("scene:") + text] = rawSceneValue(element);
        }
    }
}

// The settings record held in a standard defaults file's bytes.
inline std::unique_ptr<UserSettings> recordOf(const std::optional<QByteArray>& fileBytes)
{
    const auto file = fileBytes ? tryParseJson(*fileBytes) : std::nullopt;
    const auto record = file && file->is_object() ? dataMember(*file, UserSettings::kUserDefaultsKey) : std::nullopt;
    if (!record)
        return nullptr;
    const QuietTimeoutChecks quiet;
    return UserSettings::decoded(*record);
}

// ---- the clock ----

// Virtual time for every device: due work runs in time order, each piece as the device whose code
// scheduled it (its home, its clock, its hooks), as if each device were a process of its own sharing
// one real time. Installs itself as the main scheduler.
class DeviceClock final : public Scheduler {
public:
    using Enter = std::function<void(int device)>;
    explicit DeviceClock(Enter enter) : enter_(std::move(enter))
    {
        previous_ = &Scheduler::main();
        Scheduler::setMain(this);
    }
    ~DeviceClock() override
    {
        if (&Scheduler::main() == this)
            Scheduler::setMain(previous_ == this ? nullptr : previous_);
    }
    DeviceClock(const DeviceClock&) = delete;
    DeviceClock& operator=(const DeviceClock&) = delete;

    double now() const override { return now_; }
    Date wallNow() const override { return kWallStart.addingSeconds(now_ + (context_ >= 0 ? errors_[context_] : 0.0)); }
    double error(int device) const { return errors_[device]; }
    // The device's clock is set off by `seconds` from real time, by hand or by a time service (the
    // program cannot tell which): what that device asked to be told of it runs next, as that device.
    void setError(int device, double seconds)
    {
        errors_[device] = seconds;
        for (const auto& [owner, watcher] : watchers_)
            if (owner == device)
                add(now_, 0, [watcher] { (*watcher)(); }, device);
    }
    Subscription onWallClockSet(std::function<void()> fn) override
    {
        auto watcher = std::make_shared<std::function<void()>>(std::move(fn));
        watchers_.emplace_back(context_, watcher);
        return Subscription([this, watcher] { std::erase_if(watchers_, [&](const auto& w) { return w.second == watcher; }); });
    }
    void post(std::function<void()> fn) override { after(0, std::move(fn)); }
    ScheduledWork after(double delay, std::function<void()> fn, double = 0) override { return add(now_ + std::max(0.0, delay), 0, std::move(fn)); }
    ScheduledWork every(double interval, std::function<void()> fn, double = 0) override
    {
        interval = std::max(1e-6, interval);
        return add(now_ + interval, interval, std::move(fn));
    }

    int context() const { return context_; }
    void setContext(int device) { context_ = device; }

    // Runs the work due before `target` (with `inclusive`, also what falls due at it), of one
    // device alone when `only` names one, then sets the clock to `target`. Work of other devices
    // left behind runs late, at the next call that runs it.
    void runUntil(double target, bool inclusive, int only = -1)
    {
        for (;;) {
            Item item;
            double due = 0;
            {
                std::lock_guard guard(lock_);
                const auto it = std::find_if(queue_.begin(), queue_.end(), [&](const auto& e) { return only < 0 || e.second.device == only; });
                if (it == queue_.end())
                    break;
                due = it->first.first;
                if (inclusive ? due > target + 1e-9 : due >= target)
                    break;
                item = std::move(it->second);
                queue_.erase(it);
                now_ = std::max(now_, due);
                if (item.interval > 0 && !*item.cancelled)
                    queue_.emplace(Key{due + item.interval, sequence_++}, Item{item.fn, item.cancelled, item.interval, item.device});
            }
            if (*item.cancelled)
                continue;
            const int saved = context_;
            if (item.device != saved)
                enter_(item.device);
            item.fn();
            if (context_ != saved)
                enter_(saved);
        }
        now_ = std::max(now_, target);
    }
    void advance(double seconds, int only = -1) { runUntil(now_ + seconds, true, only); }
    // The device's process ended: its timers and posted work end with it.
    void drop(int device)
    {
        std::lock_guard guard(lock_);
        std::erase_if(queue_, [&](const auto& e) { return e.second.device == device; });
    }

private:
    using Key = std::pair<double, std::uint64_t>;
    struct Item {
        std::function<void()> fn;
        std::shared_ptr<bool> cancelled;
        double interval = 0;
        int device = -1;
    };
    ScheduledWork add(double due, double interval, std::function<void()> fn, std::optional<int> device = std::nullopt)
    {
        auto cancelled = std::make_shared<bool>(false);
        std::lock_guard guard(lock_);
        queue_.emplace(Key{due, sequence_++}, Item{std::move(fn), cancelled, interval, device.value_or(context_)});
        return ScheduledWork(cancelled);
    }

    Enter enter_;
    Scheduler* previous_ = nullptr;
    mutable std::mutex lock_;
    std::map<Key, Item> queue_;
    double now_ = 0;
    std::uint64_t sequence_ = 0;
    int context_ = -1;
    double errors_[kDevices] = {kClockErrors[0], kClockErrors[1], kClockErrors[2]};
    std::vector<std::pair<int, std::shared_ptr<std::function<void()>>>> watchers_;
};

// ---- devices ----

struct Device {
    int index = 0;
    QString id;
    QString home;   // its XDG_CONFIG_HOME and XDG_DATA_HOME are config/ and data/ below it
    QString folder; // its copy of the sync folder
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<UserSettings> settings;
    std::unique_ptr<SceneConfigManager> scenes;
    std::unique_ptr<CloudSyncManager> sync;

    bool up() const { return sync != nullptr; }
    QString configHome() const { return home + QStringLiteral("/config"); }
    QString dataHome() const { return home + QStringLiteral("/data"); }
    QString standardPath() const
    {
        return configHome() + QStringLiteral("/Orvo/") + QLatin1String(UserDefaults::kStandardDomain) + QStringLiteral(".json");
    }
    QString scenePath() const
    {
        return configHome() + QStringLiteral("/Orvo/") + FocusDistributionBoundary::current().suiteName + QStringLiteral(".json");
    }
    QString ownFileName() const { return SyncFolderStore::deviceFileName(id); }
    SyncFolderStore* folderStore() const { return sync ? dynamic_cast<SyncFolderStore*>(sync->store().kvs().get()) : nullptr; }
    const SceneConfig* scene(const QUuid& sceneId) const
    {
        for (const auto& s : scenes->scenes.get())
            if (s.id == sceneId)
                return &s;
        return nullptr;
    }
};

// The device whose code runs now: the settings and scenes reach their sync manager through the
// process-wide hooks, which ask this.
inline Device* current = nullptr;

// ---- the model ----

class SyncModel {
public:
    explicit SyncModel(const QString& root) : root_(root), clock_([this](int device) { enter(device); })
    {
        ownConfigHome_ = qgetenv("XDG_CONFIG_HOME");
        ownDataHome_ = qgetenv("XDG_DATA_HOME");
        for (int i = 0; i < kDevices; ++i) {
            Device& d = devices_[i];
            d.index = i;
            d.id = deviceId(i);
            d.home = root_ + QStringLiteral("/device-%1").arg(i);
            d.folder = root_ + QStringLiteral("/folder-%1").arg(i);
            QDir().mkpath(d.folder);
            const Inside inside(*this, i);
            d.defaults = UserDefaults::standard();
            d.defaults->setString(QString::fromLatin1(CloudSyncManager::kSyncFolderKey), d.folder);
            d.defaults->setString(QString::fromLatin1(CloudSyncManager::kSyncDeviceKey), d.id);
            auto settings = UserSettings::load(d.defaults);
            settings->portableProfileDeviceID = d.id;
            settings->enableCloudSync = true;
            settings->save();
            settings->flushForTermination();
            settings.reset();
            d.defaults.reset();
            clock_.drop(i);
        }
        for (int i = 0; i < kDevices; ++i)
            start(i, false);
        clock_.advance(kLandingSeconds);
        noteUploads();
        syncAll();
        oracle_ = items(0);
        for (int i = 1; i < kDevices; ++i)
            if (items(i) != oracle_)
                problem_ = "the devices do not agree after they first synced";
    }
    ~SyncModel()
    {
        for (int i = 0; i < kDevices; ++i)
            if (devices_[i].up())
                stop(i, true);
        fileChanges::clearFault();
        enter(-1);
    }
    SyncModel(const SyncModel&) = delete;
    SyncModel& operator=(const SyncModel&) = delete;

    // Whether the last step synced every device with every folder there: the time to check. Not
    // while a clock is off: what one device dates after another's clock waits for that clock.
    bool settled() const
    {
        return settled_ && std::all_of(std::begin(offMinutes_), std::end(offMinutes_), [](int minutes) { return minutes == 0; });
    }

    // The most file changes an operation of that kind was seen to make: a kill is drawn up to one
    // past it, so over a run every write point of each operation is hit.
    long changesOf(Op op) const
    {
        const auto it = changes_.find(op);
        return it == changes_.end() ? 4 : it->second;
    }

    Step randomStep(std::mt19937& random, int value);
    bool run(const Step& step);
    // Every device started, every clock right, every folder back, and the copier caught up.
    void finish()
    {
        for (int i = 0; i < kDevices; ++i) {
            if (offMinutes_[i] != 0)
                setClock(i, 0);
            if (away_[i])
                folderBack(i);
            if (!devices_[i].up())
                start(i, false);
        }
        clock_.advance(SyncFolderStore::kRetrySeconds + kLandingSeconds);
        noteUploads();
        syncAll();
    }

    // What is wrong once every device is up, synced and quiet; nothing when all is well.
    std::optional<std::string> check();

private:
    // Runs the code that follows as device `index` (-1: as the test itself) and returns to the
    // device that ran before.
    class Inside {
    public:
        Inside(SyncModel& model, int index) : model_(model), saved_(model.clock_.context()) { model_.enter(index); }
        ~Inside() { model_.enter(saved_); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

    private:
        SyncModel& model_;
        int saved_;
    };

    void enter(int index)
    {
        if (index == entered_ && clock_.context() == index)
            return;
        entered_ = index;
        clock_.setContext(index);
        if (index < 0) {
            qputenv("XDG_CONFIG_HOME", ownConfigHome_);
            qputenv("XDG_DATA_HOME", ownDataHome_);
            current = nullptr;
            return;
        }
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(devices_[index].configHome()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(devices_[index].dataHome()));
        current = &devices_[index];
    }

    // Time passes; while a device is dying only its own work runs.
    void advance(double seconds) { clock_.advance(seconds, dying_); }
    void advanceTo(double target, bool inclusive) { clock_.runUntil(target, inclusive, dying_); }

    // ---- devices' lives ----

    // As orvo starts: the settings from the standard defaults, the scenes moved to the app-group
    // suite, then sync over the folder this device chose.
    void start(int index, bool dying)
    {
        Device& d = devices_[index];
        const Inside inside(*this, index);
        // What other programs put in its stores while it was stopped is in its memory from now on.
        const long seq = takeIn();
        readBack(index);
        d.defaults = UserDefaults::standard();
        d.settings = std::shared_ptr<UserSettings>(UserSettings::load(d.defaults));
        d.scenes = std::make_unique<SceneConfigManager>(FocusDistributionBoundary::current());
        d.scenes->connectToAppGroup();
        d.sync = std::make_unique<CloudSyncManager>();
        d.sync->createBackup = {};
        d.sync->markerDefaults = d.defaults;
        d.sync->followSyncFolder(d.defaults);
        d.sync->start(d.settings, d.scenes.get());
        // A clock found behind at the start was set back where Orvo could not see it.
        if (clock_.error(index) < -kJumpMargin)
            jumps_.push_back({index, clock_.now() + clock_.error(index) - kJumpMargin, clock_.now()});
        // Dated now, by this device's clock.
        for (auto& [key, edits] : edits_)
            for (auto& edit : edits)
                if (edit.device == index && edit.heldSince == kNotHeld && !edit.lost) {
                    edit.heldSince = seq;
                    markWrong(edit);
                }
        datedAnew(index);
        dateRevived(index, true);
        if (!dying)
            std::erase_if(pendingOffline_, [&](const auto& entry) { return entry.second == index; });
    }

    // A clean stop flushes what is owed, as orvo does at SIGTERM; a kill (`clean` false) lands no
    // more file changes from the moment it is called, and tears the device down as the end of its
    // process does: no flush, no timer or posted work left.
    void stop(int index, bool clean)
    {
        Device& d = devices_[index];
        const Inside inside(*this, index);
        if (clean) {
            d.settings->flushForTermination();
            d.defaults->flush();
            d.scenes->currentDefaults()->flush();
        } else {
            fileChanges::injectFault(fileChanges::Fault::fail, 0);
        }
        std::weak_ptr<UserDefaults> standard = d.defaults;
        std::weak_ptr<UserDefaults> sceneStore = d.scenes->currentDefaults();
        d.sync->stop();
        d.sync.reset();
        d.scenes.reset();
        d.settings.reset();
        d.defaults.reset();
        clock_.drop(index);
        if (!clean)
            fileChanges::clearFault();
        if (!standard.expired() || !sceneStore.expired())
            problem_ = "device " + std::to_string(index) + "'s stores outlived its process";
        if (clean)
            if (const auto bytes = readFile(d.standardPath())) {
                snapshots_[index].push_back({*bytes, ++seq_});
                if (snapshots_[index].size() > 4)
                    snapshots_[index].erase(snapshots_[index].begin());
            }
    }

    // ---- what devices hold ----

    Items items(int index)
    {
        const Device& d = devices_[index];
        const Inside inside(*this, index);
        Items held;
        addSettingsItems(held, *d.settings);
        for (const auto& scene : d.scenes->scenes.get())
            held[sceneKey(scene.id)] = sceneValue(scene);
        addStoredScenes(held, d.scenes->currentDefaults()->data(QString::fromLatin1(SceneConfigManager::scenesKey)), false, true);
        return held;
    }

    // What a device's store files hold now, read as another program would.
    Items storedItems(int index) const
    {
        const Device& d = devices_[index];
        Items stored;
        if (const auto record = recordOf(readFile(d.standardPath())))
            addSettingsItems(stored, *record);
        if (const auto file = readJsonObject(d.scenePath()))
            addStoredScenes(stored, dataMember(*file, SceneConfigManager::scenesKey), true, true);
        return stored;
    }

    // ---- the folders and the copier ----

    // The moment a device takes an edit into its memory. The uploads that landed before it are
    // noted first, so that only those after it count as holding the edit.
    long takeIn()
    {
        noteUploads();
        return ++seq_;
    }

    // A change of a device's own file in its own folder is an upload that landed: it holds every
    // edit the device held before it.
    void noteUploads()
    {
        for (int i = 0; i < kDevices; ++i) {
            if (away_[i])
                continue;
            const QByteArray bytes = readFile(devices_[i].folder + QLatin1Char('/') + devices_[i].ownFileName()).value_or(QByteArray());
            if (bytes == ownBytes_[i])
                continue;
            ownBytes_[i] = bytes;
            if (bytes.isEmpty())
                continue;
            versions_[i][devices_[i].ownFileName()] = ++version_;
            uploadedAt_[i] = ++seq_;
        }
    }

    // As a file-sync tool does: each device file that `from`'s folder holds in a newer version than
    // `to`'s is copied there through a rename, and `to`'s watcher sees its folder change.
    bool copyNewer(int from, int to, bool deliver = true)
    {
        if (from == to || away_[from] || away_[to])
            return false;
        bool copied = false;
        for (const auto& [name, version] : versions_[from]) {
            auto& theirs = versions_[to][name];
            if (version <= theirs)
                continue;
            const auto bytes = readFile(devices_[from].folder + QLatin1Char('/') + name);
            if (!bytes)
                continue;
            if (replaceFile(devices_[to].folder + QLatin1Char('/') + name, *bytes)) {
                theirs = version;
                copied = true;
            }
        }
        if (copied && deliver)
            folderChanged(to);
        return copied;
    }
    void folderChanged(int index)
    {
        if (!devices_[index].up() || away_[index])
            return;
        const Inside inside(*this, index);
        if (auto* store = devices_[index].folderStore())
            store->folderChanged();
    }

    // The copier catches up everywhere, again and again while devices answer with writes of their own.
    void syncAll()
    {
        settled_ = false;
        for (int round = 0; round < kSettleRounds; ++round) {
            bool copied = false;
            for (int from = 0; from < kDevices; ++from)
                for (int to = 0; to < kDevices; ++to)
                    copied = copyNewer(from, to) || copied;
            clock_.advance(kLandingSeconds);
            noteUploads();
            if (!copied) {
                settled_ = std::all_of(std::begin(devices_), std::end(devices_), [](const Device& d) { return d.up(); })
                    && std::none_of(std::begin(away_), std::end(away_), [](bool away) { return away; });
                if (settled_ && std::all_of(std::begin(offMinutes_), std::end(offMinutes_), [](int minutes) { return minutes == 0; }))
                    aheadStampsTravel_ = false;
                return;
            }
        }
        unsettled_ = "the devices kept writing their folders after " + std::to_string(kSettleRounds) + " rounds of the copier";
    }

    void folderAway(int index)
    {
        const QString& folder = devices_[index].folder;
        if (std::rename(QFile::encodeName(folder).constData(), QFile::encodeName(folder + QStringLiteral(".away")).constData()) != 0)
            return;
        away_[index] = true;
        // The folder's watcher sees it go.
        if (devices_[index].up()) {
            const Inside inside(*this, index);
            if (auto* store = devices_[index].folderStore())
                store->folderChanged();
        }
    }
    // The device's clock set `minutes` off real time (0: right, but for its small error), by hand or by
    // a time service, while it runs or while it is stopped.
    void setClock(int index, int minutes)
    {
        if (minutes == 0 && offMinutes_[index] != 0)
            aheadStampsTravel_ = true;
        offMinutes_[index] = minutes;
        const double error = kClockErrors[index] + minutes * 60.0;
        if (devices_[index].up() && error < clock_.error(index) - kJumpMargin)
            jumps_.push_back({index, clock_.now() + error - kJumpMargin, clock_.now()});
        clock_.setError(index, error);
        if (devices_[index].up())
            datedAnew(index);
        dateRevived(index);
    }
    void folderBack(int index)
    {
        const QString& folder = devices_[index].folder;
        if (std::rename(QFile::encodeName(folder + QStringLiteral(".away")).constData(), QFile::encodeName(folder).constData()) == 0)
            away_[index] = false;
        if (devices_[index].up())
            readBack(index);
    }
    // A value an older file put back, or a backup recovered, brought with a stamp of the device's own
    // past real time (made while its clock ran ahead) counts as an edit made at the first start or
    // setting of the clock that finds the stamp past the clock; one that can no longer lie past a
    // right clock, or that a later edit of the device's replaced, stands as it was first made, as
    // does a recovered one its start finds past the clock (it dates nothing).
    void dateRevived(int index, bool starting = false)
    {
        if (!devices_[index].up())
            return;
        const double real = (kWallStart.unixSeconds() + clock_.now()) * 1000.0;
        const double deviceStamp = real + clock_.error(index) * 1000.0;
        const double tolerance = double(portableRevisions::kClockTolerance);
        for (auto& [key, edits] : edits_)
            for (auto it = edits.begin(); it != edits.end(); ++it) {
                auto& edit = *it;
                if (edit.device != index || edit.revived == Revived::no)
                    continue;
                const bool replaced = std::any_of(std::next(it), edits.end(), [&](const Edit& e) { return e.device == index && !e.lost; });
                const bool past = double(edit.revivedStamp) > deviceStamp + tolerance;
                if (edit.revived == Revived::unlessPastAtStart) {
                    if (!starting)
                        continue;
                    edit.revived = past ? Revived::no : Revived::atSettle;
                    if (past) {
                        edit.lost = true;
                        edit.lostAt = ++seq_;
                        continue;
                    }
                }
                if (!replaced && past) {
                    edit.revived = Revived::no;
                    edit.time = clock_.now();
                    markWrong(edit);
                } else if (replaced || double(edit.revivedStamp) <= real + tolerance) {
                    edit.revived = Revived::no;
                    edit.lost = true;
                    edit.lostAt = ++seq_;
                }
            }
    }
    // The device reads its own file in its folder back after its store went back to an older state:
    // an edit kept only by that file (viaOwnFile), whose stamp there lies past the clock now, was
    // made ahead, and dates at most just below what the store holds of the item: it may be lost.
    void readBack(int index)
    {
        if (away_[index])
            return;
        const Device& d = devices_[index];
        std::optional<PortableSettingsProfile> own;
        if (const auto file = readJsonObject(d.folder + QLatin1Char('/') + d.ownFileName())) {
            const auto values = file->find("values");
            if (values != file->end() && values->is_object()) {
                const auto entry = values->find(PortableSettingsStore::profileKey);
                if (entry != values->end() && entry->is_object() && entry->contains("data") && entry->at("data").is_string())
                    own = PortableSettingsProfile::decoded(QByteArray::fromBase64(QByteArray::fromStdString(entry->at("data").get<std::string>())));
            }
        }
        const double deviceStamp = (kWallStart.unixSeconds() + clock_.now() + clock_.error(index)) * 1000.0;
        for (auto& [key, edits] : edits_)
            for (auto& edit : edits) {
                if (edit.device != index || !edit.viaOwnFile)
                    continue;
                edit.viaOwnFile = false;
                if (!own)
                    continue;
                const auto revision = profileRevisionOf(*own, key);
                if (revision.deviceID == d.id && double(revision.counter) > deviceStamp + double(portableRevisions::kClockTolerance))
                    edit.mayBeLost = true;
            }
    }

    // ---- the oracle ----
    //
    // Every edit of an item is kept with the time it was made (real time, the clock without any
    // device's error), so the expected value of each item is that of its last edit in one global
    // order, whichever devices saw which edits first.
    //
    // An edit lives in the store of the device that made it (for another program's edit, the device
    // whose store it wrote) from the moment that device holds it, and everywhere once that device
    // uploaded after that moment: its file is in its folder, copied on from there, and taken in by
    // other devices. Damage to a store (cut short, missing, undecodable, an older record restored
    // from a backup or put back while stopped) loses exactly the edits of that device that the
    // store held and nothing else does: those it made and never uploaded, unless the restored record
    // itself holds them (it was taken after the device held them), or the edit was a deletion that
    // the damaged store still records (a tombstone needs no content). Such an edit is gone: the item
    // may come back only from another device or the folder (or an older copy of the record, taken
    // while the device held it, put back), so the expected value is then that of the item's last
    // edit that survived. An edit interrupted by a kill counts as made only when its store holds it
    // after the kill. Orvo dates the edits other programs make while it is stopped only when it
    // starts; until that device has started, nothing else edits such an item, so that date and the
    // real one order it alike.

    static constexpr long kNotHeld = LONG_MAX;
    // A value an older file put back, or a backup recovered, brought with a stamp of the device's own
    // past real time: dated anew at the first start or setting of the clock that finds it past the
    // clock; a recovered backup's that its start finds past the clock dates nothing (dateRevived()).
    enum class Revived { no, atSettle, unlessPastAtStart };
    struct Edit {
        double time;
        std::optional<QString> value;
        int device;
        long heldSince; // when the device first held it (kNotHeld: not yet)
        bool lost = false;
        long lostAt = 0;
        // How far its device's clock was off real time when it was made (`error`, ahead when positive),
        // and until when real time may not order it: one made behind, against those made before it;
        // one made ahead, until its device dates it anew (a setting of the clock, or a start, that
        // finds its stamp past the clock).
        double error = 0;
        double wrongBy = 0;
        double wrongUntil = std::numeric_limits<double>::infinity();
        // Its store lost the revision that dated it but kept it: it stands where nothing dated does.
        bool undated = false;
        Revived revived = Revived::no;
        std::uint64_t revivedStamp = 0;
        // Kept only by its device's own file in its folder since its store went back to an older
        // state, until the device reads that file back (readBack()).
        bool viaOwnFile = false;
        // Read back with a stamp past the clock: it dates below what the store holds, and may be lost.
        bool mayBeLost = false;
    };

    void made(const QString& key, std::optional<QString> value, int device, long heldSince = -1)
    {
        Edit edit{clock_.now(), std::move(value), device, heldSince < 0 ? takeIn() : heldSince};
        if (edit.heldSince != kNotHeld)
            markWrong(edit);
        edits_[key].push_back(std::move(edit));
    }

    void markWrong(Edit& edit)
    {
        edit.error = clock_.error(edit.device);
        edit.wrongBy = std::abs(edit.error);
        edit.wrongUntil = edit.error < 0 ? edit.time : std::numeric_limits<double>::infinity();
    }
    // A setting of the device's clock, or its start, dates anew what it stamped ahead and finds past
    // the clock now.
    void datedAnew(int index)
    {
        const double tolerance = double(portableRevisions::kClockTolerance) / 1000.0;
        for (auto& [key, edits] : edits_)
            for (auto& edit : edits)
                if (edit.device == index && std::isinf(edit.wrongUntil) && edit.time + edit.error > clock_.now() + clock_.error(index) + tolerance)
                    edit.wrongUntil = clock_.now();
    }

    // Whether real time cannot order two edits of one item: made on two devices, one whose clock was
    // off, at its edit, by more than the time between them, the other before that one was dated anew
    // (wrongUntil); or one made on a device before its clock was set back, in the span the setting
    // jumped over (its stamp lay past the clock, and was dated anew, where copies elsewhere may keep
    // it as it was), and the other in that span too, or made there while its clock stayed wrong by
    // more than the time between them.
    bool uncertain(const Edit& a, const Edit& b) const
    {
        constexpr double margin = 1.0;
        const auto wrong = [&](const Edit& x, const Edit& y) {
            return std::abs(x.time - y.time) <= x.wrongBy + margin && y.time <= x.wrongUntil + margin;
        };
        if (a.device != b.device && (wrong(a, b) || wrong(b, a)))
            return true;
        const Edit& first = a.time <= b.time ? a : b;
        const Edit& second = &first == &a ? b : a;
        return std::any_of(jumps_.begin(), jumps_.end(), [&](const Jump& jump) {
            const auto within = [&](const Edit& e) { return e.time >= jump.from && e.time <= jump.at; };
            if (a.device != jump.device && b.device != jump.device)
                return false;
            if (within(a) && within(b))
                return true;
            return first.device == jump.device && second.device == jump.device && within(first) && second.time >= jump.at
                && second.time - first.time <= second.wrongBy + margin;
        });
    }

    // The device that stamped the revision a device holds of an item (empty: none).
    QString stampedBy(int index, const QString& key)
    {
        const Device& d = devices_[index];
        const Inside inside(*this, index);
        if (inSceneStore(key)) {
            const auto& stamps = d.scenes->stamps();
            const auto it = stamps.find(key.mid(key.indexOf(QLatin1Char(':')) + 1));
            return it == stamps.end() ? QString() : it->second.revision.deviceID;
        }
        return settingsRevisionOf(*d.settings, key).deviceID;
    }

    // The newest revision a settings record holds of an item (counter 0: none).
    static PortableSettingsProfile::ItemRevision settingsRevisionOf(const UserSettings& settings, const QString& key)
    {
        return revisionOf(settings.portableProfileFieldRevisions, settings.portableProfileItemRevisions, key);
    }
    // The same of a profile, the scenes' included.
    static PortableSettingsProfile::ItemRevision profileRevisionOf(const PortableSettingsProfile& profile, const QString& key)
    {
        if (inSceneStore(key)) {
            const auto it = profile.itemRevisions.find(QStringLiteral("scenes:") + key.mid(key.indexOf(QLatin1Char(':')) + 1));
            return it == profile.itemRevisions.end() ? PortableSettingsProfile::ItemRevision{} : it->second;
        }
        return revisionOf(profile.fieldRevisions, profile.itemRevisions, key);
    }
    template <typename Fields, typename Items>
    static PortableSettingsProfile::ItemRevision revisionOf(const Fields& fields, const Items& items, const QString& key)
    {
        const QString item = key.mid(key.indexOf(QLatin1Char(':')) + 1);
        PortableSettingsProfile::ItemRevision newest;
        const auto take = [&](const auto& map, const QString& name) {
            if (const auto it = map.find(name); it != map.end() && it->second.counter >= newest.counter) {
                newest.counter = it->second.counter;
                newest.deviceID = it->second.deviceID;
            }
        };
        if (key.startsWith(QStringLiteral("preference.")))
            take(fields, QStringLiteral("preferences.") + key.mid(key.indexOf(QLatin1Char('.')) + 1));
        else if (key.startsWith(QStringLiteral("rule:"))) {
            take(fields, PortableSettingsProfile::appRuleFieldKey(item));
            take(items, PortableSettingsProfile::appRuleItemKey(item));
        } else
            take(items, key);
        return newest;
    }

    // Device `index`'s scene store or settings record was damaged; `restoredAt` tells when the
    // record put in its place (a backup, an older file) was taken, `tombstones` which deleted items
    // the damaged store still records as deleted.
    void loseUnuploaded(int index, bool sceneStore, std::optional<long> restoredAt, const std::set<QString>& tombstones = {})
    {
        for (auto& [key, edits] : edits_) {
            if (inSceneStore(key) != sceneStore)
                continue;
            for (auto& edit : edits) {
                if (edit.device != index)
                    continue;
                const bool restored = restoredAt && edit.heldSince < *restoredAt;
                // A record taken before a later damage lost the edit brings it back.
                if (edit.lost && restored && edit.lostAt > *restoredAt)
                    edit.lost = false;
                if (edit.lost)
                    continue;
                const bool uploaded = edit.heldSince != kNotHeld && uploadedAt_[index] > edit.heldSince;
                const bool tombstoned = !edit.value && tombstones.count(key) > 0;
                edit.lost = !uploaded && !restored && !tombstoned;
                if (edit.lost)
                    edit.lostAt = ++seq_;
                else if (!restored && !tombstoned)
                    edit.viaOwnFile = true;
            }
        }
        if (sceneStore)
            std::erase_if(pendingOffline_, [&](const auto& entry) {
                const auto it = edits_.find(sceneKey(otherProgramSceneId(entry.first)));
                return entry.second == index && it != edits_.end() && it->second.back().lost;
            });
    }

    // The values an item may hold: that of its last edit that survived, in real time. Where real
    // time cannot order two edits (uncertain()), either; an edit whose store lost what dated it
    // (`undated`) only where nothing dated survived; where edits may be lost, also those as if any of
    // them were.
    std::vector<std::optional<QString>> allowed(const QString& key) const
    {
        auto out = allowedAmong(key, false, nullptr);
        const auto it = edits_.find(key);
        if (it == edits_.end() || std::none_of(it->second.begin(), it->second.end(), [](const Edit& e) { return !e.lost && e.mayBeLost; }))
            return out;
        // The last one kept of those that may be lost decides as if the rest were: each in turn, and none.
        std::vector<const Edit*> kept{nullptr};
        for (const auto& edit : it->second)
            if (!edit.lost && edit.mayBeLost)
                kept.push_back(&edit);
        for (const Edit* only : kept)
            for (auto& value : allowedAmong(key, true, only))
                if (std::find(out.begin(), out.end(), value) == out.end())
                    out.insert(out.begin(), value);
        return out;
    }
    // With `lose`, of the edits that may be lost only `kept` (none: none) is kept.
    std::vector<std::optional<QString>> allowedAmong(const QString& key, bool lose, const Edit* kept) const
    {
        std::vector<const Edit*> alive;
        if (const auto it = edits_.find(key); it != edits_.end())
            for (const auto& edit : it->second)
                if (!edit.lost && !(lose && edit.mayBeLost && &edit != kept))
                    alive.push_back(&edit);
        if (std::any_of(alive.begin(), alive.end(), [](const Edit* e) { return !e->undated; }))
            std::erase_if(alive, [](const Edit* e) { return e->undated; });
        if (alive.empty()) {
            const auto it = oracle_.find(key);
            return {it == oracle_.end() ? std::nullopt : std::optional<QString>(it->second)};
        }
        // The latest first: an edit is mostly followed by one of the last few, and a long run's
        // history would otherwise be walked whole for each of its edits.
        std::vector<const Edit*> latestFirst = alive;
        std::stable_sort(latestFirst.begin(), latestFirst.end(), [](const Edit* a, const Edit* b) { return a->time > b->time; });
        std::vector<std::optional<QString>> out;
        for (const Edit* e : alive) {
            const bool followed = std::any_of(latestFirst.begin(), latestFirst.end(), [&](const Edit* f) {
                return f != e && (f->time > e->time || (f->time == e->time && f > e)) && !uncertain(*e, *f);
            });
            if (!followed && std::find(out.begin(), out.end(), e->value) == out.end())
                out.push_back(e->value);
        }
        return out;
    }
    std::optional<QString> expected(const QString& key) const { return allowed(key).back(); }

    // Another program's scene that nobody else may edit before the device that holds it starts.
    bool blocked(const QUuid& id, int device) const
    {
        for (const auto& [k, holder] : pendingOffline_)
            if (otherProgramSceneId(k) == id && holder != device)
                return true;
        return false;
    }

    // ---- steps ----
    bool holds(int index, const QUuid& id);
    bool canAdd(int index, int k);
    void arm(int index, long landing);
    void edit(const Step& step);
    void otherProgramAdds(int index, const SceneConfig& scene);
    void quickEdits(const Step& step, bool killing);
    bool undecodableScene(const Step& step);
    bool damageScenes(const Step& step);
    bool damageRecord(const Step& step);
    bool putBack(const Step& step);
    std::optional<QString> newestBackup(int index);
    std::optional<QByteArray> backupBytes(int index, const QString& name);
    void revive(int index, const UserSettings& record, Revived kind);

    QString root_;
    DeviceClock clock_;
    Device devices_[kDevices];
    QByteArray ownConfigHome_;
    QByteArray ownDataHome_;
    int entered_ = -2;
    // While a device is being killed: only its work runs.
    int dying_ = -1;
    Items oracle_; // every item as all devices agreed it at the start
    std::map<QString, std::vector<Edit>> edits_;
    // Orvo's own edits of the running step: made only if their store holds them after a kill.
    std::vector<std::pair<QString, Edit>> ownEdits_;
    // Events in the order they happened: uploads, edits taken in, snapshots.
    long seq_ = 0;
    long uploadedAt_[kDevices] = {};
    QByteArray ownBytes_[kDevices];
    // Each folder's version of each device file (the copier's bookkeeping); a newer one is copied.
    std::map<QString, long> versions_[kDevices];
    long version_ = 0;
    bool away_[kDevices] = {};
    // Each time a device dated anew what it stamped past its clock, set back: the span of real time
    // the setting jumped over (from `from` to `at`).
    struct Jump {
        int device;
        double from;
        double at;
    };
    std::vector<Jump> jumps_;
    // How far each device's clock is set off real time, in minutes; at most one at a time, and not
    // while copies of the files one clock dated wrong may still travel (from its setting right until
    // the copier catches up everywhere): the cases are those of one clock wrong.
    int offMinutes_[kDevices] = {};
    bool aheadStampsTravel_ = false;
    // Copies of each device's settings file as it was at a stop, and when.
    std::vector<std::pair<QByteArray, long>> snapshots_[kDevices];
    // The backups this model made, by file name, and when.
    std::map<QString, long> backups_[kDevices];
    // Scenes another program added while a device was stopped (pool index → that device).
    std::map<int, int> pendingOffline_;
    std::map<Op, long> changes_;
    bool settled_ = false;
    std::string unsettled_;
    std::string problem_;
};

// ---- steps ----

inline Step SyncModel::randomStep(std::mt19937& random, int value)
{
    std::uniform_int_distribution<int> percent(0, 99);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const auto killed = [&](Op op) -> long { return percent(random) < 8 ? pick(int(changesOf(op)) + 2) : -1; };
    const int i = pick(kDevices);
    const Device& d = devices_[i];
    const int roll = percent(random);
    if (roll < 16) {
        int from = pick(kDevices - 1);
        if (from >= i)
            ++from;
        return {Op::copy, i, 0, value, from, 0, d.up() ? killed(Op::copy) : -1};
    }
    if (roll < 20)
        return {Op::syncAll, i};
    // A clock set off now and then, ahead or behind by half an hour to three days, and set right
    // again after a while, by a time service or by hand.
    const auto offDevice = std::find_if(std::begin(offMinutes_), std::end(offMinutes_), [](int minutes) { return minutes != 0; });
    if (offDevice != std::end(offMinutes_) && roll < 23)
        return {Op::clockStep, int(offDevice - std::begin(offMinutes_)), 0, 0, -1, pick(2)};
    if (offDevice == std::end(offMinutes_) && !aheadStampsTravel_ && roll < 21) {
        const int minutes = 30 + pick(kMostStepMinutes - 30 + 1);
        return {Op::clockStep, i, 0, pick(2) == 0 ? -minutes : minutes};
    }
    const int r = percent(random);
    if (away_[i] && r < 25)
        return {Op::folderBack, i};
    // Scenes another program may add to this device's store now.
    std::vector<int> addable;
    for (int k = 1; k <= kOtherProgramScenes; ++k)
        if (canAdd(i, k))
            addable.push_back(k);
    if (!d.up()) {
        if (r < 55 && r >= 45 && !addable.empty())
            return {Op::offlineSceneAdd, i, addable[std::size_t(pick(int(addable.size())))], value};
        if (r >= 55 && r < 63)
            return {Op::damageScenes, i, 0, pick(5) + 5 * pick(1000)};
        if (r >= 63 && r < 69)
            return {Op::damageRecord, i};
        if (r >= 69 && r < 77 && !snapshots_[i].empty())
            return {Op::putBack, i, 0, pick(int(snapshots_[i].size()))};
        if (r >= 77 && r < 81 && !away_[i])
            return {Op::folderAway, i};
        return {Op::start, i, 0, value, -1, 0, killed(Op::start)};
    }
    if (r < 5)
        return {Op::stop, i};
    if (r < 7 && !away_[i])
        return {Op::folderAway, i};
    if (r < 9 && !snapshots_[i].empty())
        return {Op::putBack, i, 0, pick(int(snapshots_[i].size()))};
    if (r < 11)
        return {Op::backup, i};
    // Scenes another program added, edited and deleted too, so they do not pile up.
    std::vector<int> added;
    for (int k = 1; k <= kOtherProgramScenes; ++k)
        if (d.scene(otherProgramSceneId(k)))
            added.push_back(k);
    if (r < 14) {
        const int scene = pick(kSceneIds);
        if (d.scene(sceneId(scene)))
            return {Op::undecodableScene, i, scene, value, -1, pick(2)};
    }
    if (r < 17 && addable.size() >= 2 && !away_[i]) {
        const std::size_t first = std::size_t(pick(int(addable.size())));
        std::size_t second = std::size_t(pick(int(addable.size()) - 1));
        if (second >= first)
            ++second;
        int other = pick(kDevices - 1);
        if (other >= i)
            ++other;
        if (!devices_[other].up() || away_[other])
            other = -1;
        return {Op::quickEdits, i, addable[first], value, other, addable[second] * 2 + pick(2), killed(Op::quickEdits)};
    }
    if (r < 30)
        return {Op::preference, i, pick(3), value, -1, 0, killed(Op::preference)};
    if (r < 45)
        return {Op::listToggle, i, pick(2 * kListMembers), value, -1, 0, killed(Op::listToggle)};
    if (r < 55)
        return {Op::ruleSet, i, pick(kRuleIds), value, -1, 0, killed(Op::ruleSet)};
    if (r < 59)
        return {Op::ruleRemove, i, pick(kRuleIds), value, -1, 0, killed(Op::ruleRemove)};
    int scene = pick(kSceneIds);
    if (!added.empty() && percent(random) < 40)
        scene = -added[std::size_t(pick(int(added.size())))];
    else if (!holds(i, sceneId(scene)))
        return {Op::sceneAdd, i, scene, value, -1, 0, killed(Op::sceneAdd)};
    if (r < 75)
        return {Op::sceneRename, i, scene, value, -1, 0, killed(Op::sceneRename)};
    if (r < 88)
        return {Op::sceneRecolour, i, scene, value, -1, 0, killed(Op::sceneRecolour)};
    return {Op::sceneDelete, i, scene, value, -1, 0, killed(Op::sceneDelete)};
}

inline bool SyncModel::holds(int index, const QUuid& id)
{
    const Device& d = devices_[index];
    if (d.up() && d.scene(id))
        return true;
    const Items held = d.up() ? items(index) : storedItems(index);
    return held.count(sceneKey(id)) > 0;
}

// Another program may add a scene to a device's store when no device's last edit holds it, and no
// other device's store waits to have it taken in. A stopped device's store must be readable: a
// list written anew in place of a missing one would delete every scene it lacks.
inline bool SyncModel::canAdd(int index, int k)
{
    const QUuid id = otherProgramSceneId(k);
    const auto values = allowed(sceneKey(id));
    const bool held = std::any_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); });
    if (k < 1 || k > kOtherProgramScenes || held || pendingOffline_.count(k))
        return false;
    if (devices_[index].up())
        return !holds(index, id);
    const auto file = readJsonObject(devices_[index].scenePath());
    const auto list = file ? dataMember(*file, SceneConfigManager::scenesKey) : std::nullopt;
    const auto document = list ? tryParseJson(*list) : std::nullopt;
    return document && document->is_array() && !holds(index, id);
}

// From the moment a killed device's change `landing` has landed, no later one lands. Its code runs
// on until it is torn down, but what it does then never reaches a file, as after a real kill. Its
// later changes fail rather than pretend to land: a store told that a write landed when it did not
// finds the file otherwise at its next look, takes that for another program's change, and writes
// again, without end.
inline void SyncModel::arm(int index, long landing)
{
    dying_ = index;
    fileChanges::injectFault(fileChanges::Fault::fail, landing);
}

inline bool SyncModel::run(const Step& step)
{
    settled_ = false;
    if (step.device < 0 || step.device >= kDevices)
        return false;
    const int i = step.device;
    Device& d = devices_[i];
    const QUuid scene = targetScene(step.target);
    switch (step.op) {
    case Op::stop: if (!d.up()) return false; break;
    case Op::start: if (d.up()) return false; break;
    case Op::preference:
    case Op::listToggle:
    case Op::ruleSet:
    case Op::backup:
        if (!d.up())
            return false;
        break;
    case Op::ruleRemove:
        if (!d.up() || !d.settings->config(ruleId(step.target)))
            return false;
        break;
    case Op::sceneAdd:
        if (!d.up() || step.target < 0 || holds(i, scene))
            return false;
        break;
    case Op::sceneRename:
    case Op::sceneRecolour:
    case Op::sceneDelete:
    case Op::undecodableScene:
        if (!d.up() || !d.scene(scene) || blocked(scene, i))
            return false;
        break;
    case Op::offlineSceneAdd:
        if (d.up() || !canAdd(i, step.target))
            return false;
        break;
    case Op::copy:
        if (step.other < 0 || step.other >= kDevices || step.other == i)
            return false;
        break;
    case Op::syncAll: break;
    case Op::damageScenes:
    case Op::damageRecord:
        if (d.up())
            return false;
        break;
    case Op::clockRecord: return false;
    case Op::folderAway: if (away_[i]) return false; break;
    case Op::folderBack: if (!away_[i]) return false; break;
    case Op::putBack: if (snapshots_[i].empty()) return false; break;
    case Op::quickEdits:
        if (!d.up() || away_[i] || step.target == step.extra / 2 || !canAdd(i, step.target) || !canAdd(i, step.extra / 2))
            return false;
        break;
    case Op::clockStep:
        if (std::abs(step.value) > kMostListedStepMinutes || (step.value != 0) == (offMinutes_[i] != 0)
            || (step.value != 0
                && (aheadStampsTravel_ || std::any_of(std::begin(offMinutes_), std::end(offMinutes_), [](int minutes) { return minutes != 0; }))))
            return false;
        break;
    }

    fileChanges::clearFault();
    const bool killable = step.op == Op::start || step.op == Op::copy || step.op == Op::quickEdits
        || (step.op >= Op::preference && step.op <= Op::sceneDelete);
    const bool killing = step.stopAfter >= 0 && killable && (step.op == Op::start || d.up());
    if (killing && step.op != Op::quickEdits)
        arm(i, step.stopAfter);
    switch (step.op) {
    case Op::stop: stop(i, true); break;
    case Op::start: start(i, killing); break;
    case Op::preference:
    case Op::listToggle:
    case Op::ruleSet:
    case Op::ruleRemove:
    case Op::sceneAdd:
    case Op::sceneRename:
    case Op::sceneRecolour:
    case Op::sceneDelete: edit(step); break;
    case Op::offlineSceneAdd: {
        const auto added = SceneConfig::make(otherProgramSceneId(step.target), QStringLiteral("Offline%1").arg(step.value), QStringLiteral("moon"),
                                             QStringLiteral("teal"), true);
        otherProgramAdds(i, added);
        pendingOffline_[step.target] = i;
        break;
    }
    case Op::copy: copyNewer(step.other, i); break;
    case Op::syncAll: syncAll(); return true;
    case Op::damageScenes:
        if (!damageScenes(step))
            return false;
        break;
    case Op::undecodableScene:
        if (!undecodableScene(step))
            return false;
        break;
    case Op::folderAway: folderAway(i); break;
    case Op::folderBack: folderBack(i); break;
    case Op::putBack:
        if (!putBack(step))
            return false;
        break;
    case Op::backup: {
        const Inside inside(*this, i);
        SettingsBackupManager manager(SettingsBackupLocation::resolve(std::nullopt, SettingsBackupLocation::currentIdentity(),
                                                                      SettingsBackupLocation::defaultApplicationSupportRoot()));
        if (const auto name = manager.createBackup(*d.settings, QStringLiteral("Auto")))
            backups_[i][*name] = ++seq_;
        break;
    }
    case Op::damageRecord:
        if (!damageRecord(step))
            return false;
        break;
    case Op::quickEdits: quickEdits(step, killing); break;
    case Op::clockStep: setClock(i, step.value); break;
    case Op::clockRecord: break;
    }

    if (killing) {
        advance(kDyingSeconds);
        stop(i, false);
        dying_ = -1;
        noteUploads();
        // Orvo's own edit was made only if its store holds it now.
        const Items stored = storedItems(i);
        for (auto& [key, edit] : ownEdits_)
            if (valueOf(stored, key) == edit.value)
                edits_[key].push_back(std::move(edit));
        ownEdits_.clear();
    }
    for (auto& [key, edit] : ownEdits_)
        edits_[key].push_back(std::move(edit));
    ownEdits_.clear();
    advance(step.op == Op::folderBack ? SyncFolderStore::kRetrySeconds + kLandingSeconds : kStepSeconds + kLandingSeconds);
    noteUploads();
    if (!killing)
        changes_[step.op] = std::max(changes_[step.op], fileChanges::counted());
    return true;
}

// The user's own edit in the running device.
inline void SyncModel::edit(const Step& step)
{
    const int i = step.device;
    Device& d = devices_[i];
    const Inside inside(*this, i);
    // A change to the value the item has already (a scene recoloured in its own colour) is none.
    const Items before = items(i);
    const long heldSince = takeIn();
    const auto own = [&](const QString& key, std::optional<QString> value) {
        if (value != valueOf(before, key)) {
            Edit edit{clock_.now(), std::move(value), i, heldSince};
            markWrong(edit);
            ownEdits_.push_back({key, std::move(edit)});
        }
    };
    auto& s = *d.settings;
    switch (step.op) {
    case Op::preference:
        if (step.target == 0)
            s.quitTimeout = 60.0 + step.value;
        else if (step.target == 1)
            s.enableAutoQuit = !s.enableAutoQuit.get();
        else
            s.showUsageTips = !s.showUsageTips.get();
        s.save();
        {
            Items after;
            addSettingsItems(after, s);
            own(preferenceKey(step.target), after[preferenceKey(step.target)]);
        }
        break;
    case Op::listToggle: {
        auto& field = step.target / kListMembers == 0 ? s.whitelist : s.blacklist;
        const QString member = listMember(step.target);
        auto list = field.get();
        const auto it = std::find(list.begin(), list.end(), member);
        const bool adding = it == list.end();
        if (adding)
            list.push_back(member);
        else
            list.erase(it);
        field = list;
        s.save();
        own(listKey(step.target), adding ? std::optional<QString>(QString()) : std::nullopt);
        break;
    }
    case Op::ruleSet: {
        AppConfig rule(ruleId(step.target), QStringLiteral("Rule"));
        rule.customTimeout = 100.0 + step.value;
        s.updateConfig(rule);
        s.save();
        own(ruleKey(step.target), QString::number(*rule.customTimeout));
        break;
    }
    case Op::ruleRemove:
        s.removeConfig(ruleId(step.target));
        s.save();
        own(ruleKey(step.target), std::nullopt);
        break;
    case Op::sceneAdd: {
        const auto scene = SceneConfig::make(sceneId(step.target), QStringLiteral("N%1").arg(step.value), QStringLiteral("moon"), QStringLiteral("blue"), true);
        d.scenes->scenes.modify([&](std::vector<SceneConfig>& list) { list.push_back(scene); });
        d.scenes->save();
        own(sceneKey(scene.id), sceneValue(scene));
        break;
    }
    case Op::sceneRename:
    case Op::sceneRecolour: {
        const QUuid id = targetScene(step.target);
        d.scenes->scenes.modify([&](std::vector<SceneConfig>& list) {
            for (auto& scene : list)
                if (scene.id == id) {
                    if (step.op == Op::sceneRename)
                        scene.name = QStringLiteral("N%1").arg(step.value);
                    else
                        scene.colorName = QString::fromLatin1(kPalette[step.value % 5]);
                }
        });
        d.scenes->save();
        own(sceneKey(id), d.scene(id) ? std::optional<QString>(sceneValue(*d.scene(id))) : std::nullopt);
        break;
    }
    case Op::sceneDelete:
        d.scenes->deleteScene(targetScene(step.target));
        own(sceneKey(targetScene(step.target)), std::nullopt);
        break;
    default: break;
    }
}

// Another program appends a scene to the device's scene store, through a rename. A running device's
// watcher sees the store change, and the scene is in its memory from then on.
inline void SyncModel::otherProgramAdds(int index, const SceneConfig& scene)
{
    const Device& d = devices_[index];
    auto file = readJsonObject(d.scenePath()).value_or(Json::object());
    Json list = Json::array();
    if (const auto data = dataMember(file, SceneConfigManager::scenesKey))
        if (auto document = tryParseJson(*data); document && document->is_array())
            list = std::move(*document);
    list.push_back(encodeJson(scene));
    setDataMember(file, SceneConfigManager::scenesKey, dumpJson(list));
    replaceFile(d.scenePath(), dumpJson(file));
    if (!d.up()) {
        made(sceneKey(scene.id), sceneValue(scene), index, kNotHeld);
        return;
    }
    const long seq = takeIn();
    {
        const Inside inside(*this, index);
        d.scenes->currentDefaults()->synchronize();
    }
    made(sceneKey(scene.id), sceneValue(scene), index, seq);
}

// Two scenes added to a running device's store one after the other, the second before the device
// has settled the first; with another device, that device's change is copied into this device's
// folder a moment before, and the device reads it in between: after both were taken in, or after
// the first was settled and before the second was.
inline void SyncModel::quickEdits(const Step& step, bool killing)
{
    const int i = step.device;
    const int o = step.other;
    std::optional<double> arrives;
    if (o >= 0 && o < kDevices && o != i && devices_[o].up() && !away_[o]) {
        {
            const Inside inside(*this, o);
            devices_[o].settings->quitTimeout = 60.0 + step.value;
            devices_[o].settings->save();
            made(preferenceKey(0), QString::number(60.0 + step.value), o);
        }
        advance(0.5);
        noteUploads();
        copyNewer(o, i, false);
        // The watcher's event: the change is read this long after it.
        arrives = clock_.now() + SyncFolderStore::kChangeSettleSeconds;
        folderChanged(i);
    }
    if (killing)
        arm(i, step.stopAfter);
    const auto add = [&](int k, const char* suffix) {
        otherProgramAdds(i, SceneConfig::make(otherProgramSceneId(k), QStringLiteral("Quick%1%2").arg(step.value).arg(QLatin1String(suffix)),
                                              QStringLiteral("moon"), QStringLiteral("teal"), true));
    };
    if (arrives && step.extra % 2 == 1) {
        advanceTo(*arrives - 0.01, true);
        add(step.target, "a");
        // What taking in the first posted runs; the change falls due now, ahead of the second's.
        advanceTo(*arrives, false);
        add(step.extra / 2, "b");
        advance(0);
    } else if (arrives) {
        advanceTo(*arrives, false);
        add(step.target, "a");
        add(step.extra / 2, "b");
        advance(0);
    } else {
        add(step.target, "a");
        advance(0.01);
        add(step.extra / 2, "b");
    }
}

// Another program rewrites one scene of a running device's store in a form this version cannot
// decode (as a newer version writes it): the device must carry it as it is.
inline bool SyncModel::undecodableScene(const Step& step)
{
    const int i = step.device;
    const Device& d = devices_[i];
    const QUuid id = targetScene(step.target);
    auto file = readJsonObject(d.scenePath());
    const auto data = file ? dataMember(*file, SceneConfigManager::scenesKey) : std::nullopt;
    auto list = data ? tryParseJson(*data) : std::nullopt;
    if (!list || !list->is_array())
        return false;
    Json* element = nullptr;
    for (auto& e : *list)
        if (e.is_object() && e.contains("id") && e.at("id").is_string()
            && parseCanonicalUuid(QString::fromStdString(e.at("id").get<std::string>())) == id)
            element = &e;
    if (!element)
        return false;
    (*element)["name"] = QStringLiteral("Raw%1").arg(step.value).toStdString();
    if (step.extra % 2 == 0)
        (*element)["strategyOverride"] = "quitWhenTheMeetingEnds";
    else
        element->erase("canCustomize");
    std::optional<QString> value = rawSceneValue(*element);
    try {
        const QuietTimeoutChecks quiet;
        value = sceneValue(decodeJson<SceneConfig>(*element));
    } catch (const std::exception&) {
    }
    setDataMember(*file, SceneConfigManager::scenesKey, dumpJson(*list));
    replaceFile(d.scenePath(), dumpJson(*file));
    const long seq = takeIn();
    {
        const Inside inside(*this, i);
        d.scenes->currentDefaults()->synchronize();
    }
    made(sceneKey(id), value, i, seq);
    return true;
}

// Where the JSON value that starts at `from` (after white space) ends: one past its last byte.
inline qsizetype valueEnd(const QByteArray& text, qsizetype from)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return i + 1;
    }
    return -1;
}

inline bool SyncModel::damageScenes(const Step& step)
{
    const int i = step.device;
    const QString path = devices_[i].scenePath();
    const auto bytes = readFile(path);
    if (!bytes)
        return false;
    switch (step.value % 5) {
    case 0: {
        // Cut inside the list's value, as a write that stopped half-way leaves it.
        const qsizetype key = bytes->indexOf("\"savedScenes\"");
        const qsizetype tag = key < 0 ? -1 : bytes->indexOf("\"$data\"", key);
        const qsizetype begin = tag < 0 ? -1 : bytes->indexOf('"', tag + 7) + 1;
        const qsizetype end = begin <= 0 ? -1 : bytes->indexOf('"', begin);
        if (end <= begin)
            return false;
        replaceFile(path, bytes->left(begin + qsizetype(step.value / 5) % (end - begin)));
        break;
    }
    case 3:
    case 4: {
        // Inside the revisions' value: cut there, as a write that stopped half-way leaves it, or a
        // NUL written into it. The list before it reads as it stands.
        const QByteArray key = QByteArray("\"") + SceneConfigManager::scenesRevisionsKey + "\":";
        const qsizetype begin = bytes->indexOf(key);
        const qsizetype end = begin < 0 ? -1 : valueEnd(*bytes, begin + key.size());
        if (end <= begin + key.size() + 1)
            return false;
        const qsizetype at = begin + key.size() + 1 + qsizetype(step.value / 5) % (end - begin - key.size() - 1);
        replaceFile(path, step.value % 5 == 3 ? bytes->left(at) : QByteArray(*bytes).insert(at, '\0'));
        break;
    }
    case 1:
        if (!QFile::remove(path))
            return false;
        break;
    case 2: {
        auto file = tryParseJson(*bytes);
        const auto list = file && file->is_object() ? dataMember(*file, SceneConfigManager::scenesKey) : std::nullopt;
        if (!list)
            return false;
        setDataMember(*file, SceneConfigManager::scenesKey, list->left(list->size() / 2));
        replaceFile(path, dumpJson(*file));
        break;
    }
    }
    // A deletion is whole in its tombstone: one the damaged file still holds, read as Orvo's start
    // reads what it can of a damaged file, kept the deletion.
    std::set<QString> tombstones;
    if (const auto damaged = readFile(path)) {
        const Json members = salvageJsonObject(*damaged).members;
        const auto revisions = members.find(SceneConfigManager::scenesRevisionsKey);
        if (revisions != members.end() && revisions->is_object())
            for (const auto& [id, entry] : revisions->items())
                if (entry.is_object() && entry.value("isDeleted", false) == true)
                    if (const auto uuid = parseCanonicalUuid(QString::fromStdString(id)))
                        tombstones.insert(sceneKey(*uuid));
    }
    loseUnuploaded(i, true, std::nullopt, tombstones);
    // A list that still reads keeps its scenes, but not what dated them: each stands where nothing
    // dated survives of it.
    if (const auto damaged = readFile(path)) {
        Items kept;
        addStoredScenes(kept, dataMember(salvageJsonObject(*damaged).members, SceneConfigManager::scenesKey), true, true);
        for (const auto& [key, value] : kept) {
            auto& edits = edits_[key];
            const auto last = std::find_if(edits.rbegin(), edits.rend(), [&](const Edit& e) { return e.device == i; });
            if (last != edits.rend() && last->lost && last->value == value) {
                last->lost = false;
                last->undated = true;
            }
        }
    }
    return true;
}


// What a stopped device's settings record, put back or recovered, holds under a stamp of its own
// past real time (made while its clock ran ahead): each such value is an edit to be dated anew
// (dateRevived()).
inline void SyncModel::revive(int index, const UserSettings& record, Revived kind)
{
    const double now = (kWallStart.unixSeconds() + clock_.now()) * 1000.0;
    Items theirs;
    addSettingsItems(theirs, record);
    std::set<QString> keys;
    for (const auto& [key, value] : theirs)
        keys.insert(key);
    for (const auto& [key, edits] : edits_)
        if (!inSceneStore(key))
            keys.insert(key);
    for (const auto& key : keys) {
        const auto revision = settingsRevisionOf(record, key);
        if (revision.deviceID == devices_[index].id && double(revision.counter) > now) {
            made(key, valueOf(theirs, key), index, kNotHeld);
            edits_[key].back().revived = kind;
            edits_[key].back().revivedStamp = revision.counter;
        }
    }
}

inline std::optional<QByteArray> SyncModel::backupBytes(int index, const QString& name)
{
    const Inside inside(*this, index);
    SettingsBackupManager manager(SettingsBackupLocation::resolve(std::nullopt, SettingsBackupLocation::currentIdentity(),
                                                                  SettingsBackupLocation::defaultApplicationSupportRoot()));
    for (const auto& backup : manager.getBackups())
        if (backup.filename == name)
            return readFile(backup.url);
    return std::nullopt;
}

// The newest backup that decodes: what the start of a device whose record is damaged recovers.
inline std::optional<QString> SyncModel::newestBackup(int index)
{
    const Inside inside(*this, index);
    SettingsBackupManager manager(SettingsBackupLocation::resolve(std::nullopt, SettingsBackupLocation::currentIdentity(),
                                                                  SettingsBackupLocation::defaultApplicationSupportRoot()));
    for (const auto& backup : manager.getBackups())
        if (const auto bytes = readFile(backup.url)) {
            const QuietTimeoutChecks quiet;
            if (UserSettings::decoded(*bytes))
                return backup.filename;
        }
    return std::nullopt;
}

inline bool SyncModel::damageRecord(const Step& step)
{
    const int i = step.device;
    const Device& d = devices_[i];
    const auto backup = newestBackup(i);
    if (!backup || !backups_[i].count(*backup))
        return false;
    auto file = readJsonObject(d.standardPath());
    const auto record = file ? dataMember(*file, UserSettings::kUserDefaultsKey) : std::nullopt;
    if (!record)
        return false;
    setDataMember(*file, UserSettings::kUserDefaultsKey, record->left(record->size() / 2));
    replaceFile(d.standardPath(), dumpJson(*file));
    loseUnuploaded(i, false, backups_[i][*backup]);
    // Its stamps made ahead date nothing where they lie past the clock at the start that recovers it;
    // the others stand until a setting of the clock finds them past it.
    if (const auto bytes = backupBytes(i, *backup))
        if (const auto recovered = UserSettings::decoded(*bytes))
            revive(i, *recovered, Revived::unlessPastAtStart);
    return true;
}

// An older copy of the settings file put back (a file-level restore, a dotfile tool). While the
// device runs, that is another program's edit made now: each item it holds otherwise than the
// device takes its value then. While the device is stopped it is an older state with its own older
// stamps, and what the device made since and never uploaded is lost; but a stamp of its own in it
// past real time (its clock ran ahead then) may date nothing (dateRevived()).
inline bool SyncModel::putBack(const Step& step)
{
    const int i = step.device;
    const Device& d = devices_[i];
    const auto& [bytes, takenAt] = snapshots_[i][std::size_t(step.value) % snapshots_[i].size()];
    if (!d.up()) {
        replaceFile(d.standardPath(), bytes);
        loseUnuploaded(i, false, takenAt);
        if (const auto record = recordOf(bytes))
            revive(i, *record, Revived::atSettle);
        return true;
    }
    const auto record = recordOf(bytes);
    if (!record)
        return false;
    Items theirs;
    addSettingsItems(theirs, *record);
    Items mine = items(i);
    std::erase_if(mine, [](const auto& item) { return inSceneStore(item.first); });
    replaceFile(d.standardPath(), bytes);
    const long seq = takeIn();
    {
        const Inside inside(*this, i);
        d.defaults->synchronize();
    }
    forEachDifference(mine, theirs, [&](const QString& key, const auto&, const auto& value) { made(key, value, i, seq); });
    return true;
}

inline std::optional<std::string> SyncModel::check()
{
    if (!problem_.empty())
        return problem_;
    if (!unsettled_.empty())
        return unsettled_;
    // What a device dates after another's clock waits for that clock: nothing is checked while one
    // is off.
    if (!settled())
        return std::nullopt;
    std::ostringstream out;
    const auto text = [](const std::optional<QString>& value) { return value ? (value->isEmpty() ? std::string("present") : value->toStdString()) : std::string("absent"); };
    std::set<QString> keys;
    for (const auto& [key, value] : oracle_)
        keys.insert(key);
    for (const auto& [key, edits] : edits_)
        keys.insert(key);
    std::optional<Items> first;
    for (int i = 0; i < kDevices; ++i) {
        const Device& d = devices_[i];
        if (!d.up())
            continue;
        const Items held = items(i);
        for (const auto& [key, value] : held)
            keys.insert(key);
        for (const auto& key : keys) {
            const auto heldValue = valueOf(held, key);
            const auto want = allowed(key);
            if (std::find(want.begin(), want.end(), heldValue) != want.end())
                continue;
            out << "device " << i << " holds " << key.toStdString() << " " << text(heldValue) << ", expected " << text(want.back());
            for (std::size_t k = 0; k + 1 < want.size(); ++k)
                out << " or " << text(want[k]);
            if (const auto edits = edits_.find(key); edits != edits_.end()) {
                out << " (edits:";
                for (const auto& edit : edits->second)
                    out << " t=" << edit.time << " device " << edit.device << " " << text(edit.value) << (edit.lost ? " lost" : "")
                        << (edit.undated ? " undated" : "") << (edit.mayBeLost ? " may be lost" : "") << (edit.wrongBy > 60 ? " clock off" : "")
                        << ";";
                out << ")";
            }
            out << "\n";
        }
        // Where real time cannot order edits, the devices still agree.
        if (!first)
            first = held;
        else
            forEachDifference(*first, held, [&](const QString& key, const auto& a, const auto& b) {
                out << "device " << i << " holds " << key.toStdString() << " " << text(b) << " where another holds " << text(a) << "\n";
            });
        // The revisions a device carries say what it holds, and name a device that made them.
        const auto& settings = *d.settings;
        if (settings.portableProfileDeviceID != d.id)
            out << "device " << i << " stamps as " << settings.portableProfileDeviceID.toStdString() << "\n";
        const auto known = [&](const QString& id) {
            return std::any_of(std::begin(devices_), std::end(devices_), [&](const Device& device) { return device.id == id; });
        };
        for (const auto& [key, revision] : settings.portableProfileItemRevisions) {
            const auto colon = key.indexOf(QLatin1Char(':'));
            const QString kind = key.left(colon);
            const QString item = key.mid(colon + 1);
            QString heldKey;
            if (kind == QStringLiteral("scenes"))
                heldKey = QStringLiteral("scene:") + item;
            else if (kind == QStringLiteral("appRules"))
                heldKey = QStringLiteral("rule:") + item;
            else if (kind == QStringLiteral("whitelist") || kind == QStringLiteral("blacklist"))
                heldKey = key;
            else
                continue;
            const bool present = held.count(heldKey) > 0;
            if (present == revision.isDeleted)
                out << "device " << i << " holds " << (present ? "" : "no ") << key.toStdString() << " but its revision says "
                    << (revision.isDeleted ? "deleted" : "live") << "\n";
            if (!known(revision.deviceID))
                out << "device " << i << " carries " << key.toStdString() << " stamped by unknown device " << revision.deviceID.toStdString() << "\n";
        }
        for (const auto& [key, revision] : settings.portableProfileFieldRevisions)
            if (!known(revision.deviceID))
                out << "device " << i << " carries " << key.toStdString() << " stamped by unknown device " << revision.deviceID.toStdString() << "\n";
        // The scenes' revisions live in their store.
        for (const auto& [id, stamp] : d.scenes->stamps()) {
            const bool present = held.count(QStringLiteral("scene:") + id) > 0;
            if (present == stamp.revision.isDeleted)
                out << "device " << i << " holds " << (present ? "" : "no ") << "scene " << id.toStdString() << " but its store's revision says "
                    << (stamp.revision.isDeleted ? "deleted" : "live") << "\n";
            // A scene made up at the start (the built-in ones) carries no device's edit: counter 0, no device.
            const bool baseline = stamp.revision.counter == 0 && stamp.revision.deviceID.isEmpty();
            if (!baseline && !known(stamp.revision.deviceID))
                out << "device " << i << " carries scene " << id.toStdString() << " stamped by unknown device "
                    << stamp.revision.deviceID.toStdString() << "\n";
        }
    }
    if (out.str().empty())
        return std::nullopt;
    return out.str();
}

} // namespace sync_model
