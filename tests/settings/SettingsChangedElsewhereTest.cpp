// The settings file is shared with other writers (a text editor, a script, a sync tool): what they
// change while Orvo runs is taken in, and Orvo's own changes go on top, never its older copy.
#include "settings/UserSettings.h"

#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "settings/SceneConfigManager.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/OutsideEdit.h"
#include "support/TestFiles.h"
#include "support/EventPump.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {

const QString kRecord = QStringLiteral("userSettings");

bool listHas(const Json& list, const char* entry)
{
    return std::find(list.begin(), list.end(), Json(entry)) != list.end();
}

class SettingsChangedElsewhere : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_shared<UserDefaults>(path);
        settings = UserSettings::load(store, backups.path());
        settings->save();
        settings->flush();
        ASSERT_TRUE(storedDocument(path, kRecord).is_object());
    }

    void edit(const std::function<void(Json&)>& change) { editStoredDocument(path, kRecord, change); }
    Json onDisk() const { return storedDocument(path, kRecord); }
    // Watcher delivery is real I/O: the event loop runs until the condition holds.
    static bool pumpUntil(const std::function<bool()>& condition) { return test::runEventsWithin(5, condition); }
    QStringList keptCopies() const
    {
        return QDir(paths::userDefaultsDirectory()).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files | QDir::Hidden);
    }

    ManualScheduler sched;
    LogCapture logs;
    QTemporaryDir backups;
    const QString path = paths::userDefaultsDirectory() + QStringLiteral("/com.brumix.Orvo.json");
    std::shared_ptr<UserDefaults> store;
    std::shared_ptr<UserSettings> settings;
};

} // namespace

TEST_F(SettingsChangedElsewhere, AnEditSurvivesAToggleWrittenBeforeTheWatcherSpeaks)
{
    edit([](Json& d) {
        d["blacklist"].push_back("org.example.FromEditor");
        d["quitTimeout"] = 1200.0;
    });
    settings->toggleWhitelist(QStringLiteral("org.example.Mine"));
    sched.advance(0.2);

    const Json d = onDisk();
    EXPECT_TRUE(listHas(d["blacklist"], "org.example.FromEditor"));
    EXPECT_EQ(d["quitTimeout"], 1200.0);
    EXPECT_TRUE(listHas(d["whitelist"], "org.example.Mine"));
    // The live settings show what was merged.
    EXPECT_TRUE(settings->isBlacklisted(QStringLiteral("org.example.FromEditor")));
    EXPECT_EQ(settings->quitTimeout.get(), 1200.0);
    EXPECT_TRUE(settings->isWhitelisted(QStringLiteral("org.example.Mine")));
}

TEST_F(SettingsChangedElsewhere, TheWatcherBringsAnEditToEveryObserverAndWritesNothing)
{
    std::vector<double> shown;
    auto view = settings->quitTimeout.subscribeAfterChange([&](const double& v) { shown.push_back(v); });
    const QByteArray edited = [&] {
        edit([](Json& d) { d["quitTimeout"] = 1200.0; });
        return readRaw(path);
    }();
    ASSERT_TRUE(pumpUntil([&] { return settings->quitTimeout.get() == 1200.0; }));
    EXPECT_EQ(shown, std::vector<double>{1200.0});
    EXPECT_FALSE(settings->hasPendingSave());
    sched.advance(1);
    EXPECT_EQ(readRaw(path), edited) << "taking the edit in wrote nothing back";

    // Orvo's own writes are not taken for edits from elsewhere.
    logs.clear();
    settings->quitTimeout = 1500;
    settings->save();
    sched.advance(0.2);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(logs.contains(QStringLiteral("took in")));
    EXPECT_EQ(shown.back(), 1500.0);
}

TEST_F(SettingsChangedElsewhere, AnEditWhileASaveWaitsKeepsTheLocalChangeOnTop)
{
    settings->quitTimeout = 600;
    settings->save();
    edit([](Json& d) {
        d["blacklist"].push_back("org.example.FromEditor");
        d["quitTimeout"] = 1200.0; // both changed it: the later change, Orvo's, wins
        d["showUsageTips"] = false;
    });
    ASSERT_TRUE(pumpUntil([&] { return settings->isBlacklisted(QStringLiteral("org.example.FromEditor")); }));
    EXPECT_EQ(settings->quitTimeout.get(), 600.0);
    EXPECT_FALSE(settings->showUsageTips.get());
    EXPECT_TRUE(settings->hasPendingSave());

    sched.advance(0.2);
    const Json d = onDisk();
    EXPECT_EQ(d["quitTimeout"], 600.0);
    EXPECT_TRUE(listHas(d["blacklist"], "org.example.FromEditor"));
    EXPECT_EQ(d["showUsageTips"], false);
}

