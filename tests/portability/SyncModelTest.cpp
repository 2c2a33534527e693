// Three devices that stop, start and edit in random order, syncing through one folder over the
// real settings, scenes, sync manager and folder store, in virtual time. Whenever every device is
// up and quiet, each must hold the last edit of every item in the order the edits were made.
//
// The steps come from a fixed table of seeds. ORVO_SYNC_MODEL_STEPS sets the steps of each seed;
// ORVO_SYNC_MODEL_FIRST_SEED and ORVO_SYNC_MODEL_SEEDS run that many seeds from that one instead of
// the table's (scripts/sync-model-stress makes a long run). A
// failure names its seed and the shortest list of steps found that still shows it.
#include "portability/CloudSyncManager.h"
#include "portability/SyncFolderStore.h"

#include "platform/UserDefaults.h"
#include "settings/SceneConfigManager.h"
#include "settings/SettingsSyncHooks.h"
#include "settings/UserSettings.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace orvo;

// Named: the folder's sources are compiled together, and other files have their own Device.
namespace sync_model {

constexpr int kDevices = 3;
constexpr int kSceneIds = 5;
constexpr int kRuleIds = 3;
constexpr int kListMembers = 4;
// Scenes another program may add while a device is stopped. Deleted ones are added again, so a long
// run's tombstones stay bounded.
constexpr int kOfflineScenes = 6;
// Reads of the folder after which devices still writing count as never settling.
constexpr int kSettleReads = 30;

enum class Op { stop, start, preference, listToggle, ruleSet, ruleRemove, sceneAdd, sceneRename, sceneRecolour, sceneDelete, offlineSceneAdd };

// One step. `target` picks the item (a preference, list member, rule or scene), `value` makes the
// edit's new value unique. A step that does not apply when replayed (an edit on a stopped device,
// a scene that is not there) is skipped, so any sub-list of steps can run.
struct Step {
    Op op;
    int device;
    int target = 0;
    int value = 0;
};

const char* const kPalette[] = {"blue", "green", "red", "orange", "purple"};

QUuid sceneId(int index) { return QUuid(QStringLiteral("{5ce0e000-0000-4000-8000-%1}").arg(index, 12, 10, QLatin1Char('0'))); }
QUuid offlineSceneId(int index) { return QUuid(QStringLiteral("{0ff1e000-0000-4000-8000-%1}").arg(index, 12, 10, QLatin1Char('0'))); }
// A scene step's target: one of the fixed scenes, or (negative) the scene another program added.
QUuid targetScene(int target) { return target >= 0 ? sceneId(target) : offlineSceneId(-target); }
std::string sceneName(int target) { return target >= 0 ? std::to_string(target) : uuidString(offlineSceneId(-target)).toStdString(); }
QString ruleId(int index) { return QStringLiteral("org.model.rule%1").arg(index); }
QString listName(int target) { return target / kListMembers == 0 ? QStringLiteral("whitelist") : QStringLiteral("blacklist"); }
QString listMember(int target) { return QStringLiteral("org.model.member%1").arg(target % kListMembers); }

std::string describe(const Step& s)
{
    std::ostringstream out;
    out << "device " << s.device << ": ";
    switch (s.op) {
    case Op::stop: out << "stop"; break;
    case Op::start: out << "start"; break;
    case Op::preference: out << "change preference " << s.target << " (value " << s.value << ")"; break;
    case Op::listToggle: out << "toggle " << listMember(s.target).toStdString() << " in the " << listName(s.target).toStdString(); break;
    case Op::ruleSet: out << "set rule " << ruleId(s.target).toStdString() << " to timeout " << 100 + s.value; break;
    case Op::ruleRemove: out << "remove rule " << ruleId(s.target).toStdString(); break;
    case Op::sceneAdd: out << "add scene " << s.target; break;
    case Op::sceneRename: out << "rename scene " << sceneName(s.target) << " to N" << s.value; break;
    case Op::sceneRecolour: out << "recolour scene " << sceneName(s.target) << " " << kPalette[s.value % 5]; break;
    case Op::sceneDelete: out << "delete scene " << sceneName(s.target); break;
    case Op::offlineSceneAdd: out << "another program adds scene " << uuidString(offlineSceneId(s.target)).toStdString() << " while stopped"; break;
    }
    return out.str();
}

// What a user sees of the synced content.
struct State {
    double quitTimeout = 0;
    bool enableAutoQuit = false;
    bool showUsageTips = false;
    std::set<QString> whitelist;
    std::set<QString> blacklist;
    std::map<QString, double> rules;
    std::map<QString, std::pair<QString, QString>> scenes;
    bool operator==(const State&) const = default;

