/*
 * Runs SceneConfigManager against a store without a file path, a suite store shared with the Focus
 * filter, a fake notification bus and a scheduler moved on by hand. A test usually fills a store,
 * builds a manager, which loads in its constructor, and then may connect it to the suite, where
 * the manager reads and writes from then on. A Focus check compares the shared scene name with the
 * one seen before and switches or ends the active scene. The fixture collects announcements,
 * history entries and log lines, which tests reset midway so that a later count covers one step.
 */
#include "platform/Json.h"
#include "settings/SceneConfigManager.h"
#include "settings/AppNotifications.h"
#include "settings/SettingsSyncHooks.h"

#include "platform/StringTables.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "support/FakeDistributedNotificationCenter.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QDir>

#include <functional>
#include <limits>
#include <memory>

using namespace orvo;
using orvo::test::LogCapture;
using orvo::test::ManualScheduler;

namespace {

QString key(const char* k) { return QString::fromLatin1(k); }

// Writes the list without the version mark, so a manager that loads it from a fresh store takes it
// as stored before the repair and repairs the built-in scenes in it.
void storeScenes(UserDefaults& defaults, const std::vector<SceneConfig>& scenes)
{
    defaults.setData(key(SceneConfigManager::scenesKey), dumpJson(encodeJson(scenes)));
}

// A missing list gives nullopt, which differs from a stored empty list; the test that deletes the
// last scene relies on this. A parse or decoding error is not caught here, so unreadable data
// fails the calling test.
std::optional<std::vector<SceneConfig>> storedScenes(const UserDefaults& defaults)
{
    auto data = defaults.data(key(SceneConfigManager::scenesKey));
    if (!data)
        return std::nullopt;
    return decodeJson<std::vector<SceneConfig>>(parseJson(*data));
}

// Draws a new identifier at each call, so a test that wants to compare a scene later has to keep
// the object it stored.
SceneConfig scene(const QString& name, bool isCustom = true, QString icon = QStringLiteral("star"),
                  QString color = QStringLiteral("blue"), std::optional<QString> localizationKey = std::nullopt)
{
    return SceneConfig::make(QUuid::createUuid(), name, std::move(icon), std::move(color), isCustom, std::nullopt, {}, {},
                             std::nullopt, std::move(localizationKey));
}

const FocusDistributionBoundary& boundary() { return FocusDistributionBoundary::current(); }

// Holds what the managers under test depend on. Managers are locals of the test bodies and are
// gone before these members, so their callbacks into the fixture do not outlive it. Among the
// members the scheduler comes first and is therefore destroyed last.
class SceneConfigManagerTest : public ::testing::Test {
protected:
    SceneConfigManagerTest()
    {
        // Has to happen before a test builds a manager, because the manager already loads from the
        // standard store in its constructor. The store and the fake bus are members with
        // initialisers, so they exist when this body runs.
        UserDefaults::setStandard(standard);
        // English only, so display names are the template names whatever the machine's language.
        StringTables::setTablesForTesting({{QStringLiteral("en"), {}}});
        DistributedNotificationCenter::setDefaultCenter(&distributed);
        // Counts announcements of a switch and checks that they carry no object: an observer has
        // to ask the manager which scene is active.
        switchObserver = NotificationCenter::defaultCenter().addObserver(QStringLiteral("SceneDidSwitch"), [this](const Notification& n) {
            ++switches;
            EXPECT_FALSE(n.object.has_value());
        });
    }
    ~SceneConfigManagerTest() override
    {
        // The fake bus is a member of this fixture, so the global pointer to it is cleared here,
        // before the members are destroyed, or it would be left dangling.
        DistributedNotificationCenter::setDefaultCenter(nullptr);
        StringTables::resetForTesting();
    }

    std::shared_ptr<UserDefaults> suite() { return UserDefaults::suite(boundary().suiteName); }

    std::unique_ptr<SceneConfigManager> makeManager()
    {
        auto manager = std::make_unique<SceneConfigManager>(boundary());
        // Set after construction, so a switch announced during the first load raises the switch
        // count but cannot reach the history. Connecting happens later and is recorded if it
        // records anything.
        manager->activityHistoryRecorder = [this](const ActivityHistoryEvent& e) { history.push_back(e); };
        return manager;
    }

    ManualScheduler scheduler;
    std::shared_ptr<UserDefaults> standard = std::make_shared<UserDefaults>();
    test::FakeDistributedNotificationCenter distributed;
    Subscription switchObserver;
    int switches = 0;
    std::vector<ActivityHistoryEvent> history;
    LogCapture logs;
};

} // namespace

TEST_F(SceneConfigManagerTest, FirstStartSavesTheStartSetWithNoActiveSceneAndNoNotification)
{
    auto manager = makeManager();
    EXPECT_EQ(manager->scenes.get(), SceneConfig::defaultScenes());
    // The start set is written during the load itself, without a call to save().
    EXPECT_EQ(storedScenes(*standard), SceneConfig::defaultScenes());
    EXPECT_FALSE(manager->activeSceneId.get());
    EXPECT_FALSE(manager->activeScene());
    // No active scene means that the key is absent, not that it holds an empty text.
    EXPECT_FALSE(standard->contains(key(SceneConfigManager::activeKey)));
    EXPECT_EQ(switches, 0);
    EXPECT_FALSE(manager->useAppGroupContext());
}

TEST_F(SceneConfigManagerTest, UnreadableOrEmptyStoredListsYieldTheStartSet)
{
    // Three ways to have no usable list: a valid but empty one, an object where a list belongs,
    // and a list whose scene has a number as its id.
    for (const QByteArray& stored : {QByteArray("[]"), QByteArray("{\"not\":\"a list\"}"), QByteArray("[{\"id\":1}]")}) {
        SCOPED_TRACE(stored.constData());
        standard->setData(key(SceneConfigManager::scenesKey), stored);
        auto manager = makeManager();
        EXPECT_EQ(manager->scenes.get(), SceneConfig::defaultScenes());
    }
}

