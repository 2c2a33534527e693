/*
 * Checks that one watching flag drives the refresh interval, mode, silence and summary priority of
 * the attention skill, while the priority of a quit ignores it. Two further tests cover delivery:
 * who is told of a write to the flag, and how the application root feeds it from the menu bar's
 * visibility.
 */
#include "autoquit/UserAttentionSkill.h"

#include "appcore/AppState.h"

#include <gtest/gtest.h>

using namespace orvo;
using Priority = NotificationManager::NotificationPriority;

TEST(UserAttentionSkillTest, DerivedValuesFollowTheFlag)
{
    UserAttentionSkill skill;
    EXPECT_FALSE(skill.isUserWatching.get());
    EXPECT_EQ(skill.refreshInterval(), 5.0);
    EXPECT_EQ(skill.currentMode(), UserAttentionSkill::OperationMode::stealth);
    EXPECT_TRUE(skill.shouldSilentlyWork());
    EXPECT_EQ(skill.summaryPriority(), Priority::passive);
    EXPECT_EQ(skill.modeDescription(), QStringLiteral("Stealth (Silent/Efficient)"));

    skill.isUserWatching = true;
    EXPECT_EQ(skill.refreshInterval(), 1.0);
    EXPECT_EQ(skill.currentMode(), UserAttentionSkill::OperationMode::showmanship);
    EXPECT_FALSE(skill.shouldSilentlyWork());
    EXPECT_EQ(skill.summaryPriority(), Priority::active);
    EXPECT_EQ(skill.modeDescription(), QStringLiteral("Showmanship (Audible/Active)"));
}

TEST(UserAttentionSkillTest, PriorityDependsOnTheSourceOnly)
{
    UserAttentionSkill skill;
    // resolvePriority is called on the class, so it has no instance flag to read; summaryPriority
    // is the one that follows the flag.
    for (bool watching : {false, true}) {
        skill.isUserWatching = watching;
        EXPECT_EQ(UserAttentionSkill::resolvePriority(NotificationManager::QuitSource::manual), Priority::timeSensitive);
        EXPECT_EQ(UserAttentionSkill::resolvePriority(NotificationManager::QuitSource::auto_), Priority::active);
    }
}

TEST(UserAttentionSkillTest, SubscribersGetTheCurrentValueThenEveryWrite)
{
    UserAttentionSkill skill;
    skill.isUserWatching = true;
    std::vector<bool> seen;
    auto token = skill.subscribeIsUserWatching([&](bool value) { seen.push_back(value); });
    skill.isUserWatching = true; // opening the popover twice delivers twice
    skill.isUserWatching = false;
    // The first true is the value current at subscription, the other two are the writes after it.
    EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
    token.reset();
    skill.isUserWatching = true;
    // Dropping the token ends delivery, so the last write leaves the count at 3.
    EXPECT_EQ(seen.size(), 3u);
}

TEST(UserAttentionSkillTest, TheRootCopiesMenuBarVisibilityAfterStoringIt)
{
    AppState::resetShared();
    auto& root = AppState::shared();
    std::vector<bool> rootValueSeen;
    // The callback reads the root's own value: were the flag copied before the root stored it, the
    // list would be false, true. Subscribing directly on the flag doesn't replay the current
    // value, hence two entries, not three.
    auto token = root.attentionSkill.isUserWatching.subscribe([&](bool) { rootValueSeen.push_back(root.isMenuBarVisible.get()); });
    root.isMenuBarVisible = true;
    EXPECT_TRUE(root.attentionSkill.isUserWatching.get());
    root.isMenuBarVisible = false; // e.g. the settings window took over from the popover
    EXPECT_FALSE(root.attentionSkill.isUserWatching.get());
    EXPECT_EQ(rootValueSeen, (std::vector<bool>{true, false}));
    // The callback holds a reference to root, so it is dropped before the shared state is reset.
    token.reset();
    AppState::resetShared();
}