    std::string text() const
    {
        std::ostringstream out;
        out << "quitTimeout " << quitTimeout << ", autoQuit " << enableAutoQuit << ", tips " << showUsageTips << "; whitelist";
        for (const auto& m : whitelist)
            out << ' ' << m.toStdString();
        out << "; blacklist";
        for (const auto& m : blacklist)
            out << ' ' << m.toStdString();
        out << "; rules";
        for (const auto& [id, timeout] : rules)
            out << ' ' << id.toStdString() << '=' << timeout;
        out << "; scenes";
        for (const auto& [id, scene] : scenes)
            out << ' ' << id.left(8).toStdString() << "…" << id.right(2).toStdString() << '=' << scene.first.toStdString() << '/'
                << scene.second.toStdString();
        return out.str();
    }
};

struct Device {
    QString id;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
    std::shared_ptr<UserDefaults> sceneStore = std::make_shared<UserDefaults>();
    std::shared_ptr<UserSettings> settings;
    std::unique_ptr<SceneConfigManager> scenes;
    std::unique_ptr<CloudSyncManager> sync;

    bool up() const { return sync != nullptr; }
    const SceneConfig* scene(const QUuid& id) const
    {
        for (const auto& s : scenes->scenes.get())
            if (s.id == id)
                return &s;
        return nullptr;
    }
    State state() const
    {
        State s;
        s.quitTimeout = settings->quitTimeout.get();
        s.enableAutoQuit = settings->enableAutoQuit.get();
        s.showUsageTips = settings->showUsageTips.get();
        s.whitelist = {settings->whitelist->begin(), settings->whitelist->end()};
        s.blacklist = {settings->blacklist->begin(), settings->blacklist->end()};
        for (const auto& [id, rule] : settings->appConfigs.get())
            s.rules[id] = rule.customTimeout.value_or(-1);
        for (const auto& scene : scenes->scenes.get())
            s.scenes[uuidString(scene.id)] = {scene.name, scene.colorName};
        return s;
    }
};

// The device whose objects run now: the settings and scenes reach their sync manager through the
// process-wide hooks, so one device at a time acts and settles.
Device* current = nullptr;

class SyncModel {
public:
    // Each run has a clock of its own, starting at the same moment, so a replay decides alike.
    explicit SyncModel(const QString& folder) : folder_(folder)
    {
        QDir().mkpath(folder_);
        for (int i = 0; i < kDevices; ++i) {
            Device& d = devices_[i];
            d.id = QStringLiteral("DE71CE00-0000-4000-8000-%1").arg(i + 1, 12, 10, QLatin1Char('0'));
            d.defaults->setString(QString::fromLatin1(CloudSyncManager::kSyncFolderKey), folder_);
            d.defaults->setString(QString::fromLatin1(CloudSyncManager::kSyncDeviceKey), d.id);
            current = &d;
            auto settings = UserSettings::load(d.defaults);
            settings->portableProfileDeviceID = d.id;
            settings->enableCloudSync = true;
            settings->save();
            settings->flushForTermination();
            scheduler_.advance(1);
        }
        current = nullptr;
        // The first device starts the folder; the others join it.
        for (int i = 0; i < kDevices; ++i)
            start(devices_[i]);
        settle();
        oracle_ = devices_[0].state();
    }
    ~SyncModel()
    {
        for (auto& d : devices_)
            if (d.up())
                stop(d);
        current = nullptr;
    }

    bool allUp() const
    {
        return std::all_of(std::begin(devices_), std::end(devices_), [](const Device& d) { return d.up(); });
    }
    const State& oracle() const { return oracle_; }