TEST_F(SceneConfigManagerTest, LoadingRepairsBuiltInScenesAndLeavesCustomScenesAlone)
{
    // One stored scene and what loading should make of it. The first five members are what goes
    // in, the last three are the icon, colour and localization key expected afterwards; the name
    // must not change.
    struct Case {
        QString name;
        bool isCustom;
        QString icon, color;
        std::optional<QString> key;
        QString expectedIcon, expectedColor;
        std::optional<QString> expectedKey;
    };
    const auto s = [](const char* t) { return QString::fromUtf8(t); };
    // The first two rows differ in isCustom alone, and just the built-in one is repaired. "My
    // GAMING rig" is recognised by part of its name in any case: it gets the game icon but keeps
    // blue and gains no key, while the orange game scenes turn cyan. The Mindfulness rows show
    // icon and colour repaired separately. "Office" is handled as Work because of its stored key,
    // and "work" in lower case matches nothing and stays as it was.
    const std::vector<Case> cases{
        {s("Gaming"), false, s("gamecontroller.fill"), s("orange"), std::nullopt, s("custom.game.composite"), s("cyan"), s("Gaming")},
        {s("Gaming"), true, s("gamecontroller.fill"), s("orange"), std::nullopt, s("gamecontroller.fill"), s("orange"), std::nullopt},
        {s("My GAMING rig"), false, s("desktop"), s("blue"), std::nullopt, s("custom.game.composite"), s("blue"), std::nullopt},
        {s("周末游戏"), false, s("desktop"), s("orange"), std::nullopt, s("custom.game.composite"), s("cyan"), std::nullopt},
        {s("Mindfulness"), false, s("flower.lotus"), s("green"), std::nullopt, s("flower.lotus"), s("mint"), s("Mindfulness")},
        {s("Mindfulness"), false, s("sparkles"), s("mint"), std::nullopt, s("leaf.fill"), s("mint"), s("Mindfulness")},
        {s("Work"), false, s("briefcase"), s("red"), std::nullopt, s("custom.work.composite"), s("teal"), s("Work")},
        {s("Office"), false, s("briefcase"), s("red"), s("Work"), s("custom.work.composite"), s("teal"), s("Work")},
        {s("Personal"), false, s("person.fill"), s("blue"), std::nullopt, s("person.fill"), s("pink"), s("Personal")},
        {s("Reading"), false, s("newspaper"), s("blue"), std::nullopt, s("book.fill"), s("blue"), s("Reading")},
        {s("Reduce Interruptions"), false, s("x"), s("blue"), std::nullopt, s("apple.intelligence"), s("blue"), s("Reduce Interruptions")},
        {s("Sleep"), false, s("bed.double.fill"), s("red"), std::nullopt, s("bed.double.fill"), s("indigo"), s("Sleep")},
        {s("work"), false, s("briefcase"), s("red"), std::nullopt, s("briefcase"), s("red"), std::nullopt},
    };
    std::vector<SceneConfig> stored;
    for (const auto& c : cases)
        stored.push_back(scene(c.name, c.isCustom, c.icon, c.color, c.key));
    storeScenes(*standard, stored);

    auto manager = makeManager();
    const auto& loaded = manager->scenes.get();
    // An assertion that stops the test, since the loop below uses the same index for both lists.
    ASSERT_EQ(loaded.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(qPrintable(cases[i].name));
        EXPECT_EQ(loaded[i].name, cases[i].name);
        EXPECT_EQ(loaded[i].icon, cases[i].expectedIcon);
        EXPECT_EQ(loaded[i].colorName, cases[i].expectedColor);
        EXPECT_EQ(loaded[i].localizationKey, cases[i].expectedKey);
    }
    // The stored Gaming scene had a random identifier. The repair gives it that of its template,
    // so the same built-in scene is known by one identifier.
    EXPECT_EQ(loaded[0].id, SceneConfig::templatesByName().at(QStringLiteral("Gaming")).id);
    // The repaired list has been written back by the load, so the store and the manager agree.
    EXPECT_EQ(storedScenes(*standard), loaded);
}

// The repair is a migration: a list saved since carries its mark, so a colour or icon the user
// gives a built-in scene afterwards survives every restart, in the standard store and in a suite
// that takes the standard list over.
TEST_F(SceneConfigManagerTest, TheBuiltInSceneRepairRunsOnceSoTheUsersColoursAndIconsSurviveRestarts)
{
    // Needed for its identifier alone: the Sleep scene stored below has a random one and takes
    // this one in the repair.
    const auto sleep = SceneConfig::templatesByName().at(QStringLiteral("Sleep"));
    const auto work = SceneConfig::templatesByName().at(QStringLiteral("Work"));
    storeScenes(*standard, {scene(QStringLiteral("Sleep"), false, QStringLiteral("bed.double.fill"), QStringLiteral("red")), work});
    {
        auto manager = makeManager();
        EXPECT_EQ(manager->scenes->at(0).colorName, QStringLiteral("indigo")) << "a list stored before the repair is repaired";
        // The load that repairs also writes the version mark; without it the next start would
        // repair again and undo the user's edits.
        EXPECT_EQ(standard->integer(key(SceneConfigManager::scenesVersionKey)), SceneConfigManager::scenesVersion);
        manager->scenes.modify([](std::vector<SceneConfig>& list) {
            list[0].colorName = QStringLiteral("red");
            list[1].icon = QStringLiteral("star.fill");
            list[1].colorName = QStringLiteral("orange");
        });
        // The edits must be in the store before this scope ends, because the managers built below
        // know nothing but what they load.
        manager->save();
    }
    // Two rounds, because a first restart could keep the colours and still lose the mark when it
    // saves; the second would then turn red back into indigo.
    for (int restart = 0; restart < 2; ++restart) {
        auto manager = makeManager();
        ASSERT_EQ(manager->scenes->size(), 2u);
        EXPECT_EQ(manager->scenes->at(0).id, sleep.id);
        EXPECT_EQ(manager->scenes->at(0).colorName, QStringLiteral("red"));
        EXPECT_EQ(manager->scenes->at(1).icon, QStringLiteral("star.fill"));
        EXPECT_EQ(manager->scenes->at(1).colorName, QStringLiteral("orange"));
    }
    // Connecting copies the list into the suite. The mark has to go with it, or the copied list
    // would count as unrepaired there and Sleep would become indigo.
    auto connected = makeManager();
    connected->connectToAppGroup();
    EXPECT_EQ(connected->scenes->at(0).colorName, QStringLiteral("red"));
    EXPECT_EQ(connected->scenes->at(1).icon, QStringLiteral("star.fill"));
    EXPECT_EQ(suite()->integer(key(SceneConfigManager::scenesVersionKey)), SceneConfigManager::scenesVersion);
}

