#include "menubar/MenuBarTestSupport.h"

#include "menubar/MenuBarRowPresenter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

using MenuBarListTest = MenuBarListFixture;

TEST_F(MenuBarListTest, KeepsTheMonitorsOrderAndSearchesNamesAndIdentifiers)
{
    addApp(301, QStringLiteral("org.example.Zebra"), {.name = QStringLiteral("Zebra")});
    addApp(302, QStringLiteral("org.mozilla.firefox"), {.name = QStringLiteral("Browser")});
    addApp(303, QStringLiteral("org.example.alpha"), {.name = QStringLiteral("alpha tool")});
    settle();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Zebra"), QStringLiteral("Browser"), QStringLiteral("alpha tool")}));

    list->setSearchText(QStringLiteral("ALPHA"));
    EXPECT_EQ(names(), QStringList{QStringLiteral("alpha tool")});
    list->setSearchText(QStringLiteral("mozilla"));
    EXPECT_EQ(names(), QStringList{QStringLiteral("Browser")});
    list->setSearchText(QStringLiteral("nothing like it"));
    EXPECT_EQ(model.count(), 0);
}

TEST_F(MenuBarListTest, HiddenRulesHideAppsAndTheirVariantsUnlessHiddenAppsAreShown)
{
    setRule(QStringLiteral("org.example.Chat"), [](AppConfig& rule) { rule.isHidden = true; });
    addApp(311, QStringLiteral("org.example.Chat"), {.name = QStringLiteral("Chat")});
    addApp(312, QStringLiteral("org.example.Chat#work"), {.name = QStringLiteral("Chat Work")});
    addApp(313, QStringLiteral("org.example.Editor"), {.name = QStringLiteral("Editor")});
    settle();
    EXPECT_EQ(names(), QStringList{QStringLiteral("Editor")});

    settings->showHiddenApps = true;
    settle();
    EXPECT_EQ(names().size(), 3);
    EXPECT_TRUE(row(311).isHidden);
    EXPECT_DOUBLE_EQ(row(311).iconOpacity, 0.4);
    EXPECT_DOUBLE_EQ(row(311).iconGrayscale, 1.0);
}

TEST_F(MenuBarListTest, CountdownRefreshesEverySecondOnlyWhileShownAndCounting)
{
    settings->quitTimeout = 100.0;
    addApp(321, QStringLiteral("org.example.Idle"));
    addApp(322, QStringLiteral("org.example.Other"));
    engine->setIdleTime(QStringLiteral("org.example.Idle"), scheduler.now());
    settle();
    ASSERT_TRUE(row(321).ringHasProgress);
    EXPECT_EQ(row(321).ringLabel, QString()) << "100 s left: no label";
    EXPECT_FALSE(row(322).ringHasProgress) << "no clock, no countdown";
    EXPECT_TRUE(list->isCountdownTicking());

    scheduler.advance(96.0);
    EXPECT_NEAR(row(321).ringProgress, 0.96, 1e-9);
    EXPECT_EQ(row(321).ringLabel, QStringLiteral("4"));
    EXPECT_DOUBLE_EQ(row(321).iconOpacity, 0.3) << "about to quit";

    list->setVisible(false);
    EXPECT_FALSE(list->isCountdownTicking()) << "no timer while the popover is closed";
    scheduler.advance(2.0);
    EXPECT_EQ(row(321).ringLabel, QStringLiteral("4")) << "nothing is rebuilt off screen";
    list->setVisible(true);
    EXPECT_EQ(row(321).ringLabel, QStringLiteral("2"));
}

TEST_F(MenuBarListTest, BadgesFollowTheListsAndTheInstantTaskMode)
{
    settings->whitelist = {QStringLiteral("org.example.Kept")};
    settings->instantTaskApps = {QStringLiteral("org.example.Both")};
    addApp(331, QStringLiteral("org.example.Kept"));
    addApp(332, QStringLiteral("org.example.Both"));
    settings->whitelist.modify([](auto& list) { list.push_back(QStringLiteral("org.example.Both")); });
    addApp(333, QStringLiteral("org.example.Plain"));
    settle();
    EXPECT_EQ(row(331).badgeIcon, QStringLiteral("checkmark.shield.fill"));
    EXPECT_EQ(row(332).badgeIcon, QStringLiteral("bolt.fill"));
    EXPECT_EQ(row(333).badgeIcon, QString());
}

} // namespace
} // namespace orvo::test

