// The scenes body's live bridge over the scenes store, and the adapter's scenes actions.
#include "settingswindow/ScenesBridge.h"

#include "platform/StringTables.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "presentation/OrvoPresentationAction.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "settingswindow/OrvoSettingsPresentationAdapter.h"
#include "support/ManualScheduler.h"
#include "support/RecordingActionSink.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Managers built without arguments load their scenes from the standard store, which the fixture
// replaces with its own. That is how a second manager in storedScenes() sees what the first one
// wrote.
class ScenesBridgeTest : public ::testing::Test {
protected:
    // Has to be in place before a test builds its manager, which reads the store as it is
    // constructed.
    void SetUp() override { UserDefaults::setStandard(standard); }
    void TearDown() override { UserDefaults::setStandard(nullptr); }
    // The scenes as a fresh load from the store reads them.
    std::vector<SceneConfig> storedScenes()
    {
        // No test here moves the clock before asking, so a scene edit has to be in the store by
        // the time the bridge call returns.
        SceneConfigManager reread;
        return reread.scenes.get();
    }

    test::ManualScheduler scheduler;
    std::shared_ptr<UserDefaults> standard = std::make_shared<UserDefaults>();
};

// The first scene whose stored or shown name is `name`.
const SceneListModel::Row* rowNamed(const ScenesBridge& bridge, const QString& name)
{
    for (const auto& row : bridge.scenes()->rows())
        if (row.name == name)
            return &row;
    // Null when no row matches. The pointer leads into the bridge's own rows, so it is to be used
    // at once and not kept across an edit.
    return nullptr;
}

// Keeps the order of the offer, so comparing against a list checks the order as well as the names.
QStringList offeredNames(const ScenesBridge& bridge)
{
    QStringList names;
    for (const QVariant& t : bridge.value("templates").toList())
        names << t.toMap().value("name").toString();
    return names;
}

TEST_F(ScenesBridgeTest, EveryTemplateIsAddedOnceWithItsOwnIdentifierAndShownOnceAdded)
{
    SceneConfigManager manager; // a first start: Do Not Disturb alone
    ScenesBridge bridge(&manager, nullptr);
    EXPECT_EQ(bridge.value("shownScene").toString(), "");
    // Nine of the ten templates: Do Not Disturb is missing because its scene already exists.
    EXPECT_EQ(offeredNames(bridge), (QStringList{"Personal", "Work", "Driving", "Reduce Interruptions", "Fitness", "Sleep", "Gaming",
                                                 "Reading", "Mindfulness"}));

    // The loop runs over the list as it was before the first addition, while the bridge's own
    // offer shrinks with each one.
    for (const QVariant& offered : bridge.value("templates").toList()) {
        const QString id = offered.toMap().value("templateId").toString();
        bridge.addTemplate(id);
        ASSERT_NE(bridge.scenes()->indexOf(id), -1) << id.toStdString();
        EXPECT_EQ(bridge.value("shownScene").toString(), id);
        // With the selection cleared, a second addition that wrongly went through would show
        // itself by selecting the scene again.
        bridge.setSelected(QString());
        bridge.addTemplate(id); // offered no more: refused
        EXPECT_EQ(bridge.value("shownScene").toString(), "");
    }
    EXPECT_EQ(bridge.scenes()->count(), 10);
    EXPECT_TRUE(bridge.value("templates").toList().isEmpty());
    const auto stored = storedScenes();
    ASSERT_EQ(stored.size(), 10u);
    // Added in the order they were offered, the scenes end up in template order, each under its
    // template's identifier.
    for (std::size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(stored[i].id, SceneConfig::templates()[i].id);

    // A renamed built-in scene does not bring its template back (one identifier, one scene); a
    // custom scene with a template's exact name hides that template, another spelling does not.
    bridge.rename(rowNamed(bridge, "Work")->id, "Office");
    EXPECT_TRUE(bridge.value("templates").toList().isEmpty());
    // Deleting both scenes frees their identifiers, so Sleep and Gaming would be offered again.
    // The custom "Sleep" then hides the first, while "gaming" in small letters leaves "Gaming" on
    // offer.
    bridge.deleteScene(rowNamed(bridge, "Sleep")->id);
    bridge.deleteScene(rowNamed(bridge, "Gaming")->id);
    manager.addCustomScene("Sleep", "moon.fill", "indigo");
    manager.addCustomScene("gaming", "moon.fill", "indigo");
    EXPECT_EQ(offeredNames(bridge), QStringList{"Gaming"});
    bridge.addTemplate("not-an-id");
    // Ten scenes, less two deleted, plus two custom ones; the unknown identifier added nothing.
    EXPECT_EQ(bridge.scenes()->count(), 10);
}

TEST_F(ScenesBridgeTest, CustomScenesAreNumberedWhenTheirNameIsTakenAndKeepTheirLanguage)
{
    // The English table is empty, so there the key itself serves as the name; German translates
    // it.
    StringTables::setTablesForTesting({{"en", {}}, {"de", {{"Custom Focus Mode", "Eigener Fokus"}}}});
    StringTables::setOverrideLanguage(QStringLiteral("de"), QStringLiteral("AppLanguageDidChange"));
    SceneConfigManager manager;
    ScenesBridge bridge(&manager, nullptr);
    bridge.addCustomScene();
    bridge.addCustomScene();
    // Names already stored are not translated again. After the switch "Custom Focus Mode" is
    // therefore still free and gets no number, although two custom scenes exist under their German
    // name.
    StringTables::setOverrideLanguage(QStringLiteral("en"), QStringLiteral("AppLanguageDidChange"));
    bridge.addCustomScene();
    const auto stored = storedScenes();
    // Do Not Disturb at index 0 and the three custom scenes after it.
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[1].name, "Eigener Fokus");
    EXPECT_EQ(stored[2].name, "Eigener Fokus 2");
    EXPECT_EQ(stored[3].name, "Custom Focus Mode");
    EXPECT_EQ(stored[1].icon, "smiley.fill");
    EXPECT_EQ(stored[1].colorName, "blue");
    EXPECT_TRUE(stored[1].isCustom && stored[1].canCustomize && stored[1].canDelete);
    EXPECT_NE(stored[1].id, stored[2].id);
    EXPECT_EQ(bridge.value("shownScene").toString(), uuidString(stored[3].id)) << "the newest shown";
    // The tables and the chosen language are shared by the whole process, so later tests would
    // otherwise see the German entry.
    StringTables::resetForTesting();
}

