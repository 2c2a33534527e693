// The scene switch of the popover's header: what it shows of the stored scenes and what a choice does.
#include "menubar/SceneSwitchBridge.h"

#include "platform/Json.h"
#include "platform/StringTables.h"
#include "platform/UserDefaults.h"
#include "settings/SceneConfigManager.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Checks the scene switch by changing the scene manager or calling the bridge's toggle, then
// reading the bridge's values again. The helper here pulls one role out of each entry of the
// scenes list, in list order and as text, so a flag is compared as "true" or "false" and a missing
// role would read as an empty string. The fixture gives each test a manager with two scenes, of
// which Sleep alone is made with a string-table key. The tests cover switching by identifier, then
// names, edits and the case without a manager.
QStringList shown(const SceneSwitchBridge& bridge, const char* role)
{
    QStringList list;
    for (const QVariant& scene : bridge.values().value("scenes").toList())
        list.append(scene.toMap().value(QString::fromLatin1(role)).toString());
    return list;
}

class SceneSwitchBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reading = SceneConfig::make(QUuid::createUuid(), "Reading", "book.fill", "orange", true);
        sleep = SceneConfig::make(QUuid::createUuid(), "Sleep", "moon.fill", "indigo", false, std::nullopt, {}, {}, std::nullopt,
                                  QStringLiteral("Sleep Scene"));
        manager.scenes = {reading, sleep};
    }
    // The tables and the override language are set through static calls and would otherwise carry
    // over into the next test.
    void TearDown() override { StringTables::resetForTesting(); }

    SceneConfigManager manager{std::make_shared<UserDefaults>()};
    SceneConfig reading;
    SceneConfig sleep;
};

TEST_F(SceneSwitchBridgeTest, ChoosingASceneTurnsItOnInPlaceOfTheOtherAndChoosingItAgainTurnsItOff)
{
    SceneSwitchBridge bridge(&manager);
    int announced = 0;
    QObject::connect(&bridge, &SceneSwitchBridge::valuesChanged, [&] { ++announced; });
    EXPECT_EQ(shown(bridge, "sceneId"), (QStringList{uuidString(reading.id), uuidString(sleep.id)}));
    EXPECT_EQ(shown(bridge, "iconName"), (QStringList{"book.fill", "moon.fill"}));
    EXPECT_EQ(bridge.values().value("activeScene").toMap(), QVariantMap());

    struct Step {
        const SceneConfig* chosen;
        QStringList isActive;
        const SceneConfig* active;
    };
    // The steps share one bridge, so each starts from the state the one before left: Sleep goes
    // on, Reading takes its place, then Reading chosen again leaves nothing active, hence the null
    // pointer and the empty identifier expected for it.
    const Step steps[] = {{&sleep, {"false", "true"}, &sleep}, {&reading, {"true", "false"}, &reading}, {&reading, {"false", "false"}, nullptr}};
    for (const Step& step : steps) {
        bridge.toggle(uuidString(step.chosen->id));
        EXPECT_EQ(shown(bridge, "isActive"), step.isActive);
        EXPECT_EQ(bridge.values().value("activeScene").toMap().value("sceneId").toString(), step.active ? uuidString(step.active->id) : QString());
    }
    // One announcement per choice: replacing Sleep with Reading counts once, not once for off and
    // once for on.
    EXPECT_EQ(announced, 3);

    // No scene, or no identifier at all: nothing changes and nothing is announced.
    for (const QString& junk : {QString(), QStringLiteral("Reading"), uuidString(QUuid::createUuid())})
        bridge.toggle(junk);
    EXPECT_FALSE(manager.activeSceneId.get().has_value());
    EXPECT_EQ(announced, 3);
}

TEST_F(SceneSwitchBridgeTest, FollowsScenesEditedElsewhereAndNamesBuiltInScenesInTheInterfaceLanguage)
{
    StringTables::setTablesForTesting({{QStringLiteral("en"), {{QStringLiteral("Sleep Scene"), QStringLiteral("Sleep")}}},
                                       {QStringLiteral("de"), {{QStringLiteral("Sleep Scene"), QStringLiteral("Schlafen")}}}});
    StringTables::setOverrideLanguage(QStringLiteral("en"), QStringLiteral("AppLanguageDidChange"));
    SceneSwitchBridge bridge(&manager);
    EXPECT_EQ(shown(bridge, "name"), (QStringList{"Reading", "Sleep"}));
    manager.activate(sleep.id);
    // The bridge already exists when the language changes, so the next read must look the name up
    // again. Only German proves the lookup, since the English entry equals the stored name
    // "Sleep".
    StringTables::setOverrideLanguage(QStringLiteral("de"), QStringLiteral("AppLanguageDidChange"));
    EXPECT_EQ(shown(bridge, "name"), (QStringList{"Reading", "Schlafen"}));
    EXPECT_EQ(bridge.values().value("activeScene").toMap().value("name").toString(), "Schlafen");

    manager.scenes = {sleep};
    EXPECT_EQ(shown(bridge, "name"), (QStringList{"Schlafen"}));
    // Sleep is still the active scene here, so deleting it must empty activeScene as well as the
    // list.
    manager.deleteScene(sleep.id);
    EXPECT_EQ(bridge.values().value("scenes").toList(), QVariantList());
    EXPECT_EQ(bridge.values().value("activeScene").toMap(), QVariantMap());

    // Without a scene store there is nothing to show or switch.
    SceneSwitchBridge none(nullptr);
    none.toggle(uuidString(sleep.id));
    // Both keys stay present with empty values.
    EXPECT_EQ(none.values(), (QVariantMap{{"scenes", QVariantList()}, {"activeScene", QVariantMap()}}));
}

} // namespace
} // namespace orvo