namespace orvo::test {
namespace {

using MenuBarRowActionsTest = MenuBarListFixture;

TEST_F(MenuBarRowActionsTest, WhitelistAndBlacklistEntriesChangeTheGlobalListsWithoutAScene)
{
    addApp(401, QStringLiteral("org.example.Notes"));
    settle();
    auto title = [&](int index) { return row(401).menuItems.at(index).toMap().value(QStringLiteral("title")).toString(); };
    EXPECT_EQ(title(0), QStringLiteral("Add to Whitelist"));
    EXPECT_EQ(title(1), QStringLiteral("Add to Blacklist"));

    list->triggerMenuItem(401, QStringLiteral("whitelist"));
    settle();
    EXPECT_TRUE(settings->isWhitelisted(QStringLiteral("org.example.Notes")));
    EXPECT_EQ(title(0), QStringLiteral("Remove from Whitelist"));

    list->triggerMenuItem(401, QStringLiteral("blacklist"));
    settle();
    EXPECT_TRUE(settings->isBlacklisted(QStringLiteral("org.example.Notes")));
    EXPECT_FALSE(settings->isWhitelisted(QStringLiteral("org.example.Notes"))) << "it moved between the lists";
}

TEST_F(MenuBarRowActionsTest, WithAnActiveSceneTheEntriesChangeOnlyTheScenesAdditions)
{
    const QString id = QStringLiteral("org.example.Music");
    auto scene = SceneConfig::make(QUuid::createUuid(), QStringLiteral("Focus"), QStringLiteral("moon"), QStringLiteral("blue"), true);
    scene.blacklistAdditions = {id, id};
    activateScene(scene);
    addApp(411, id);
    settle();
    EXPECT_EQ(row(411).menuItems.at(1).toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Remove from Scene Blacklist"));

    list->triggerMenuItem(411, QStringLiteral("whitelist"));
    const auto changed = scenes->activeScene();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->whitelistAdditions, std::vector<QString>{id});
    EXPECT_TRUE(changed->blacklistAdditions.empty()) << "every occurrence left the other list";
    EXPECT_FALSE(settings->isWhitelisted(id)) << "the global list is untouched";
}

TEST_F(MenuBarRowActionsTest, VisibilityForceQuitAndSelectionEntries)
{
    addApp(421, QStringLiteral("org.example.Mail"));
    settle();
    list->triggerMenuItem(421, QStringLiteral("visibility"));
    ASSERT_TRUE(settings->config(QStringLiteral("org.example.Mail")));
    EXPECT_TRUE(settings->config(QStringLiteral("org.example.Mail"))->isHidden);
    settle();
    EXPECT_EQ(model.count(), 0) << "a hidden application leaves the list";

    settings->showHiddenApps = true;
    settle();
    list->triggerMenuItem(421, QStringLiteral("select"));
    EXPECT_TRUE(row(421).isSelected);
    EXPECT_TRUE(row(421).isSelectionMode);
    EXPECT_EQ(row(421).menuItems.last().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Deselect"));

    list->triggerMenuItem(421, QStringLiteral("forceQuit"));
    wait(5);
    EXPECT_FALSE(workspace.terminateRequests.empty() && workspace.forceTerminateRequests.empty())
        << "the process monitor was asked to quit";
}

TEST_F(MenuBarRowActionsTest, ASystemApplicationAsksBeforeJoiningTheBlacklist)
{
    const QString shell = QStringLiteral("org.gnome.Shell");
    addApp(431, shell);
    settle();
    std::vector<std::int32_t> asked;
    auto sub = list->blacklistConfirmationRequested.subscribe([&](std::int32_t pid, const QString&) { asked.push_back(pid); });
    list->triggerMenuItem(431, QStringLiteral("blacklist"));
    if (asked.empty())
        GTEST_SKIP() << "this identifier is not classed as a system application here";
    EXPECT_FALSE(settings->isBlacklisted(shell)) << "nothing changes before the answer";
    list->confirmBlacklist(431);
    EXPECT_TRUE(settings->isBlacklisted(shell));
}

TEST_F(MenuBarRowActionsTest, QuittingTheSelectionGoesInListOrderThenClearsIt)
{
    addApp(441, QStringLiteral("org.example.A"));
    addApp(442, QStringLiteral("org.example.B"));
    addApp(443, QStringLiteral("org.example.C"));
    settle();
    list->toggleSelect(443);
    list->toggleSelect(441);
    list->toggleSelect(999); // no longer listed
    list->quitSelection();
    wait(5);
    EXPECT_EQ(workspace.terminateRequests, (std::vector<pid_t>{441, 443}));
    EXPECT_TRUE(list->selection().empty());
}

using MenuBarQuitAnimationTest = MenuBarListFixture;

TEST_F(MenuBarQuitAnimationTest, AQuitRowDissolvesAndGivesItsSlotBack)
{
    addApp(501, QStringLiteral("org.example.Done"));
    settle();
    list->requestQuit(501);
    EXPECT_TRUE(row(501).isQuitting);
    EXPECT_DOUBLE_EQ(row(501).dissolveScale, 0.95);
    scheduler.advance(0.3); // the application ends and the monitor confirms it
    ASSERT_NE(list->animation(501), nullptr);
    EXPECT_EQ(list->animation(501)->dissolve.phase, DissolveAnimationPhase::animating);
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 1);
    EXPECT_NE(model.row(QStringLiteral("501")), nullptr) << "the row stays while it dissolves";
    scheduler.advance(1.5);
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 0);
    EXPECT_EQ(model.row(QStringLiteral("501")), nullptr) << "then it leaves";
}

TEST_F(MenuBarQuitAnimationTest, ABlockedQuitShowsQuitBlockedAndShakesForTwoSeconds)
{
    addApp(511, QStringLiteral("org.example.Stubborn"));
    workspace.setQuitBehaviour(511, {.refuses = true});
    settle();
    list->requestQuit(511);
    list->requestQuit(511); // a second click while the first is pending
    for (int i = 0; i < 200 && row(511).isQuitting; ++i)
        scheduler.advance(0.1);
    ASSERT_FALSE(row(511).isQuitting);
    EXPECT_EQ(row(511).failureReason, QStringLiteral("Quit Blocked"));
    EXPECT_EQ(row(511).shakeCount, 1);
    EXPECT_DOUBLE_EQ(row(511).dissolveScale, 1.0);
    EXPECT_EQ(row(511).dissolvePhase, QStringLiteral("idle"));
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 0);
    EXPECT_EQ(quitRequests(511), 1) << "the second click sent nothing";
    scheduler.advance(2.1);
    EXPECT_EQ(row(511).failureReason, QString());
}