TEST_F(SettingsChangedElsewhere, AnUnreadableEditIsKeptAndTheSettingsInMemoryTakeItsPlace)
{
    settings->blacklist = {QStringLiteral("org.example.Kept")};
    settings->save();
    settings->flush();

    // A record that is no settings document, in a file that is otherwise fine.
    Json values = parseJson(readRaw(path));
    values[kRecord.toStdString()] = Json::object({{"$data", QByteArray("{\"blacklist\": 7").toBase64().toStdString()}});
    const QByteArray damagedRecord = dumpJson(values);
    replaceThroughRename(path, damagedRecord);
    ASSERT_TRUE(pumpUntil([&] { return keptCopies().size() == 1; }));
    EXPECT_EQ(readRaw(paths::userDefaultsDirectory() + QLatin1Char('/') + keptCopies().front()), damagedRecord);
    EXPECT_TRUE(listHas(onDisk()["blacklist"], "org.example.Kept"));

    // A file that is no JSON at all: given a moment (a writer may be half-way), then kept aside.
    const QByteArray damagedFile = "{\"userSettings\": {\"$da";
    replaceThroughRename(path, damagedFile);
    ASSERT_TRUE(pumpUntil([&] { return logs.contains(QStringLiteral("keeping the values in memory")); }));
    EXPECT_EQ(readRaw(path), damagedFile);
    sched.advance(UserDefaults::kUnreadableGrace);
    ASSERT_EQ(keptCopies().size(), 2);
    bool keptWhole = false;
    for (const QString& name : keptCopies())
        keptWhole = keptWhole || readRaw(paths::userDefaultsDirectory() + QLatin1Char('/') + name) == damagedFile;
    EXPECT_TRUE(keptWhole);
    EXPECT_TRUE(listHas(onDisk()["blacklist"], "org.example.Kept"));
    EXPECT_EQ(settings->blacklist.get(), std::vector<QString>{QStringLiteral("org.example.Kept")});
}

// Another program writes rules in a shorter form than Orvo's own; a later edit of it that removes
// one rule is taken in as it stands, and nothing older is written back over it.
TEST_F(SettingsChangedElsewhere, ARuleRemovedElsewhereStaysRemovedWhateverFormTheRulesWereWrittenIn)
{
    const auto rule = [](const char* id, double timeout) { return Json::object({{"bundleIdentifier", id}, {"customTimeout", timeout}}); };
    edit([&](Json& d) { d["appConfigs"] = Json::object({{"org.example.Alpha", rule("org.example.Alpha", 600)}, {"org.example.Gamma", rule("org.example.Gamma", 700)}}); });
    ASSERT_TRUE(pumpUntil([&] { return settings->appConfigs->size() == 2; }));
    const QByteArray twoRules = readRaw(path);

    edit([&](Json& d) { d["appConfigs"] = Json::object({{"org.example.Gamma", rule("org.example.Gamma", 700)}}); });
    const QByteArray oneRule = readRaw(path);
    ASSERT_NE(oneRule, twoRules);
    ASSERT_TRUE(pumpUntil([&] { return settings->appConfigs->size() == 1; }));
    sched.advance(1);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(settings->appConfigs->count(QStringLiteral("org.example.Alpha")), 0u);
    EXPECT_EQ(settings->appConfigs->at(QStringLiteral("org.example.Gamma")).customTimeout, 700.0);
    EXPECT_EQ(readRaw(path), oneRule) << "nothing was changed here, so nothing is written over the edit";
    EXPECT_FALSE(logs.contains(QStringLiteral("with the changes made here on top")));
}

TEST_F(SettingsChangedElsewhere, ABurstOfOutsideEditsLosesNoUpdate)
{
    std::vector<std::string> ours;
    for (int i = 0; i < 100; ++i) {
        const std::string theirs = "org.example.outside" + std::to_string(i);
        edit([&](Json& d) { d["blacklist"].push_back(theirs); });
        if (i % 10 == 3) {
            ours.push_back("org.example.orvo" + std::to_string(i));
            settings->toggleWhitelist(QString::fromStdString(ours.back()));
        }
        // Sometimes the watcher speaks in between, sometimes a write comes first.
        if (i % 7 == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (i % 10 == 5)
            sched.advance(0.2);
    }
    settings->toggleWhitelist(QStringLiteral("org.example.last"));
    sched.advance(0.2);

    const Json d = onDisk();
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(listHas(d["blacklist"], ("org.example.outside" + std::to_string(i)).c_str())) << i;
    for (const std::string& id : ours)
        EXPECT_TRUE(listHas(d["whitelist"], id.c_str())) << id;
    EXPECT_TRUE(listHas(d["whitelist"], "org.example.last"));
    EXPECT_EQ(settings->blacklist->size(), 100u);
    EXPECT_TRUE(settings->isBlacklisted(QStringLiteral("org.example.outside99")));
}

TEST_F(SettingsChangedElsewhere, ScenesEditedElsewhereAreTakenInAndKeptByTheNextSave)
{
    UserDefaults::resetSharedInstances();
    // The application holds the standard defaults for its whole run, as this does.
    const auto standard = UserDefaults::standard();
    SceneConfigManager scenes;
    const QString file = standard->filePath();
    ASSERT_FALSE(storedDocument(file, QString::fromLatin1(SceneConfigManager::scenesKey)).empty());

    SceneConfig added = SceneConfig::defaultScenes().front();
    added.id = QUuid::createUuid();
    added.name = QStringLiteral("From the editor");
    added.isCustom = true;
    added.localizationKey = std::nullopt;
    editStoredDocument(file, QString::fromLatin1(SceneConfigManager::scenesKey), [&](Json& list) { list.push_back(encodeJson(added)); });

    // A save before the watcher speaks keeps the scene, and the manager shows it.
    const QUuid first = scenes.scenes->front().id;
    scenes.activate(first);
    const auto hasAdded = [&](const std::vector<SceneConfig>& list) {
        return std::any_of(list.begin(), list.end(), [&](const SceneConfig& s) { return s.id == added.id; });
    };
    EXPECT_TRUE(hasAdded(decodeJson<std::vector<SceneConfig>>(storedDocument(file, QString::fromLatin1(SceneConfigManager::scenesKey)))));
    EXPECT_TRUE(hasAdded(scenes.scenes.get()));
    EXPECT_EQ(scenes.activeSceneId.get(), first);
    UserDefaults::resetSharedInstances();
}