    // A step that applies to the devices as they are now; the edits' values are unique.
    Step randomStep(std::mt19937& random, int value)
    {
        std::uniform_int_distribution<int> device(0, kDevices - 1);
        std::uniform_int_distribution<int> percent(0, 99);
        const int d = device(random);
        const int roll = percent(random);
        const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        if (!devices_[d].up()) {
            std::vector<int> addable;
            for (int k = 1; k <= kOfflineScenes; ++k)
                if (canAddOffline(d, k))
                    addable.push_back(k);
            if (roll < 80 || addable.empty())
                return {Op::start, d, 0, value};
            return {Op::offlineSceneAdd, d, addable[std::size_t(pick(int(addable.size())))], value};
        }
        if (roll < 10)
            return {Op::stop, d};
        if (roll < 25)
            return {Op::preference, d, pick(3), value};
        if (roll < 45)
            return {Op::listToggle, d, pick(2 * kListMembers), value};
        if (roll < 57)
            return {Op::ruleSet, d, pick(kRuleIds), value};
        if (roll < 62)
            return {Op::ruleRemove, d, pick(kRuleIds), value};
        // Scenes another program added are edited and deleted too, so they do not pile up.
        std::vector<int> offline;
        for (int k = 1; k <= kOfflineScenes; ++k)
            if (devices_[d].scene(offlineSceneId(k)))
                offline.push_back(k);
        int scene = pick(kSceneIds);
        if (!offline.empty() && percent(random) < 40)
            scene = -offline[std::size_t(pick(int(offline.size())))];
        else if (!devices_[d].scene(sceneId(scene)))
            return {Op::sceneAdd, d, scene, value};
        if (roll < 75)
            return {Op::sceneRename, d, scene, value};
        if (roll < 88)
            return {Op::sceneRecolour, d, scene, value};
        return {Op::sceneDelete, d, scene, value};
    }

    // Runs the step and lets every device settle; false when it did not apply.
    bool run(const Step& step)
    {
        Device& d = devices_[step.device];
        if ((step.op == Op::start || step.op == Op::offlineSceneAdd) == d.up())
            return false;
        if (step.op == Op::offlineSceneAdd && !canAddOffline(step.device, step.target))
            return false;
        ++clock_;
        current = &d;
        switch (step.op) {
        case Op::stop: stop(d); break;
        case Op::start: start(d); break;
        case Op::offlineSceneAdd: {
            // Another program (a restored copy, a dotfile tool) writes the scene into the store.
            const QString key = QString::fromLatin1(SceneConfigManager::scenesKey);
            Json list = d.sceneStore->data(key) ? parseJson(*d.sceneStore->data(key)) : Json::array();
            const auto scene = SceneConfig::make(offlineSceneId(step.target), QStringLiteral("Offline%1").arg(step.value), QStringLiteral("moon"),
                                                 QStringLiteral("teal"), true);
            list.push_back(encodeJson(scene));
            d.sceneStore->setData(key, dumpJson(list));
            oracle_.scenes[uuidString(scene.id)] = {scene.name, scene.colorName};
            return true;
        }
        case Op::preference: {
            auto& s = *d.settings;
            if (step.target == 0)
                s.quitTimeout = 60.0 + step.value;
            else if (step.target == 1)
                s.enableAutoQuit = !s.enableAutoQuit.get();
            else
                s.showUsageTips = !s.showUsageTips.get();
            s.save();
            oracle_.quitTimeout = s.quitTimeout.get();
            oracle_.enableAutoQuit = s.enableAutoQuit.get();
            oracle_.showUsageTips = s.showUsageTips.get();
            break;
        }
        case Op::listToggle: {
            auto& field = step.target / kListMembers == 0 ? d.settings->whitelist : d.settings->blacklist;
            auto& expected = step.target / kListMembers == 0 ? oracle_.whitelist : oracle_.blacklist;
            const QString member = listMember(step.target);
            auto list = field.get();
            if (const auto it = std::find(list.begin(), list.end(), member); it != list.end()) {
                list.erase(it);
                expected.erase(member);
            } else {
                list.push_back(member);
                expected.insert(member);
            }
            field = list;
            d.settings->save();
            break;
        }
        case Op::ruleSet: {
            AppConfig rule(ruleId(step.target), QStringLiteral("Rule"));
            rule.customTimeout = 100.0 + step.value;
            d.settings->updateConfig(rule);
            d.settings->save();
            oracle_.rules[rule.bundleIdentifier] = *rule.customTimeout;
            break;
        }
        case Op::ruleRemove:
            if (!d.settings->config(ruleId(step.target)))
                return false;
            d.settings->removeConfig(ruleId(step.target));
            d.settings->save();
            oracle_.rules.erase(ruleId(step.target));
            break;
        case Op::sceneAdd: {
            const QUuid id = sceneId(step.target);
            if (d.scene(id))
                return false;
            const auto scene = SceneConfig::make(id, QStringLiteral("N%1").arg(step.value), QStringLiteral("moon"), QStringLiteral("blue"), true);
            d.scenes->scenes.modify([&](std::vector<SceneConfig>& list) { list.push_back(scene); });
            d.scenes->save();
            oracle_.scenes[uuidString(id)] = {scene.name, scene.colorName};
            break;
        }
        case Op::sceneRename:
        case Op::sceneRecolour: {
            const QUuid id = targetScene(step.target);
            if (!d.scene(id))
                return false;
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
            const SceneConfig* edited = d.scene(id);
            oracle_.scenes[uuidString(id)] = {edited->name, edited->colorName};
            break;
        }
        case Op::sceneDelete: {
            const QUuid id = targetScene(step.target);
            if (!d.scene(id))
                return false;
            d.scenes->deleteScene(id);
            oracle_.scenes.erase(uuidString(id));
            if (step.target < 0)
                deletedAt_[-step.target] = clock_;
            break;
        }
        }
        scheduler_.advance(1);
        settle();
        return true;
    }