TEST_F(ScenesBridgeTest, NamesAreCheckedBeforeTheyAreStored)
{
    SceneConfigManager manager;
    // Fixes the positions the checks rely on: a scene that cannot be customized at 0, a built-in
    // one that can at 1, and the custom scene added next at the back.
    manager.scenes = {SceneConfig::templates()[0], SceneConfig::templates()[8]}; // Do Not Disturb, Reading
    const QUuid mine = manager.addCustomScene("Mine", "star.fill", "blue");
    ScenesBridge bridge(&manager, nullptr);
    const QString id = uuidString(mine);
    const QString longName(100, QChar(u'x'));
    // The cases build on each other: all of them rename the same scene, so after a refusal
    // `stored` is the name the last accepted case left behind.
    struct Case {
        QString typed;
        QString stored; // what the scene is called afterwards
        QString problem;
    };
    // Line breaks, U+2028 among them, become spaces, outer blanks are dropped before the
    // comparison, and 100 characters are cut to 40. Markup is kept as typed. The last case shows
    // that the check for duplicates leaves out the scene being renamed.
    const Case cases[] = {
        {"", "Mine", "A focus mode needs a name."},
        {" \t\n ", "Mine", "A focus mode needs a name."},
        {"Deep\nWork\u2028now", "Deep Work now", ""},
        {longName, QString(40, QChar(u'x')), ""},
        {QString::fromUtf8("\u05e2\u05d1\u05d5\u05d3\u05d4 \u05e9\u05e7\u05d8\u05d4"), QString::fromUtf8("\u05e2\u05d1\u05d5\u05d3\u05d4 \u05e9\u05e7\u05d8\u05d4"), ""},
        {"<b>Bold</b> & co", "<b>Bold</b> & co", ""},
        {"Reading", "<b>Bold</b> & co", "Another focus mode has this name."},
        {"  Reading  ", "<b>Bold</b> & co", "Another focus mode has this name."},
        {"<b>Bold</b> & co", "<b>Bold</b> & co", ""}, // its own name again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        bridge.rename(id, c.typed);
        // An accepted name also empties the problem left by the case before it.
        EXPECT_EQ(bridge.value("nameProblem").toString(), c.problem);
        EXPECT_EQ(storedScenes().back().name, c.stored);
    }
    // A name of 39 characters and one outside the basic plane is not cut in two.
    bridge.rename(id, QString(39, QChar(u'a')) + QString::fromUtf8("\U0001F600") + "tail");
    // The limit counts UTF-16 units. The emoji takes units 40 and 41, so a plain cut at 40 would
    // keep half of a surrogate pair; the whole character goes, and 39 remain.
    EXPECT_EQ(storedScenes().back().name, QString(39, QChar(u'a')));

    // A built-in scene shows its localized name until it is renamed; one that cannot be
    // customized keeps its name.
    const QString reading = uuidString(SceneConfig::templates()[8].id);
    bridge.rename(reading, "Books");
    EXPECT_EQ(storedScenes()[1].name, "Books");
    // Renaming also drops the localization key; with the key kept, the translated name could go on
    // covering the typed one.
    EXPECT_FALSE(storedScenes()[1].localizationKey);
    bridge.rename(uuidString(SceneConfig::templates()[0].id), "Quiet");
    EXPECT_EQ(storedScenes()[0].name, "Do Not Disturb");
    // Another selection clears the last refusal.
    bridge.rename(id, "");
    // The empty name just before was refused and left a message that belongs to the other scene.
    bridge.setSelected(reading);
    EXPECT_EQ(bridge.value("nameProblem").toString(), "");
}