// A stored scene's keep-running and close lists lose the ids no entry takes; the rest of the scene stays.
TEST_F(SceneConfigManagerTest, StoredSceneListsDropRefusedApplicationIds)
{
    SceneConfig kept = scene(QStringLiteral("Desk"));
    // The escape character makes the second id refused, while firefox-esr shows that an id needs
    // no dots. In the other list an absolute path is refused. That is one id from each list, hence
    // two log lines below.
    kept.whitelistAdditions = {QStringLiteral("org.gnome.Nautilus"), QStringLiteral("ctl\x1b[31mred"), QStringLiteral("firefox-esr")};
    kept.blacklistAdditions = {QStringLiteral("/abs/path"), QStringLiteral("com.apple.finder")};
    storeScenes(*standard, {kept});
    // Hides the fixture's member of the same name, so the count covers what is logged from here
    // on.
    LogCapture logs;
    auto manager = makeManager();
    ASSERT_EQ(manager->scenes->size(), 1u);
    EXPECT_EQ(manager->scenes->front().whitelistAdditions, (std::vector<QString>{QStringLiteral("org.gnome.Nautilus"), QStringLiteral("firefox-esr")}));
    EXPECT_EQ(manager->scenes->front().blacklistAdditions, std::vector<QString>{QStringLiteral("com.apple.finder")});
    EXPECT_EQ(logs.messages().filter(QStringLiteral("refused the application id")).size(), 2);
}

// One byte that is no UTF-8, planted in one id of one scene, costs that id alone: every scene and
// every other id stays, the id is refused with a log line, and the file is kept aside as it was
// found before the list is written back. A list that cannot be read at all is kept aside too.
TEST_F(SceneConfigManagerTest, APlantedByteCostsOnlyTheIdHoldingIt)
{
    // This test needs a store with a real file, because the copy kept aside is a file in the same
    // folder, named after it.
    const QString folder = paths::userDefaultsDirectory();
    const QString path = folder + QStringLiteral("/planted-scenes.json");
    // Lists the folder anew at each call, so the same lambda shows one copy after the first load
    // and two after the second.
    const auto copiesAside = [&] { return QDir(folder).entryList({QStringLiteral("planted-scenes.json.unreadable-*")}, QDir::Files); };
    auto file = std::make_shared<UserDefaults>(path);
    UserDefaults::setStandard(file);
    SceneConfig desk = scene(QStringLiteral("Desk"));
    desk.whitelistAdditions = {QStringLiteral("org.example.Before"), QStringLiteral("org.example.Planted"), QStringLiteral("org.example.After")};
    const std::vector<SceneConfig> stored{scene(QStringLiteral("First")), desk, scene(QStringLiteral("Last"))};
    QByteArray bytes = dumpJson(encodeJson(stored));
    // The literal is split after \xff because a hex escape takes in all hex digits that follow,
    // and the "a" of "anted" is one. The swap is made in the encoded bytes, since a QString could
    // not carry this byte.
    bytes.replace("org.example.Planted", "org.example.Pl\xff" "anted");
    file->setData(key(SceneConfigManager::scenesKey), bytes);

    LogCapture logs;
    auto manager = makeManager();
    ASSERT_EQ(manager->scenes->size(), 3u);
    EXPECT_EQ(manager->scenes->at(0), stored[0]);
    EXPECT_EQ(manager->scenes->at(2), stored[2]);
    EXPECT_EQ(manager->scenes->at(1).whitelistAdditions, (std::vector<QString>{QStringLiteral("org.example.Before"), QStringLiteral("org.example.After")}));
    EXPECT_EQ(logs.messages().filter(QStringLiteral("refused the application id")).size(), 1);
    EXPECT_EQ(copiesAside().size(), 1) << "the list as found is kept before it is written back";
    // storedScenes() would throw on the planted byte, so this also shows that the file now holds
    // the list without it.
    EXPECT_EQ(storedScenes(*file), manager->scenes.get());

    // Nothing of it readable: the start set, with the list kept aside first.
    file->setData(key(SceneConfigManager::scenesKey), QByteArray("[{\"id\": tru"));
    // The new manager is built, and has loaded, before the assignment destroys the old one, so for
    // a moment both exist on the same store.
    manager = makeManager();
    EXPECT_EQ(manager->scenes.get(), SceneConfig::defaultScenes());
    // The second copy gets a name of its own and does not overwrite the first.
    EXPECT_EQ(copiesAside().size(), 2);
    UserDefaults::setStandard(standard);
}

TEST_F(SceneConfigManagerTest, ActiveSceneSurvivesARestart)
{
    const QUuid workId = SceneConfig::templatesByName().at(QStringLiteral("Work")).id;
    {
        auto manager = makeManager();
        // Work is not part of the start set, so it has to be added before it can be found as the
        // active scene.
        ASSERT_TRUE(manager->addScene(SceneConfig::templatesByName().at(QStringLiteral("Work"))));
        manager->activate(workId);
    }
    // Drops the announcement made by the activation above, so the count below belongs to the
    // restart.
    switches = 0;
    auto restarted = makeManager();
    EXPECT_EQ(restarted->activeSceneId.get(), workId);
    ASSERT_TRUE(restarted->activeScene());
    EXPECT_EQ(restarted->activeScene()->name, QStringLiteral("Work"));
    // Restoring an active scene is announced once, during construction; a start without one
    // announces nothing.
    EXPECT_EQ(switches, 1);
    // The load's own save keeps the identifier it restored.
    EXPECT_EQ(standard->string(key(SceneConfigManager::activeKey)), uuidString(workId));
}

TEST_F(SceneConfigManagerTest, StoredActiveIdentifierIsRestoredOnlyWhenItParses)
{
    const QUuid stranger = QUuid::createUuid();
    // Stored in lower case to show that the case of the hex digits does not matter. No scene has
    // this identifier, and it is restored all the same: the load checks that it parses, not that a
    // scene belongs to it.
    standard->setString(key(SceneConfigManager::activeKey), uuidString(stranger).toLower());
    EXPECT_EQ(makeManager()->activeSceneId.get(), stranger);

    standard->setString(key(SceneConfigManager::activeKey), QStringLiteral("{not a uuid}"));
    switches = 0;
    auto manager = makeManager();
    EXPECT_FALSE(manager->activeSceneId.get());
    EXPECT_EQ(switches, 0);
    // The text that did not parse is removed from the store, so it is not met again at the next
    // start.
    EXPECT_FALSE(standard->contains(key(SceneConfigManager::activeKey)));
}

