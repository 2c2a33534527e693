/*
 * Drives the focus filter, the scene queries and the scene manager through one shared defaults
 * suite, which is how they exchange data. The tests write values into that suite under the
 * manager's keys, call the code, and then read the suite or the manager to see what was left
 * there. Change announcements arrive at a fake notification center and are counted. The
 * do-not-disturb tests replace the desktop query, a process-wide hook, so the fixture has to put
 * it back after each test.
 */
#include "appcore/OrvoFocusFilter.h"
#include "appcore/SceneQuery.h"

#include "platform/Json.h"
#include "platform/StringTables.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/UserDefaults.h"
#include "settings/FocusDistributionBoundary.h"
#include "settings/SceneConfigManager.h"
#include "support/FakeDistributedNotificationCenter.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

class FocusFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shared instances are dropped before the suite is fetched, so that a test does not
        // begin with values or pointers left by an earlier one.
        UserDefaults::resetSharedInstances();
        DistributedNotificationCenter::setDefaultCenter(&center);
        // The English table is empty, so expected texts are those the code gives when it has no
        // translation.
        StringTables::setTablesForTesting({{QStringLiteral("en"), {}}});
        suite = UserDefaults::suite(FocusDistributionBoundary::current().suiteName);
        ASSERT_TRUE(suite);
        announcement = center.addObserver(FocusDistributionBoundary::current().changedNotificationName, [this] { ++posts; });
    }
    void TearDown() override
    {
        // The default center points at a member of this fixture. It has to be unset here, before
        // that member is destroyed, or later code would use a dangling pointer.
        DistributedNotificationCenter::setDefaultCenter(nullptr);
        StringTables::resetForTesting();
        // Puts back the query that reads the real desktop, since a test may have left a canned
        // answer in its place.
        OrvoFocusFilter::focusStateQuery() = [] { return DesktopDoNotDisturb::read(); };
        UserDefaults::resetSharedInstances();
    }
    void store(const std::vector<SceneConfig>& scenes)
    {
        // Writes the scene list straight into the suite, without a manager, so the queries are
        // tested against stored data alone.
        suite->setData(QString::fromLatin1(SceneConfigManager::scenesKey), dumpJson(encodeJson(scenes)));
    }
    // An empty optional means the key is gone, which differs from a stored empty name. The test
    // that removes the name depends on that.
    std::optional<QString> focusName() const { return suite->string(QString::fromLatin1(SceneConfigManager::focusKey)); }

    FakeDistributedNotificationCenter center;
    std::shared_ptr<UserDefaults> suite;
    // Declared after the center, so it is destroyed before the center it was obtained from.
    Subscription announcement;
    int posts = 0;
};

SceneConfig scene(const char* name, const char* icon)
{
    // Each call makes a new id, so scenes with equal names, icons and colors still count as
    // different ones.
    return SceneConfig::make(QUuid::createUuid(), QString::fromUtf8(name), QString::fromUtf8(icon), QStringLiteral("blue"), true);
}

// Keeps the order of the entities, because the order is part of what the caller compares.
std::vector<QString> names(const std::vector<SceneEntity>& entities)
{
    std::vector<QString> list;
    for (const auto& entity : entities)
        list.push_back(entity.name);
    return list;
}

// Nothing is stored, so the answers have to come from the defaults. The id is taken from one call
// and looked up by another, which works only while the default scenes keep the same ids from call
// to call.
TEST_F(FocusFilterTest, AFreshInstallOffersTheDefaultScenesAndFindsThemById)
{
    const auto defaults = SceneConfig::defaultScenes();
    // Stops the test here if the list is empty, as front() below would then be undefined.
    ASSERT_FALSE(defaults.empty());
    EXPECT_EQ(SceneQuery::suggestedEntities().size(), defaults.size());
    const auto found = SceneQuery::entities({defaults.front().id});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().id, defaults.front().id);

    // Unreadable data is answered the same way, never with an error.
    suite->setData(QString::fromLatin1(SceneConfigManager::scenesKey), "not json");
    EXPECT_EQ(SceneQuery::suggestedEntities().size(), defaults.size());
}