TEST_F(ScenesBridgeTest, IconsAndColoursComeFromTheSetAndAnIconMaySuggestAColour)
{
    SceneConfigManager manager;
    // Starts as brown, which none of the expected colours below is, so the first icon has to
    // change it.
    const QString id = uuidString(manager.addCustomScene("Mine", "star.fill", "brown"));
    ScenesBridge bridge(&manager, nullptr);
    struct Case {
        const char* icon;
        const char* color; // the colour afterwards
    };
    // Order matters, because an icon without a suggestion leaves the colour as it is: the heart
    // keeps the cyan of the game controller, and the walking figure keeps the purple of the two
    // persons.
    for (const Case c : {Case{"gamecontroller.fill", "cyan"}, Case{"heart.fill", "cyan"}, Case{"person.2.fill", "purple"},
                         Case{"figure.walk", "purple"}, Case{"bed.double.fill", "cyan"}, Case{"book.fill", "orange"},
                         Case{"custom.work.composite", "teal"}, Case{"car.fill", "gray"}, Case{"leaf.fill", "mint"}}) {
        bridge.setIcon(id, c.icon);
        EXPECT_EQ(storedScenes().back().icon, c.icon);
        EXPECT_EQ(storedScenes().back().colorName, c.color) << c.icon;
    }
    // Not in the set: refused, as is a colour outside the palette.
    bridge.setIcon(id, "apple.intelligence");
    bridge.setIcon(id, "../../etc/passwd");
    bridge.setColor(id, "violet");
    // Palette names are matched by exact spelling, so the capital letter is enough for a refusal.
    // Icon and colour stay as the last case of the loop left them.
    bridge.setColor(id, "Blue");
    EXPECT_EQ(storedScenes().back().icon, "leaf.fill");
    EXPECT_EQ(storedScenes().back().colorName, "mint");
    bridge.setColor(id, "black");
    EXPECT_EQ(storedScenes().back().colorName, "black");
    // The sizes and the two ends of the palette are fixed here, so a change to either set has to
    // be made in this test too.
    EXPECT_EQ(bridge.value("colorNames").toStringList().size(), 14);
    EXPECT_EQ(bridge.value("colorNames").toStringList().front(), "blue");
    EXPECT_EQ(bridge.value("colorNames").toStringList().back(), "black");
    EXPECT_EQ(bridge.value("symbols").toStringList().size(), 119);

    // A stored colour outside the palette is kept as it is and drawn blue.
    auto scenes = manager.scenes.get();
    // Goes around setColor(), which would refuse the name, and assigns the whole list to the
    // manager; the bridge follows and updates its rows.
    scenes.back().colorName = "violet";
    manager.scenes = scenes;
    EXPECT_EQ(bridge.scenes()->rows().back().colorName, "violet");
    // The row keeps the stored name and only the drawn colour falls back, so showing the scene
    // does not overwrite what is stored.
    EXPECT_EQ(bridge.scenes()->rows().back().color, SceneListModel::colorOf("blue"));
    EXPECT_EQ(SceneListModel::colorOf("blue"), "#0c8cfc");
    EXPECT_EQ(SceneListModel::colorOf("black"), "#262626");
}