TEST_F(SceneConfigManagerTest, ConnectingMigratesTheStandardListIntoAnEmptySuite)
{
    const auto work = SceneConfig::templatesByName().at(QStringLiteral("Work"));
    // Three scenes of different origin, start set, template and custom, none of which needs a
    // repair, so the list can be compared unchanged after the move.
    const std::vector<SceneConfig> three{SceneConfig::defaultScenes()[0], work, scene(QStringLiteral("Mine"))};
    storeScenes(*standard, three);
    standard->setString(key(SceneConfigManager::activeKey), uuidString(work.id));
    // The Focus filter already shares the active scene, so the check after connecting keeps it.
    suite()->setString(key(SceneConfigManager::focusKey), QStringLiteral("Work"));

    auto manager = makeManager();
    ASSERT_EQ(manager->activeSceneId.get(), work.id);
    // Drops the lines of the first load, so those found below come from connecting.
    logs.clear();
    manager->connectToAppGroup();

    EXPECT_TRUE(manager->useAppGroupContext());
    EXPECT_TRUE(logs.messages(QStringLiteral("SceneSync")).contains(QStringLiteral("🌙 [SceneSync] Migrated 3 scenes from Standard to App Group.")));
    EXPECT_TRUE(logs.messages(QStringLiteral("SceneSync")).contains(QStringLiteral("🌙 [SceneSync] Connecting to App Group: group.com.brumix.Orvo")));
    EXPECT_EQ(storedScenes(*suite()), three);
    EXPECT_EQ(suite()->string(key(SceneConfigManager::activeKey)), uuidString(work.id));
    EXPECT_EQ(manager->activeSceneId.get(), work.id);
    // Migrating copies: the standard store keeps its three scenes.
    EXPECT_EQ(storedScenes(*standard), three);

    // Every later write goes to the suite only.
    manager->addCustomScene(QStringLiteral("Later"), QStringLiteral("i"), QStringLiteral("c"));
    // Three migrated scenes and the new one make four in the suite, while the standard list stays
    // at three.
    EXPECT_EQ(storedScenes(*suite())->size(), 4u);
    EXPECT_EQ(storedScenes(*standard)->size(), 3u);

    // A second connect does nothing.
    logs.clear();
    manager->connectToAppGroup();
    EXPECT_TRUE(logs.messages(QStringLiteral("SceneSync")).isEmpty());
}

TEST_F(SceneConfigManagerTest, SuiteListWinsOverStandardAndItsOwnActiveIdentifierIsRestored)
{
    const auto personal = SceneConfig::templatesByName().at(QStringLiteral("Personal"));
    // The two stores hold different lists, so the single scene left after connecting shows which
    // one won. They are not merged.
    storeScenes(*standard, {scene(QStringLiteral("Standard only"))});
    storeScenes(*suite(), {personal});
    suite()->setString(key(SceneConfigManager::activeKey), uuidString(personal.id));
    suite()->setString(key(SceneConfigManager::focusKey), QStringLiteral("Personal"));

    auto manager = makeManager();
    manager->connectToAppGroup();
    ASSERT_EQ(manager->scenes->size(), 1u);
    EXPECT_EQ(manager->scenes->front().name, QStringLiteral("Personal"));
    EXPECT_EQ(manager->activeSceneId.get(), personal.id);
    // The recorder was in place before connecting, so an empty history means that restoring the
    // suite's active scene does not count as a switch.
    EXPECT_TRUE(history.empty());
}

TEST_F(SceneConfigManagerTest, AnUnopenableSuiteFallsBackToTheStandardDefaults)
{
    // The suite name contains a space and a slash and cannot be opened as a domain. The manager is
    // built directly because makeManager() always uses the current boundary.
    SceneConfigManager manager(FocusDistributionBoundary(QStringLiteral("not a/domain"), QStringLiteral("a"),
                                                         QStringLiteral("x.y.Changed")));
    manager.addCustomScene(QStringLiteral("Deep Work"), QStringLiteral("i"), QStringLiteral("c"));
    standard->setString(key(SceneConfigManager::focusKey), QStringLiteral("Deep Work"));
    // Connecting ends with a Focus check. With no suite to read, it finds the scene name in the
    // standard store and activates the scene.
    manager.connectToAppGroup();
    ASSERT_TRUE(manager.activeScene());
    EXPECT_EQ(manager.activeScene()->name, QStringLiteral("Deep Work"));

    // Changes to the store in use are followed.
    standard->remove(key(SceneConfigManager::focusKey));
    // Work the removal has queued runs here and not by itself, so the scheduler is run before
    // looking at the result.
    scheduler.runPending();
    EXPECT_FALSE(manager.activeSceneId.get());
}