    void startAll()
    {
        for (auto& d : devices_)
            if (!d.up()) {
                current = &d;
                start(d);
                settle();
            }
    }

    // What is wrong once every device is up and quiet; nothing when all is well.
    std::optional<std::string> check() const
    {
        if (!unsettled_.empty())
            return unsettled_;
        std::ostringstream out;
        for (const auto& d : devices_) {
            if (!d.up())
                continue;
            const int index = int(&d - devices_);
            if (const State held = d.state(); !(held == oracle_))
                out << "device " << index << " holds " << held.text() << "\n";
            // The revisions a device carries say what it holds, and name a device that made them.
            const auto& settings = *d.settings;
            const State held = d.state();
            if (settings.portableProfileDeviceID != d.id)
                out << "device " << index << " stamps as " << settings.portableProfileDeviceID.toStdString() << "\n";
            for (const auto& [key, revision] : settings.portableProfileItemRevisions) {
                const auto colon = key.indexOf(QLatin1Char(':'));
                const QString kind = key.left(colon);
                const QString item = key.mid(colon + 1);
                bool present = false;
                if (kind == QStringLiteral("scenes"))
                    present = held.scenes.contains(item);
                else if (kind == QStringLiteral("appRules"))
                    present = held.rules.contains(item);
                else if (kind == QStringLiteral("whitelist"))
                    present = held.whitelist.contains(item);
                else if (kind == QStringLiteral("blacklist"))
                    present = held.blacklist.contains(item);
                else
                    continue;
                if (present == revision.isDeleted)
                    out << "device " << index << " holds " << (present ? "" : "no ") << key.toStdString() << " but its revision says "
                        << (revision.isDeleted ? "deleted" : "live") << "\n";
                if (!knownDevice(revision.deviceID))
                    out << "device " << index << " carries " << key.toStdString() << " stamped by unknown device "
                        << revision.deviceID.toStdString() << "\n";
            }
            for (const auto& [key, revision] : settings.portableProfileFieldRevisions)
                if (!knownDevice(revision.deviceID))
                    out << "device " << index << " carries " << key.toStdString() << " stamped by unknown device "
                        << revision.deviceID.toStdString() << "\n";
        }
        if (out.str().empty())
            return std::nullopt;
        return "expected " + oracle_.text() + "\n" + out.str();
    }

private:
    // Another program may add an offline scene again only once it is gone everywhere and this
    // device saw it go: a copy restored over a deletion the device never saw, or over another
    // device's addition, is an edit that can only be dated when the device starts, so no order of
    // edits would call it the last.
    bool canAddOffline(int device, int k) const
    {
        if (k < 1 || k > kOfflineScenes || oracle_.scenes.count(uuidString(offlineSceneId(k))))
            return false;
        const auto deleted = deletedAt_.find(k);
        return deleted == deletedAt_.end() || deleted->second < stoppedAt_[device];
    }