TEST_F(ScenesBridgeTest, DeletingTheSelectedSceneClearsTheSelectionFirst)
{
    SceneConfigManager manager;
    const QString a = uuidString(manager.addCustomScene("A", "star.fill", "blue"));
    const QString b = uuidString(manager.addCustomScene("B", "star.fill", "blue"));
    ScenesBridge bridge(&manager, nullptr);
    std::vector<std::pair<QString, int>> seen; // the selection, and how many scenes there were
    // Each entry pairs the selection with the number of scenes at the moment of the signal, which
    // makes the order of the two steps in a deletion visible.
    QObject::connect(&bridge, &FieldTable::valuesChanged, [&] { seen.emplace_back(bridge.value("selected").toString(), bridge.scenes()->count()); });
    bridge.setSelected(a);
    bridge.deleteScene(b); // not the selected one: the selection stays
    EXPECT_EQ(bridge.value("shownScene").toString(), a);
    // Drops the signals of the earlier steps, so that the front entry is the first one the
    // deletion of A sends.
    seen.clear();
    bridge.deleteScene(a);
    EXPECT_EQ(bridge.value("selected").toString(), "");
    EXPECT_EQ(bridge.value("shownScene").toString(), "");
    ASSERT_FALSE(seen.empty());
    // Two scenes, Do Not Disturb and A, as B is already gone. Were the scene removed first, the
    // view would be told of a selection with no scene behind it, and the count here would be 1.
    EXPECT_EQ(seen.front(), std::make_pair(QString(), 2)); // cleared while the scene still existed
    // Scenes that cannot be deleted stay, whatever asks; a selection of no scene shows none.
    const QString fixed = uuidString(SceneConfig::templates()[0].id);
    bridge.deleteScene(fixed);
    bridge.deleteScene("garbage");
    EXPECT_EQ(bridge.scenes()->count(), 1);
    // The identifier is stored as given although no scene has it; only `shownScene` looks it up
    // and stays empty.
    bridge.setSelected("not-a-scene");
    EXPECT_EQ(bridge.value("shownScene").toString(), "");
    // The number is refused for its type, so the earlier text remains selected.
    bridge.setValue("selected", 1); // not an identifier: no write
    EXPECT_EQ(bridge.value("selected").toString(), "not-a-scene");
}