TEST_F(SceneConfigManagerTest, FocusCheckFollowsTheSharedSceneName)
{
    auto manager = makeManager();
    // Work and a custom scene with an accented name join the start set; the failure line below
    // lists the three in this order.
    manager->addScene(SceneConfig::templatesByName().at(QStringLiteral("Work")));
    manager->addCustomScene(QString::fromUtf8("Caf\u00e9"), QStringLiteral("cup"), QStringLiteral("brown"));
    manager->connectToAppGroup();
    auto defaults = manager->currentDefaults();
    // After connecting, the store in use is the suite, so the names written below reach the
    // manager through the same object.
    ASSERT_EQ(defaults, suite());
    EXPECT_FALSE(manager->activeSceneId.get());

    // Case matters: no match, and the failure line lists what there is.
    logs.clear();
    // A failed lookup must leave this at zero: it neither switches nor ends a scene.
    switches = 0;
    defaults->setString(key(SceneConfigManager::focusKey), QStringLiteral("work"));
    manager->checkFocusState();
    EXPECT_FALSE(manager->activeSceneId.get());
    EXPECT_TRUE(logs.messages().contains(
        QString::fromUtf8("⚠️ [SceneSync] FAILED to find scene by name: work. Available: Do Not Disturb, Work, Caf\u00e9")));
    EXPECT_EQ(switches, 0);

    // A canonically equivalent spelling is the same name.
    defaults->setString(key(SceneConfigManager::focusKey), QString::fromUtf8("Cafe\u0301"));
    // The shared name spells the last letter as e plus a combining accent, U+0301, while the scene
    // has the single character U+00E9. A comparison code unit by code unit would find no match.
    manager->checkFocusState();
    ASSERT_TRUE(manager->activeScene());
    EXPECT_EQ(manager->activeScene()->name, QString::fromUtf8("Caf\u00e9"));
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(history.size(), 1u);

    // Asking again changes nothing.
    logs.clear();
    manager->checkFocusState();
    EXPECT_EQ(switches, 1);
    // The line shows the name as the store spells it, in two code points, not as the scene does.
    EXPECT_TRUE(logs.contains(QString::fromUtf8("🌙 [SceneSync] Already in correct focus scene: Cafe\u0301")));

    // The Focus mode ends: cleared, announced, saved, and the end is in the history.
    defaults->remove(key(SceneConfigManager::focusKey));
    manager->checkFocusState();
    EXPECT_FALSE(manager->activeSceneId.get());
    EXPECT_EQ(switches, 2);
    ASSERT_EQ(history.size(), 2u);
    // The message names the scene that has ended, so the name has to be looked up before the
    // active identifier is cleared.
    EXPECT_EQ(history[1].message, QString::fromUtf8("Turned off Caf\u00e9"));
    EXPECT_EQ(history[1].reasonCode, ActivityHistoryEvent::ReasonCode::sceneChanged);
    EXPECT_FALSE(defaults->contains(key(SceneConfigManager::activeKey)));
    EXPECT_TRUE(logs.contains(QStringLiteral("☀️ [SceneSync] Focus Mode Ended (External)")));

    // Ending again while nothing is active does nothing.
    logs.clear();
    manager->checkFocusState();
    EXPECT_EQ(switches, 2);
    EXPECT_FALSE(logs.contains(QStringLiteral("Focus Mode Ended")));
    EXPECT_TRUE(logs.contains(QStringLiteral("🌙 [SceneSync] Checking focus state. Shared SceneName: nil, Current activeSceneId: nil")));
}

// A scene turned on by the user (menu, URL) stays across restarts: a check ends or switches only
// when the shared Focus scene changed since the last check, whatever the desktop says or not.
TEST_F(SceneConfigManagerTest, AUserSceneSurvivesRestartsUntilTheFocusSceneChanges)
{
    // Serves as the user's choice throughout, while Do Not Disturb is the scene set through Focus.
    const QUuid reading = SceneConfig::templatesByName().at(QStringLiteral("Reading")).id;
    {
        auto manager = makeManager();
        manager->addScene(SceneConfig::templatesByName().at(QStringLiteral("Reading")));
        manager->connectToAppGroup();
        // No Focus name is shared at this point, so the scene is active by the user's act alone.
        manager->activate(reading);
    }
    for (int restart = 0; restart < 2; ++restart) {
        auto manager = makeManager();
        manager->connectToAppGroup();
        // Each start finds no Focus name, just as the check before it did. Nothing has changed, so
        // the scene is not ended.
        EXPECT_EQ(manager->activeSceneId.get(), reading) << restart;
    }
    EXPECT_FALSE(logs.contains(QStringLiteral("Focus Mode Ended")));

    // The Focus filter sets a scene and the user switches away from it: the Focus scene did not
    // change, so the next start keeps the user's choice; once the Focus ends, so does the scene.
    suite()->setString(key(SceneConfigManager::focusKey), QStringLiteral("Do Not Disturb"));
    {
        auto manager = makeManager();
        manager->connectToAppGroup();
        // The name went from none to Do Not Disturb, which is a change, so the check on connecting
        // replaces Reading.
        EXPECT_EQ(manager->activeScene()->name, QStringLiteral("Do Not Disturb"));
        manager->activate(reading);
    }
    auto manager = makeManager();
    manager->connectToAppGroup();
    // The shared name is still Do Not Disturb, as at the last check, so Reading stays. The manager
    // is a new one, so the name last seen must have been stored and not just held in memory.
    EXPECT_EQ(manager->activeSceneId.get(), reading);
    suite()->remove(key(SceneConfigManager::focusKey));
    manager->checkFocusState();
    // From Do Not Disturb to none is a change, and it ends whatever is active, here the scene the
    // user picked.
    EXPECT_FALSE(manager->activeSceneId.get());
    EXPECT_TRUE(logs.contains(QStringLiteral("☀️ [SceneSync] Focus Mode Ended (External)")));
}

TEST_F(SceneConfigManagerTest, SuiteChangesFromElsewhereTriggerACheckButOwnWritesDoNot)
{
    auto manager = makeManager();
    manager->addScene(SceneConfig::templatesByName().at(QStringLiteral("Work")));
    manager->addScene(SceneConfig::templatesByName().at(QStringLiteral("Reading")));
    manager->connectToAppGroup();

    // Another process writes the suite file; our suite object notices (here: re-reads) it.
    UserDefaults otherProcess(suite()->filePath());
    // Written through a second object on the same file, so the manager's suite object still holds
    // the old values until it reads the file again.
    otherProcess.setString(key(SceneConfigManager::focusKey), QStringLiteral("Work"));
    EXPECT_FALSE(manager->activeSceneId.get());
    // Reading the file again makes the suite object report a change. The check that follows is
    // queued work, so both this call and the scheduler run are needed.
    suite()->synchronize();
    scheduler.runPending();
    ASSERT_TRUE(manager->activeScene());
    EXPECT_EQ(manager->activeScene()->name, QStringLiteral("Work"));

    // A switch by hand while the Focus scene is shared stays until the Focus state changes.
    manager->activate(SceneConfig::templatesByName().at(QStringLiteral("Reading")).id);
    // Activating by hand has just written to the suite. If that write counted as a change from
    // outside, the check would run here.
    scheduler.runPending();
    EXPECT_EQ(manager->activeScene()->name, QStringLiteral("Reading"));
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    // The bus notification can come before the file watcher: a check reads the file as it is now.
    otherProcess.remove(key(SceneConfigManager::focusKey));
    // The suite object has not been synchronized since the removal, so the check has to read the
    // file itself to see that the name is gone.
    manager->checkFocusState();
    EXPECT_FALSE(manager->activeSceneId.get());
}