TEST_F(FocusFilterTest, AnswersFollowTheStoredOrderOnceEach)
{
    const auto a = scene("Alpha", "moon.fill");
    const auto b = scene("Beta", "moon.fill");
    const auto c = scene("Gamma", "moon.fill");
    store({a, b, c});
    // Asks for Gamma, Alpha, Gamma again and an id nobody has. The answer is Alpha, Gamma: stored
    // order wins over the order asked, the repeat counts once, and the unknown id is left out
    // without an error. Beta was not asked for and stays away.
    EXPECT_EQ(names(SceneQuery::entities({c.id, a.id, c.id, QUuid::createUuid()})),
              (std::vector<QString>{QStringLiteral("Alpha"), QStringLiteral("Gamma")}));
}

TEST_F(FocusFilterTest, TitlesAndSymbolsOfEntities)
{
    struct Case {
        const char* icon;
        const char* shown;
    };
    // The icon "gamework" has to give the card and not the controller, although it begins like
    // "gamecontroller". "Work.case" has to come back unchanged, although "workspace" is replaced.
    for (const Case& c : {Case{"gamework", "lanyardcard.fill"}, Case{"workspace", "lanyardcard.fill"},
                          Case{"gamecontroller", "gamecontroller.fill"}, Case{"moon.fill", "moon.fill"},
                          Case{"Work.case", "Work.case"}}) {
        EXPECT_EQ(SceneEntity::from(scene("S", c.icon)).displayImage(), QString::fromUtf8(c.shown)) << c.icon;
    }
    OrvoFocusFilter filter;
    filter.scene = SceneEntity::from(scene("Deep Work", "i"));
    EXPECT_EQ(filter.displayTitle(), QStringLiteral("Activate Orvo: Deep Work"));
}

TEST_F(FocusFilterTest, RunningTheFilterStoresTheNameOrRemovesItAndAlwaysAnnounces)
{
    OrvoFocusFilter filter;
    filter.scene = SceneEntity::from(scene("Deep Work", "i"));
    filter.perform();
    EXPECT_EQ(focusName(), QStringLiteral("Deep Work"));
    EXPECT_EQ(posts, 1);

    // A filter without a scene takes the stored name away. The count still goes from 1 to 2, so
    // listeners hear of the end of a Focus as well as of its start.
    OrvoFocusFilter{}.perform();
    EXPECT_FALSE(focusName());
    EXPECT_EQ(posts, 2);
}

