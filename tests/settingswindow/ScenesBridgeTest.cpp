// The scenes body's live bridge over the scenes store, and the adapter's scenes actions.
#include "settingswindow/ScenesBridge.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "presentation/OrvoPresentationAction.h"
#include "settings/SceneConfigManager.h"
#include "settingswindow/OrvoSettingsPresentationAdapter.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

class ScenesBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::setStandard(standard); }
    void TearDown() override { UserDefaults::setStandard(nullptr); }
    // The scenes as a fresh load from the store reads them.
    std::vector<SceneConfig> storedScenes()
    {
        SceneConfigManager reread;
        return reread.scenes.get();
    }

    test::ManualScheduler scheduler;
    std::shared_ptr<UserDefaults> standard = std::make_shared<UserDefaults>();
};

TEST_F(ScenesBridgeTest, EditsOfTheShownScenesListsAreStoredAndDeletingClearsTheSelection)
{
    SceneConfigManager manager;
    manager.scenes = {};
    ScenesBridge bridge(&manager, nullptr);
    EXPECT_EQ(bridge.scenes()->count(), 0);
    EXPECT_EQ(bridge.shownScene(), "");

    bridge.addScene();
    bridge.addScene();
    ASSERT_EQ(bridge.scenes()->count(), 2);
    const QString second = bridge.scenes()->rows()[1].id;
    EXPECT_EQ(bridge.selected(), second); // a new scene is selected
    EXPECT_EQ(bridge.scenes()->rows()[0].name, SceneConfig::templates()[0].displayName());

    bridge.addApplication("sceneWhitelist", "org.example.Editor");
    bridge.addApplication("sceneWhitelist", "org.example.Editor"); // already there
    bridge.addApplication("sceneBlacklist", "org.example.Game");
    bridge.addApplication("nowhere", "org.example.Other");
    EXPECT_EQ(bridge.whitelist()->bundleIdentifiers(), QStringList{"org.example.Editor"});
    auto stored = storedScenes();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].whitelistAdditions, std::vector<QString>{"org.example.Editor"});
    EXPECT_EQ(stored[1].blacklistAdditions, std::vector<QString>{"org.example.Game"});
    EXPECT_TRUE(stored[0].whitelistAdditions.empty());

    bridge.removeApplication("sceneBlacklist", "org.example.Game");
    EXPECT_TRUE(storedScenes()[1].blacklistAdditions.empty());

    // A selection that matches no scene shows the first one, whose lists the body then edits.
    bridge.setSelected("not-a-scene");
    EXPECT_EQ(bridge.shownScene(), bridge.scenes()->rows()[0].id);
    EXPECT_EQ(bridge.whitelist()->count(), 0);

    bridge.setSelected(second);
    bridge.deleteScene(second);
    EXPECT_EQ(bridge.selected(), "");
    ASSERT_EQ(storedScenes().size(), 1u);
    EXPECT_EQ(bridge.scenes()->count(), 1);
}

TEST_F(ScenesBridgeTest, AddingAfterEveryBuiltInSceneMakesACustomOneAndFixedScenesStay)
{
    SceneConfigManager manager;
    manager.scenes = SceneConfig::templates();
    ScenesBridge bridge(&manager, nullptr);
    const int before = bridge.scenes()->count();
    bridge.addScene();
    ASSERT_EQ(bridge.scenes()->count(), before + 1);
    EXPECT_EQ(bridge.scenes()->rows().back().name, "New Focus Mode");
    EXPECT_TRUE(bridge.scenes()->rows().back().canDelete);

    // A scene that cannot be deleted is kept, whatever asks.
    const auto fixed = std::find_if(bridge.scenes()->rows().begin(), bridge.scenes()->rows().end(), [](const auto& r) { return !r.canDelete; });
    ASSERT_NE(fixed, bridge.scenes()->rows().end());
    const QString fixedId = fixed->id;
    bridge.deleteScene(fixedId);
    EXPECT_NE(bridge.scenes()->indexOf(fixedId), -1);
    bridge.deleteScene("garbage");
    EXPECT_EQ(bridge.scenes()->count(), before + 1);
}

struct ScenesRecordingSink final : OrvoPresentationActionSink {
    void send(const OrvoPresentationAction& action) override { actions.push_back(action); }
    std::vector<OrvoPresentationAction> actions;
};

TEST_F(ScenesBridgeTest, TheAdapterShowsTheSnapshotsScenesAndSendsEachSceneEditAsAnAction)
{
    const QUuid a = *parseCanonicalUuid("0a1b2c3d-0000-4000-8000-00000000000a");
    const QUuid b = *parseCanonicalUuid("0A1B2C3D-0000-4000-8000-00000000000B");
    OrvoPresentationContext<OrvoSettingsPresentationState> context;
    context.state.selectedTab = SettingsTab::scenes;
    context.state.scenes = OrvoScenesSettingsPresentation{
        b, {{a, "Work", "briefcase", "teal", true, false}, {b, "Reading", "book.fill", "orange", false, true}}, {{"org.example.Editor", "Editor", {}}}, {}};
    auto sink = std::make_shared<ScenesRecordingSink>();
    OrvoSettingsPresentationAdapter adapter(context, sink);
    ASSERT_TRUE(adapter.hasScenes());
    EXPECT_EQ(adapter.selectedScene(), "0A1B2C3D-0000-4000-8000-00000000000B");
    ASSERT_EQ(adapter.sceneRows()->count(), 2);
    EXPECT_EQ(adapter.sceneRows()->rows()[0].color, SceneListModel::colorOf("teal"));
    EXPECT_TRUE(adapter.sceneRows()->rows()[0].isActive);
    EXPECT_EQ(adapter.sceneWhitelist()->bundleIdentifiers(), QStringList{"org.example.Editor"});
    EXPECT_EQ(adapter.sceneBlacklist()->count(), 0);

    adapter.selectScene("0a1b2c3d-0000-4000-8000-00000000000a");
    adapter.selectScene("0A1B2C3D-0000-4000-8000-00000000000B"); // the shown one again: sent again
    adapter.selectScene("not a uuid");
    adapter.addScene();
    adapter.deleteScene("0a1b2c3d-0000-4000-8000-00000000000a");
    adapter.chooseApplication("sceneWhitelist");
    adapter.removeApplication("sceneBlacklist", "org.example.Game");
    const auto set = [](const char* id, const char* value) {
        return OrvoPresentationAction::settings({OrvoSettingsAction::SetValue{QString::fromUtf8(id), QString::fromUtf8(value)}});
    };
    const std::vector<OrvoPresentationAction> expected{
        set("scenes.selectedSceneID", "0A1B2C3D-0000-4000-8000-00000000000A"),
        set("scenes.selectedSceneID", "0A1B2C3D-0000-4000-8000-00000000000B"),
        set("scenes.add", "template"),
        set("scenes.delete", "0A1B2C3D-0000-4000-8000-00000000000A"),
        OrvoPresentationAction::settings({OrvoSettingsAction::ChooseApplication{"sceneWhitelist"}}),
        OrvoPresentationAction::settings({OrvoSettingsAction::RemoveApplication{"sceneBlacklist", "org.example.Game"}}),
    };
    EXPECT_EQ(sink->actions, expected);
}

} // namespace
} // namespace orvo