TEST_F(SceneConfigManagerTest, ActivationRecordsTheSwitchOnceAndUnknownIdentifiersAreStillSet)
{
    // The German table translates the switch message alone, so the details text further down has
    // no entry and comes out in English.
    StringTables::setTablesForTesting({{QStringLiteral("en"), {}},
                                     {QStringLiteral("de"), {{QStringLiteral("Switched to %@"), QStringLiteral("Gewechselt zu %@")}}}});
    StringTables::setOverrideLanguage(QStringLiteral("de"), AppNotifications::appLanguageDidChange);
    auto manager = makeManager();
    // A name full of placeholders: treated as a format string it would be altered, or read
    // arguments that do not exist.
    const QUuid odd = manager->addCustomScene(QStringLiteral("50% %@ %s"), QStringLiteral("i"), QStringLiteral("c"));
    switches = 0;
    logs.clear();

    manager->activate(odd);
    EXPECT_EQ(manager->activeSceneId.get(), odd);
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(standard->string(key(SceneConfigManager::activeKey)), uuidString(odd));
    EXPECT_TRUE(logs.messages(QStringLiteral("SceneSync")).contains(QStringLiteral("🌙 [SceneSync] Activating scene ID: ") + uuidString(odd)));
    ASSERT_EQ(history.size(), 1u);
    // Refers into the vector, so it is valid only until another entry is added.
    const auto& e = history[0];
    EXPECT_FALSE(e.id.isNull());
    // The manual scheduler also supplies the wall clock, so the time matches exactly.
    EXPECT_EQ(e.timestamp, scheduler.wallNow());
    EXPECT_FALSE(e.bundleId);
    EXPECT_EQ(e.appName, QStringLiteral("50% %@ %s"));
    EXPECT_EQ(e.category, ActivityHistoryEvent::Category::ruleChange);
    EXPECT_EQ(e.action, ActivityHistoryEvent::Action::ruleChanged);
    EXPECT_EQ(e.outcome, ActivityHistoryEvent::Outcome::info);
    EXPECT_EQ(e.reasonCode, ActivityHistoryEvent::ReasonCode::sceneChanged);
    EXPECT_EQ(e.source, ActivityHistoryEvent::Source::sceneChange);
    // The scene's name takes the place of the one %@ in the translation, and the %@ inside the
    // name stays as text: what has been inserted is not searched for placeholders again.
    EXPECT_EQ(e.message, QStringLiteral("Gewechselt zu 50% %@ %s"));
    EXPECT_EQ(e.details, QStringLiteral("Scene changes can affect which apps Orvo keeps running or closes."));
    EXPECT_FALSE(e.quitAttemptID);

    // The same identifier again: nothing at all, not even a write.
    int writes = 0;
    // The subscription is kept in a variable because it counts only as long as that object lives.
    auto counter = standard->didChange.subscribe([&] { ++writes; });
    logs.clear();
    manager->activate(odd);
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(history.size(), 1u);
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(logs.entries().empty());

    // An identifier no scene has is set, announced and saved, without a history entry.
    const QUuid nobody = QUuid::createUuid();
    manager->activate(nobody);
    EXPECT_EQ(manager->activeSceneId.get(), nobody);
    // The identifier is set but belongs to no scene, so activeSceneId and activeScene() can
    // disagree and callers have to check the latter.
    EXPECT_FALSE(manager->activeScene());
    EXPECT_EQ(switches, 2);
    EXPECT_EQ(history.size(), 1u);
    EXPECT_EQ(standard->string(key(SceneConfigManager::activeKey)), uuidString(nobody));
}

TEST_F(SceneConfigManagerTest, SceneNamesWithPercentSignsAreLoggedAsText)
{
    auto manager = makeManager();
    manager->addCustomScene(QStringLiteral("100% %s%n focus"), QStringLiteral("i"), QStringLiteral("c"));
    logs.clear();
    // No scene has this name, so the failure line prints it along with the names that exist.
    // Formatting would have shortened %% to a single percent sign.
    manager->activateByName(QStringLiteral("%d%% %s"));
    manager->activateByName(QStringLiteral("100% %s%n focus"));
    const auto lines = logs.messages(QStringLiteral("SceneSync"));
    EXPECT_TRUE(lines.contains(QStringLiteral("⚠️ [SceneSync] FAILED to find scene by name: %d%% %s. Available: Do Not Disturb, 100% %s%n focus")));
    ASSERT_TRUE(manager->activeScene());
    EXPECT_EQ(manager->activeScene()->name, QStringLiteral("100% %s%n focus"));
}

TEST_F(SceneConfigManagerTest, ActivateByNameTakesTheFirstOfEqualNames)
{
    auto manager = makeManager();
    const QUuid first = manager->addCustomScene(QStringLiteral("Twin"), QStringLiteral("i"), QStringLiteral("c"));
    manager->addCustomScene(QStringLiteral("Twin"), QStringLiteral("i"), QStringLiteral("c"));
    manager->activateByName(QStringLiteral("Twin"));
    // Equal names are allowed and the order of the list decides, so the second Twin can be reached
    // by its identifier but not by name.
    EXPECT_EQ(manager->activeSceneId.get(), first);
}

TEST_F(SceneConfigManagerTest, DeletingTheActiveSceneActivatesTheFirstOtherOne)
{
    auto manager = makeManager();
    const QUuid a = manager->addCustomScene(QStringLiteral("A"), QStringLiteral("i"), QStringLiteral("c"));
    manager->addCustomScene(QStringLiteral("B"), QStringLiteral("i"), QStringLiteral("c"));
    manager->activate(a);
    // The activation above left an entry and a count; clearing both leaves what the deletion
    // causes.
    history.clear();
    switches = 0;

    // The start-set scene comes first in the list, so it takes over.
    manager->deleteScene(a);
    const QUuid dnd = SceneConfig::defaultScenes()[0].id;
    EXPECT_EQ(manager->activeSceneId.get(), dnd);
    EXPECT_EQ(switches, 1);
    // One announcement and one entry, for the scene that takes over. Turning off the deleted scene
    // is not recorded separately.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].appName, QStringLiteral("Do Not Disturb"));
    ASSERT_EQ(manager->scenes->size(), 2u);
    EXPECT_EQ(manager->scenes->at(1).name, QStringLiteral("B"));
    EXPECT_EQ(storedScenes(*standard), manager->scenes.get());
    // List and active identifier are both stored by the deletion, so a restart does not bring back
    // the deleted scene's identifier.
    EXPECT_EQ(standard->string(key(SceneConfigManager::activeKey)), uuidString(dnd));

    // Deleting an inactive scene leaves the active one alone.
    manager->deleteScene(manager->scenes->at(1).id);
    EXPECT_EQ(manager->activeSceneId.get(), dnd);
    EXPECT_EQ(switches, 1);
}