// The desktop's do-not-disturb state stands for the Focus. It acts only while Focus integration is
// on, and only on a known state that differs from the one last seen: a desktop that says nothing,
// or says what it said before, leaves the scenes as they are (a scene the user turned on stays).
TEST_F(FocusFilterTest, DoNotDisturbActsOnlyOnAKnownChangeWhileIntegrationIsOn)
{
    using State = DesktopDoNotDisturb::State;
    UserDefaults::setStandard(std::make_shared<UserDefaults>());
    const QString lastKey = QString::fromLatin1(OrvoFocusFilter::lastStateKey);
    // One row is a complete situation: the state remembered, the state the desktop reports now,
    // both switches, and what must hold afterwards. An empty lastSeen means that no state has been
    // remembered yet.
    struct Case {
        const char* name;
        std::optional<const char*> lastSeen;
        State state;
        bool integration;
        bool linked;
        // The scene on afterwards ("" none), and the state remembered.
        const char* active;
        std::optional<const char*> remembered;
    };
    // The remembered state and the active scene change independently. In the last row the state
    // goes from "off" to "on" with nothing linked, so Reading stays active while "on" is
    // remembered. With integration off, neither changes: "on" stays remembered although the
    // desktop now says off.
    const Case cases[] = {
        {"turned off since: the Focus scene ends", "on", State::off, true, false, "", "off"},
        {"integration off: nothing", "on", State::off, false, false, "Reading", "on"},
        {"unknown: nothing", "on", State::unknown, true, false, "Reading", "on"},
        {"unchanged: nothing", "off", State::off, true, false, "Reading", "off"},
        {"first state seen: only remembered", std::nullopt, State::off, true, false, "Reading", "off"},
        {"turned on since: the linked scene comes on", "off", State::on, true, true, "Sleep", "on"},
        {"turned on, nothing linked: nothing", "off", State::on, true, false, "Reading", "on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The suite outlives each row, so every key the rows touch is cleared. Otherwise the scene
        // or state left by one row would decide the next.
        for (const char* k : {SceneConfigManager::scenesKey, SceneConfigManager::activeKey, SceneConfigManager::focusKey,
                              SceneConfigManager::focusSeenKey, SceneConfigManager::linkedKey, OrvoFocusFilter::lastStateKey})
            suite->remove(QString::fromLatin1(k));
        SceneConfigManager manager;
        manager.addScene(SceneConfig::templatesByName().at(QStringLiteral("Reading")));
        manager.addScene(SceneConfig::templatesByName().at(QStringLiteral("Sleep")));
        manager.connectToAppGroup();
        // Reading is the Focus scene and on; Sleep may be the scene linked with do-not-disturb.
        suite->setString(QString::fromLatin1(SceneConfigManager::focusKey), QStringLiteral("Reading"));
        // Makes the manager take up the stored Focus name as its active scene. The assertion after
        // it fixes the starting point, so a later "Reading" means that the sync left the scene
        // alone.
        manager.checkFocusState();
        ASSERT_EQ(manager.activeScene()->name, QStringLiteral("Reading"));
        if (c.linked)
            manager.linkedSceneId = SceneConfig::templatesByName().at(QStringLiteral("Sleep")).id;
        if (c.lastSeen)
            suite->setString(lastKey, QString::fromUtf8(*c.lastSeen));
        // The state is copied into the closure, because the hook keeps the closure beyond this
        // round of the loop.
        OrvoFocusFilter::focusStateQuery() = [state = c.state]() -> QCoro::Task<State> { co_return state; };

        // Waits until the coroutine has finished, so the checks below see its final effect.
        const bool told = QCoro::waitFor(OrvoFocusFilter::syncCurrentFilter([&] { return &manager; }, c.integration));
        // Only a desktop that was asked and told nothing is followed by its announcements alone.
        EXPECT_EQ(told, !c.integration || c.state != State::unknown);
        // No active scene is compared as an empty string, which is what the first row expects once
        // Reading has ended.
        EXPECT_EQ(manager.activeScene() ? manager.activeScene()->name : QString(), QString::fromUtf8(c.active));
        EXPECT_EQ(suite->string(lastKey), c.remembered ? std::optional<QString>(QString::fromUtf8(*c.remembered)) : std::nullopt);
    }
    UserDefaults::setStandard(nullptr);
}

// The link survives a restart with the scenes, and goes with its scene.
TEST_F(FocusFilterTest, TheLinkedSceneIsStoredAndClearedWithItsScene)
{
    UserDefaults::setStandard(std::make_shared<UserDefaults>());
    const QUuid sleep = SceneConfig::templatesByName().at(QStringLiteral("Sleep")).id;
    {
        // The first manager is destroyed at the end of this block. The second one can know the
        // scene and the link only from what was stored.
        SceneConfigManager manager;
        manager.addScene(SceneConfig::templatesByName().at(QStringLiteral("Sleep")));
        manager.connectToAppGroup();
        manager.linkedSceneId = sleep;
        manager.save();
    }
    SceneConfigManager manager;
    manager.connectToAppGroup();
    EXPECT_EQ(manager.linkedSceneId.get(), sleep);
    // No scene was added to this manager, so finding the linked one shows that both the scene and
    // its id were read back.
    ASSERT_TRUE(manager.linkedScene());
    manager.deleteScene(sleep);
    EXPECT_FALSE(manager.linkedSceneId.get());
    // There is no save() after the deletion: deleting the scene must itself remove the stored
    // link, or a later start would read the id of a scene that is gone.
    EXPECT_FALSE(suite->contains(QString::fromLatin1(SceneConfigManager::linkedKey)));
    UserDefaults::setStandard(nullptr);
}

} // namespace
} // namespace orvo::test