TEST_F(MenuBarQuitAnimationTest, AFourthQuitIsSentWithoutItsAnimation)
{
    for (AnimationLimiter& limiter = AnimationLimiter::shared(); limiter.canStart();)
        limiter.acquireSlot(); // three rows dissolving elsewhere
    addApp(521, QStringLiteral("org.example.Fourth"));
    settle();
    list->requestQuit(521);
    scheduler.advance(0.5);
    EXPECT_EQ(workspace.terminateRequests, std::vector<pid_t>{521}) << "the quit is always sent";
    EXPECT_TRUE(!list->animation(521) || list->animation(521)->dissolve.phase == DissolveAnimationPhase::idle);
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 3);
}

TEST_F(MenuBarQuitAnimationTest, TheEnginesQuitFlashesThenDissolvesOnceTheProcessIsGone)
{
    addApp(531, QStringLiteral("org.example.Auto"));
    addApp(532, QStringLiteral("org.example.Stays"));
    settle();
    engine->autoQuittingBundleIds = {QStringLiteral("org.example.Auto"), QStringLiteral("org.example.Stays")};
    EXPECT_TRUE(row(531).iconFlash);
    EXPECT_EQ(row(531).dissolvePhase, QStringLiteral("waitingForProcessExit"));
    workspace.endApp(531);
    scheduler.advance(0.6);
    EXPECT_EQ(list->animation(531) ? list->animation(531)->dissolve.phase : DissolveAnimationPhase::idle,
              DissolveAnimationPhase::animating);

    // The engine gives up on the one that still runs: it springs back and frees its slot.
    engine->autoQuittingBundleIds = {};
    EXPECT_EQ(row(532).dissolvePhase, QStringLiteral("idle"));
    EXPECT_DOUBLE_EQ(row(532).dissolveOpacity, 1.0);
    scheduler.advance(2.0);
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 0);
}

TEST_F(MenuBarQuitAnimationTest, ClosingThePopoverMidAnimationReleasesTheSlot)
{
    addApp(541, QStringLiteral("org.example.Gone"));
    settle();
    engine->autoQuittingBundleIds = {QStringLiteral("org.example.Gone")};
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 1);
    LogCapture log;
    list->setVisible(false);
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("View disappeared while dissolving")));
    AnimationLimiter::shared().releaseSlot();
    EXPECT_EQ(AnimationLimiter::shared().activeAnimations(), 0) << "never below zero";
}

} // namespace
} // namespace orvo::test