TEST_F(SceneConfigManagerTest, DeletingTheLastSceneEmptiesTheListUntilTheNextLoad)
{
    auto manager = makeManager();
    // The start set has a single scene, so deleting it leaves nothing that could take over, and
    // the active scene is turned off instead.
    const QUuid dnd = manager->scenes->front().id;
    manager->activate(dnd);
    switches = 0;
    history.clear();
    manager->deleteScene(dnd);
    EXPECT_TRUE(manager->scenes->empty());
    EXPECT_FALSE(manager->activeSceneId.get());
    EXPECT_EQ(switches, 1);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].message, QStringLiteral("Turned off Do Not Disturb"));
    // The store holds an empty list and not a missing one; a missing one would give nullopt here
    // and fail the comparison.
    EXPECT_EQ(storedScenes(*standard), std::vector<SceneConfig>{});
    EXPECT_FALSE(standard->contains(key(SceneConfigManager::activeKey)));

    manager.reset();
    // A stored empty list is treated at load like no list, so a user who has deleted all scenes
    // gets the start set back.
    EXPECT_EQ(makeManager()->scenes.get(), SceneConfig::defaultScenes());
}

// The list replaced from elsewhere (another device, an import, another program editing the file)
// without the active scene: that scene is turned off, not left active by a dangling identifier.
TEST_F(SceneConfigManagerTest, AnActiveSceneThatLeavesTheListIsTurnedOff)
{
    auto manager = makeManager();
    // Connected first, because the second case edits the suite's file and a manager on the
    // standard store would not notice.
    manager->connectToAppGroup();
    const QUuid gone = manager->addCustomScene(QStringLiteral("Gone"), QStringLiteral("i"), QStringLiteral("c"));
    const QUuid stays = manager->addCustomScene(QStringLiteral("Stays"), QStringLiteral("i"), QStringLiteral("c"));
    // Returns a copy of the current list without the given scene; the manager's own list is
    // untouched until a case replaces it.
    const auto without = [&](const QUuid& id) {
        auto list = manager->scenes.get();
        std::erase_if(list, [&](const SceneConfig& s) { return s.id == id; });
        return list;
    };
    // A way for the list to change from outside, so both ways go through the same checks.
    struct Case {
        const char* name;
        std::function<void(std::vector<SceneConfig>)> replace;
    };
    const Case cases[] = {
        {"replaced", [&](std::vector<SceneConfig> list) { manager->replaceScenes(std::move(list)); }},
        {"edited in the file", [&](std::vector<SceneConfig> list) {
             // Made anew in the lambda, so it reads the file as it is now and writes it back with
             // one scene fewer.
             UserDefaults otherProcess(suite()->filePath());
             storeScenes(otherProcess, list);
             // No scheduler run follows, so the new list must already be taken over when this call
             // returns.
             suite()->synchronize();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scene of the round before has left the list, so each round adds and activates a new
        // one.
        const QUuid active = manager->addCustomScene(QStringLiteral("Active"), QStringLiteral("i"), QStringLiteral("c"));
        manager->activate(active);
        history.clear();
        switches = 0;
        c.replace(without(active));
        EXPECT_FALSE(manager->activeSceneId.get());
        // Only the turning off is announced: unlike a deletion, a replaced list does not make
        // another scene take over.
        EXPECT_EQ(switches, 1);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].message, QStringLiteral("Turned off Active"));
        EXPECT_FALSE(suite()->contains(key(SceneConfigManager::activeKey)));
    }
    // An inactive scene leaving changes nothing else.
    manager->activate(stays);
    switches = 0;
    manager->replaceScenes(without(gone));
    EXPECT_EQ(manager->activeSceneId.get(), stays);
    EXPECT_EQ(switches, 0);
}

// A switch changes only which scene is on, which is not synced: it uploads nothing, while an edit
// of the list does.
TEST_F(SceneConfigManagerTest, OnlyChangesOfTheListStartAnUpload)
{
    // The hooks are shared by the whole process, and the ones set below refer to a local variable
    // of this test. This copy is put back at the end, so that no later test calls into a counter
    // that is gone.
    const SettingsSyncHooks saved = SettingsSyncHooks::shared();
    int uploads = 0;
    SettingsSyncHooks::shared().isCloudSyncEnabled = [] { return true; };
    SettingsSyncHooks::shared().syncUpScenes = [&] { ++uploads; };
    auto manager = makeManager();
    const QUuid first = manager->addCustomScene(QStringLiteral("First"), QStringLiteral("i"), QStringLiteral("c"));
    const QUuid second = manager->addCustomScene(QStringLiteral("Second"), QStringLiteral("i"), QStringLiteral("c"));
    // Adding the two scenes changed the list, so uploads counted for that are dropped here.
    uploads = 0;
    manager->activate(first);
    manager->activate(second);
    manager->deactivate();
    EXPECT_EQ(uploads, 0);
    manager->scenes.modify([](std::vector<SceneConfig>& list) { list.back().name = QStringLiteral("Renamed"); });
    manager->save();
    // The rename and the save together make one upload.
    EXPECT_EQ(uploads, 1);
    SettingsSyncHooks::shared() = saved;
}

