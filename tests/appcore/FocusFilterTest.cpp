#include "appcore/OrvoFocusFilter.h"
#include "appcore/SceneQuery.h"

#include "platform/CoreBundle.h"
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
        UserDefaults::resetSharedInstances();
        DistributedNotificationCenter::setDefaultCenter(&center);
        CoreBundle::setTablesForTesting({{QStringLiteral("en"), {}}});
        suite = UserDefaults::suite(FocusDistributionBoundary::current().suiteName);
        ASSERT_TRUE(suite);
        announcement = center.addObserver(FocusDistributionBoundary::current().changedNotificationName, [this] { ++posts; });
    }
    void TearDown() override
    {
        DistributedNotificationCenter::setDefaultCenter(nullptr);
        CoreBundle::resetForTesting();
        OrvoFocusFilter::focusStateQuery() = [] { return DesktopDoNotDisturb::read(); };
        UserDefaults::resetSharedInstances();
    }
    void store(const std::vector<SceneConfig>& scenes)
    {
        suite->setData(QString::fromLatin1(SceneConfigManager::scenesKey), dumpJson(encodeJson(scenes)));
    }
    std::optional<QString> focusName() const { return suite->string(QString::fromLatin1(SceneConfigManager::focusKey)); }

    FakeDistributedNotificationCenter center;
    std::shared_ptr<UserDefaults> suite;
    Subscription announcement;
    int posts = 0;
};

SceneConfig scene(const char* name, const char* icon)
{
    return SceneConfig::make(QUuid::createUuid(), QString::fromUtf8(name), QString::fromUtf8(icon), QStringLiteral("blue"), true);
}

std::vector<QString> names(const std::vector<SceneEntity>& entities)
{
    std::vector<QString> list;
    for (const auto& entity : entities)
        list.push_back(entity.name);
    return list;
}

TEST_F(FocusFilterTest, AFreshInstallOffersTheDefaultScenesAndFindsThemById)
{
    const auto defaults = SceneConfig::defaultScenes();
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
    EXPECT_EQ(names(SceneQuery::entities({c.id, a.id, c.id, QUuid::createUuid()})),
              (std::vector<QString>{QStringLiteral("Alpha"), QStringLiteral("Gamma")}));
}

TEST_F(FocusFilterTest, TitlesAndSymbolsOfEntities)
{
    struct Case {
        const char* icon;
        const char* shown;
    };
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

    OrvoFocusFilter{}.perform();
    EXPECT_FALSE(focusName());
    EXPECT_EQ(posts, 2);
}

// The desktop's do-not-disturb state stands for the Focus. Only a Focus known to be off removes
// the stored scene: a desktop that says nothing leaves a scene set through the bus in place.
TEST_F(FocusFilterTest, StartUpMirrorsTheDesktopsFocusWithoutAnnouncingAndKeepsTheSceneWhenUnknown)
{
    using State = DesktopDoNotDisturb::State;
    struct Case {
        State state;
        bool kept;
    };
    for (const Case c : {Case{State::unknown, true}, Case{State::on, true}, Case{State::off, false}}) {
        SCOPED_TRACE(int(c.state));
        OrvoFocusFilter chosen;
        chosen.scene = SceneEntity::from(scene("Reading", "book"));
        chosen.perform();
        const int announced = posts;
        OrvoFocusFilter::focusStateQuery() = [state = c.state]() -> QCoro::Task<State> { co_return state; };
        QCoro::waitFor(OrvoFocusFilter::syncCurrentFilter());
        EXPECT_EQ(focusName(), c.kept ? std::optional<QString>(QStringLiteral("Reading")) : std::nullopt);
        EXPECT_EQ(posts, announced);
    }
}

} // namespace
} // namespace orvo::test