TEST_F(ScenesBridgeTest, ApplicationsMoveBetweenTheListsAndTheLinkMovesBetweenScenes)
{
    SceneConfigManager manager;
    const QString a = uuidString(manager.addCustomScene("A", "star.fill", "blue"));
    const QString b = uuidString(manager.addCustomScene("B", "star.fill", "blue"));
    // The field borrows the manager as its owner. Being declared before the bridge, it outlives
    // the bridge that follows it.
    Published<std::shared_ptr<UserSettings>> settings{manager, std::make_shared<UserSettings>()};
    ScenesBridge bridge(&manager, nullptr, &settings);
    bridge.setSelected(a);
    bridge.addApplication("sceneBlacklist", "org.example.Game");
    // An application is in one list at most: adding it here takes it out of the blacklist, and
    // adding it a second time leaves a single entry.
    bridge.addApplication("sceneWhitelist", "org.example.Game");
    bridge.addApplication("sceneWhitelist", "org.example.Game");
    bridge.addApplication("nowhere", "org.example.Other");
    bridge.addApplication("sceneWhitelist", "  ");
    bridge.addApplication("sceneWhitelist", "com.lumbra.unknown.4242"); // names a process, not a program
    EXPECT_EQ(bridge.whitelist()->bundleIdentifiers(), QStringList{"org.example.Game"});
    EXPECT_EQ(bridge.blacklist()->count(), 0);
    bridge.addApplication("sceneBlacklist", "org.example.Game");
    // Index 1 is scene A, after Do Not Disturb. The move shows in both lists of the stored scene,
    // not only in the bridge's models.
    EXPECT_EQ(storedScenes()[1].blacklistAdditions, std::vector<QString>{"org.example.Game"});
    EXPECT_TRUE(storedScenes()[1].whitelistAdditions.empty());
    bridge.removeApplication("sceneBlacklist", "org.example.Game");
    EXPECT_TRUE(storedScenes()[1].blacklistAdditions.empty());

    // A system application waits for the user's word before the scene may quit it.
    QStringList warned;
    QObject::connect(&bridge, &ScenesBridge::systemApplicationWarning, [&](const QString& id, const QString& name) { warned << id << name; });
    // The call only sends the warning. The entry is written by confirmBlacklistAddition(), so a
    // user who declines leaves the scene as it was.
    bridge.addApplication("sceneBlacklist", "com.apple.finder", "Finder");
    EXPECT_EQ(warned, (QStringList{"com.apple.finder", "Finder"}));
    EXPECT_TRUE(storedScenes()[1].blacklistAdditions.empty());
    bridge.confirmBlacklistAddition("com.apple.finder");
    EXPECT_EQ(storedScenes()[1].blacklistAdditions, std::vector<QString>{"com.apple.finder"});
    bridge.removeApplication("sceneBlacklist", "com.apple.finder");

    bridge.setLinked(a, true);
    EXPECT_EQ(manager.linkedSceneId.get(), parseCanonicalUuid(a));
    // Switching off a scene that is not linked must not clear the link another scene holds.
    bridge.setLinked(b, false); // not the linked one: nothing
    EXPECT_EQ(manager.linkedSceneId.get(), parseCanonicalUuid(a));
    // The manager keeps a single linked identifier, so linking B takes the link from A without a
    // separate step. In the rows A is at 1 and B at 2.
    bridge.setLinked(b, true);
    EXPECT_TRUE(bridge.scenes()->rows()[2].isLinked);
    EXPECT_FALSE(bridge.scenes()->rows()[1].isLinked);
    bridge.setLinked(b, false);
    EXPECT_FALSE(manager.linkedSceneId.get());

    int announced = 0;
    QObject::connect(&bridge, &FieldTable::valuesChanged, [&] { ++announced; });
    EXPECT_EQ(bridge.value("linkAvailable"), true);
    settings.get()->enableFocusIntegration = false;
    EXPECT_EQ(bridge.value("linkAvailable"), false);
    // Reading the value announces nothing; the one signal comes from the changed setting.
    EXPECT_EQ(announced, 1);
    // A replaced settings object is followed.
    settings = std::make_shared<UserSettings>();
    // The new object has focus integration on by default, so the link comes back although it was
    // switched off in the object before.
    EXPECT_EQ(bridge.value("linkAvailable"), true);
}

TEST_F(ScenesBridgeTest, TheAdapterShowsTheSnapshotsScenesAndSendsEachSceneEditAsAnAction)
{
    // One identifier in small letters and one in capitals: both parse, and the adapter gives them
    // out in capitals.
    const QUuid a = *parseCanonicalUuid("0a1b2c3d-0000-4000-8000-00000000000a");
    const QUuid b = *parseCanonicalUuid("0A1B2C3D-0000-4000-8000-00000000000B");
    OrvoPresentationContext<OrvoSettingsPresentationState> context;
    context.state.selectedTab = SettingsTab::scenes;
    // Selected scene, scene rows, whitelist and blacklist, in this order. The selected one is B,
    // the active one A, so the two cannot be mistaken for each other.
    context.state.scenes = OrvoScenesSettingsPresentation{
        b, {{a, "Work", "briefcase", "teal", true, false}, {b, "Reading", "book.fill", "orange", false, true}}, {{"org.example.Editor", "Editor", {}}}, {}};
    auto sink = std::make_shared<test::RecordingActionSink>();
    OrvoSettingsPresentationAdapter adapter(context, sink);
    ASSERT_TRUE(adapter.hasScenes());
    EXPECT_EQ(adapter.selectedScene(), "0A1B2C3D-0000-4000-8000-00000000000B");
    ASSERT_EQ(adapter.sceneRows()->count(), 2);
    EXPECT_EQ(adapter.sceneRows()->rows()[0].color, SceneListModel::colorOf("teal"));
    EXPECT_TRUE(adapter.sceneRows()->rows()[0].isActive);
    EXPECT_EQ(adapter.sceneWhitelist()->bundleIdentifiers(), QStringList{"org.example.Editor"});
    EXPECT_EQ(adapter.sceneBlacklist()->count(), 0);

    // Sent in capitals whatever the spelling of the input, since the text is parsed and written
    // anew.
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
    // Seven calls but six actions: the text that is no UUID sends nothing. Comparing the whole
    // list also fixes the order and rules out extra actions.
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