// The store is rewritten whole at each write, and holds every scene: a switch writes the active
// identifier alone, and a save that changes nothing writes nothing.
TEST_F(SceneConfigManagerTest, ASwitchWritesOnlyTheActiveIdentifier)
{
    auto manager = makeManager();
    const QUuid first = manager->addCustomScene(QStringLiteral("First"), QStringLiteral("i"), QStringLiteral("c"));
    int writes = 0;
    // Counts change reports of the store. The object must be kept, since counting stops when it is
    // destroyed.
    const Subscription counting = standard->didChange.subscribe([&] { ++writes; });
    manager->activate(first);
    // One write for the switch: storing the list along with the identifier would have made it
    // more.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(standard->string(key(SceneConfigManager::activeKey)), uuidString(first));
    manager->save();
    EXPECT_EQ(writes, 1);
    manager->deactivate();
    EXPECT_EQ(writes, 2);
    EXPECT_FALSE(standard->contains(key(SceneConfigManager::activeKey)));
    // A list another program left unreadable is still mended by the next save.
    standard->setData(key(SceneConfigManager::scenesKey), QByteArray("not json"));
    // The list in memory has not changed since it was last written, so the save has to compare
    // with what the store holds now; comparing with its own last write would leave the broken text
    // in place.
    manager->save();
    ASSERT_TRUE(storedScenes(*standard));
    EXPECT_EQ(storedScenes(*standard)->back().id, first);
}

TEST_F(SceneConfigManagerTest, TemplatesCanBeAddedOnceEach)
{
    auto manager = makeManager();
    auto offered = manager->availableTemplates();
    // Do Not Disturb is already in the list and is therefore not offered. After Sleep is added,
    // eight of the nine remain.
    ASSERT_EQ(offered.size(), 9u);
    EXPECT_EQ(offered.front().name, QStringLiteral("Personal"));

    const auto sleep = SceneConfig::templatesByName().at(QStringLiteral("Sleep"));
    EXPECT_TRUE(manager->addScene(sleep));
    EXPECT_EQ(manager->scenes->back(), sleep);
    EXPECT_EQ(storedScenes(*standard)->size(), 2u);

    // The same template again, or an edited copy with the same identifier, is refused.
    SceneConfig edited = sleep;
    // The name changes but the identifier stays that of Sleep, so the refusal shows that
    // identifiers and not names decide.
    edited.name = QStringLiteral("Siesta");
    EXPECT_FALSE(manager->addScene(sleep));
    EXPECT_FALSE(manager->addScene(edited));
    EXPECT_FALSE(manager->addScene(SceneConfig::defaultScenes()[0]));
    EXPECT_EQ(manager->scenes->size(), 2u);
    EXPECT_EQ(manager->availableTemplates().size(), 8u);
}

TEST_F(SceneConfigManagerTest, CustomScenesGetAFreshIdentityAndFullPermissions)
{
    auto manager = makeManager();
    const QUuid id = manager->addCustomScene(QString(), QStringLiteral("i"), QStringLiteral("c"));
    // Refers into the manager's list, so it must not be used after the list has changed.
    const auto& added = manager->scenes->back();
    EXPECT_EQ(added.id, id);
    EXPECT_FALSE(id.isNull());
    // Built from five arguments, all others at their defaults, so the comparison shows that the
    // manager sets no limits of its own. The empty name is taken as given.
    EXPECT_EQ(added, SceneConfig::make(id, QString(), QStringLiteral("i"), QStringLiteral("c"), true));
    EXPECT_FALSE(manager->activeSceneId.get());
    EXPECT_EQ(storedScenes(*standard)->back(), added);
}

TEST_F(SceneConfigManagerTest, AListThatCannotBeEncodedLeavesTheStoredListButStillWritesTheActiveIdentifier)
{
    auto manager = makeManager();
    const auto before = storedScenes(*standard);
    // JSON has no way to write infinity, so this one value makes the whole list impossible to
    // encode.
    manager->scenes.modify([](std::vector<SceneConfig>& l) { l[0].autoQuitThreshold = std::numeric_limits<double>::infinity(); });
    manager->activate(manager->scenes->front().id);
    // The list and the active identifier are written separately: when encoding fails, the last
    // good list stays in the store and the switch is still saved.
    EXPECT_EQ(storedScenes(*standard), before);
    EXPECT_EQ(standard->string(key(SceneConfigManager::activeKey)), uuidString(manager->scenes->front().id));
}

TEST_F(SceneConfigManagerTest, FocusNotificationsAreCheckedOnTheMainThreadWhileTheManagerExists)
{
    auto manager = makeManager();
    manager->addCustomScene(QStringLiteral("Deep Work"), QStringLiteral("i"), QStringLiteral("c"));
    manager->startListening();
    // Called twice on purpose: the count of two observers below is the same as for one call, so
    // listening again adds none.
    manager->startListening();
    EXPECT_EQ(distributed.observerCount(boundary().changedNotificationName), 2u);

    // This manager was never connected, so the check reads the name from the standard store.
    standard->setString(key(SceneConfigManager::focusKey), QStringLiteral("Deep Work"));
    distributed.post(boundary().changedNotificationName);
    // Posting has no effect of its own on the scene; the check waits in the scheduler, which
    // stands for the main thread here.
    EXPECT_FALSE(manager->activeSceneId.get());
    scheduler.runPending();
    ASSERT_TRUE(manager->activeScene());
    EXPECT_EQ(manager->activeScene()->name, QStringLiteral("Deep Work"));
    // One post gives two lines because both observers receive it. The second check finds the scene
    // already active.
    EXPECT_EQ(logs.messages(QStringLiteral("SceneSync")).count(QStringLiteral("🔔 [SceneSync] Received FocusChanged notification from system process.")), 2);

    // Work posted before the manager went still logs, and touches nothing.
    standard->remove(key(SceneConfigManager::focusKey));
    distributed.post(boundary().changedNotificationName);
    // Destroyed while two pieces of work are still queued, so they must find out for themselves
    // that the manager is gone before they use it.
    manager.reset();
    logs.clear();
    scheduler.runPending();
    EXPECT_EQ(logs.messages(QStringLiteral("SceneSync")).count(QStringLiteral("🔔 [SceneSync] Received FocusChanged notification from system process.")), 2);
    // The received lines appear but no check begins, although the removed name would have been a
    // change to act on.
    EXPECT_FALSE(logs.contains(QStringLiteral("Checking focus state")));
    // Destroying the manager also removed its two observers from the bus, so a later post reaches
    // nobody.
    EXPECT_EQ(distributed.observerCount(boundary().changedNotificationName), 0u);
}