    bool knownDevice(const QString& id) const
    {
        return std::any_of(std::begin(devices_), std::end(devices_), [&](const Device& d) { return d.id == id; });
    }

    void start(Device& d)
    {
        current = &d;
        d.settings = std::shared_ptr<UserSettings>(UserSettings::load(d.defaults));
        d.scenes = std::make_unique<SceneConfigManager>(d.sceneStore);
        d.sync = std::make_unique<CloudSyncManager>();
        d.sync->createBackup = {};
        d.sync->markerDefaults = d.defaults;
        d.sync->followSyncFolder(d.defaults);
        d.sync->start(d.settings, d.scenes.get());
        scheduler_.advance(1);
    }
    void stop(Device& d)
    {
        current = &d;
        stoppedAt_[&d - devices_] = clock_;
        d.settings->flushForTermination();
        scheduler_.advance(1);
        d.sync->stop();
        d.sync.reset();
        d.scenes.reset();
        d.settings.reset();
    }

    std::map<QString, QByteArray> folderContents() const
    {
        std::map<QString, QByteArray> out;
        QDir dir(folder_);
        for (const auto& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                out[name] = file.readAll();
        }
        return out;
    }

    // Each running device reads the folder as its watcher would make it, one at a time, whenever
    // the folder changed since it last read it, until every one has read what is there.
    void settle()
    {
        for (int reads = 0; reads < kSettleReads; ++reads) {
            const auto now = folderContents();
            Device* next = nullptr;
            for (auto& d : devices_)
                if (d.up() && seen_[&d - devices_] != now) {
                    next = &d;
                    break;
                }
            if (!next)
                return;
            current = next;
            if (auto* folder = dynamic_cast<SyncFolderStore*>(next->sync->store().kvs().get()))
                folder->folderChanged();
            scheduler_.advance(SyncFolderStore::kChangeSettleSeconds + 1);
            seen_[next - devices_] = folderContents();
        }
        unsettled_ = "the devices kept writing the folder after " + std::to_string(kSettleReads) + " reads";
    }

    test::ManualScheduler scheduler_;
    QString folder_;
    Device devices_[kDevices];
    // The folder as each device last read it.
    std::map<QString, QByteArray> seen_[kDevices];
    State oracle_;
    std::string unsettled_;
    // Steps run; when each offline scene was last deleted, and when each device last stopped.
    long clock_ = 0;
    std::map<int, long> deletedAt_;
    long stoppedAt_[kDevices] = {};
};

struct Outcome {
    std::optional<std::string> failure;
    std::size_t failedAt = 0; // steps run, the failing one included
};

class SyncModelTest : public ::testing::TestWithParam<int> {
protected:
    SyncModelTest()
    {
        auto& hooks = SettingsSyncHooks::shared();
        saved_ = hooks;
        hooks = {};
        hooks.isCloudSyncEnabled = [] { return current && current->sync && current->sync->isSyncEnabled.get(); };
        hooks.setCloudSyncEnabled = [](bool on) {
            if (current && current->sync)
                current->sync->setSyncEnabled(on);
        };
        hooks.syncUpProfile = [] {
            if (current && current->sync)
                current->sync->syncUpProfile();
        };
        hooks.syncUpScenes = [] {
            if (current && current->sync)
                current->sync->syncUpScenes();
        };
    }
    ~SyncModelTest() override { SettingsSyncHooks::shared() = saved_; }

    // Runs the steps on fresh devices and a fresh folder, checking whenever all are up, and once
    // more after starting every device at the end.
    Outcome replay(const std::vector<Step>& steps)
    {
        SyncModel model(test::dataHome() + QStringLiteral("/folder-%1").arg(++runs_));
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (!model.run(steps[i]) || !model.allUp())
                continue;
            if (auto failure = model.check())
                return {failure, i + 1};
        }
        model.startAll();
        return {model.check(), steps.size()};
    }

    // Generates and runs the seed's steps at once.
    std::pair<std::vector<Step>, Outcome> generate(unsigned seed, int count)
    {
        std::mt19937 random(seed);
        std::vector<Step> steps;
        SyncModel model(test::dataHome() + QStringLiteral("/folder-%1").arg(++runs_));
        for (int i = 0; i < count; ++i) {
            steps.push_back(model.randomStep(random, i + 1));
            if (!model.run(steps.back()) || !model.allUp())
                continue;
            if (auto failure = model.check())
                return {steps, {failure, steps.size()}};
        }
        model.startAll();
        return {steps, {model.check(), steps.size()}};
    }

    // The failing steps cut down: every chunk whose removal still fails is dropped, halving the
    // chunks until single steps, within a budget of replays and of minutes (a long run's list is
    // long to replay).
    std::vector<Step> shrink(std::vector<Step> steps)
    {
        int budget = 600;
        QElapsedTimer spent;
        spent.start();
        const auto more = [&] { return budget > 0 && spent.elapsed() < 10 * 60 * 1000; };
        for (std::size_t chunk = std::max<std::size_t>(1, steps.size() / 2); chunk >= 1 && more(); chunk /= 2) {
            for (std::size_t start = 0; start < steps.size() && more();) {
                std::vector<Step> fewer(steps.begin(), steps.begin() + start);
                fewer.insert(fewer.end(), steps.begin() + std::min(steps.size(), start + chunk), steps.end());
                --budget;
                if (const auto outcome = replay(fewer); outcome.failure) {
                    fewer.resize(outcome.failedAt);
                    steps = std::move(fewer);
                } else {
                    start += chunk;
                }
            }
            if (chunk == 1)
                break;
        }
        return steps;
    }

    SettingsSyncHooks saved_;
    int runs_ = 0;
};

int fromEnvironment(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

const unsigned kSeeds[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597};
// The table is run in groups, each its own test entry, so they can run side by side.
constexpr int kGroups = 8;

TEST_P(SyncModelTest, EveryDeviceEndsWithTheLastEditOfEveryItem)
{
    const int steps = fromEnvironment("ORVO_SYNC_MODEL_STEPS", 128);
    // A long run takes its seeds from ORVO_SYNC_MODEL_FIRST_SEED on, in the first group alone.
    const int firstSeed = fromEnvironment("ORVO_SYNC_MODEL_FIRST_SEED", 0);
    std::vector<unsigned> seeds;
    if (firstSeed) {
        if (GetParam() != 0)
            GTEST_SKIP() << "a long run goes in the first group";
        for (int i = 0; i < fromEnvironment("ORVO_SYNC_MODEL_SEEDS", 1); ++i)
            seeds.push_back(unsigned(firstSeed + i));
    } else {
        for (std::size_t i = GetParam(); i < std::size(kSeeds); i += kGroups)
            seeds.push_back(kSeeds[i]);
    }
    for (const unsigned seed : seeds) {
        auto [list, outcome] = generate(seed, steps);
        if (!outcome.failure)
            continue;
        list.resize(outcome.failedAt);
        const auto shortest = shrink(list);
        const auto shown = replay(shortest);
        std::ostringstream out;
        out << "seed " << seed << " fails after " << outcome.failedAt << " steps:\n" << *outcome.failure << "shortest step list ("
            << shortest.size() << " steps):\n";
        for (const auto& step : shortest)
            out << "  " << describe(step) << "\n";
        out << "which ends in:\n" << shown.failure.value_or("(no failure on replay)");
        ADD_FAILURE() << out.str();
        return;
    }
}

// One suite each, so that each group is a test entry of its own.
INSTANTIATE_TEST_SUITE_P(Group0, SyncModelTest, ::testing::Values(0));
INSTANTIATE_TEST_SUITE_P(Group1, SyncModelTest, ::testing::Values(1));
INSTANTIATE_TEST_SUITE_P(Group2, SyncModelTest, ::testing::Values(2));
INSTANTIATE_TEST_SUITE_P(Group3, SyncModelTest, ::testing::Values(3));
INSTANTIATE_TEST_SUITE_P(Group4, SyncModelTest, ::testing::Values(4));
INSTANTIATE_TEST_SUITE_P(Group5, SyncModelTest, ::testing::Values(5));
INSTANTIATE_TEST_SUITE_P(Group6, SyncModelTest, ::testing::Values(6));
INSTANTIATE_TEST_SUITE_P(Group7, SyncModelTest, ::testing::Values(7));
static_assert(kGroups == 8);

} // namespace sync_model
