/*
 * Checks scene settings from the built-in table through to display: the ten templates, the default
 * list, clean-up of persisted scenes, JSON encoding and decoding, equality, and translated names.
 * Most tests build scenes with SceneConfig::make, pass them through one operation and compare
 * whole objects, so a field that changes unexpectedly shows up without its own assertion. That
 * depends on memberwise equality, which has a test of its own. The display name test also changes
 * string tables and a language override held outside the scene objects, and resets them at its
 * end.
 */
#include "platform/Json.h"
#include "settings/SceneConfig.h"
#include "settings/AppNotifications.h"

#include "platform/StringTables.h"

#include <gtest/gtest.h>

#include <limits>

using namespace orvo;

namespace {

// The parse result is dereferenced unchecked, so pass only well-formed UUID literals. Letter case
// does not matter to the callers here, which use both upper and lower case.
QUuid uuid(const char* text) { return *parseCanonicalUuid(QString::fromLatin1(text)); }

// Each call creates a fresh random id, so two calls with the same name give unequal scenes; copy a
// scene when an equal one is needed. The final true is the isCustom flag, and the remaining
// arguments keep their defaults.
SceneConfig customScene(const QString& name)
{
    return SceneConfig::make(QUuid::createUuid(), name, QStringLiteral("star"), QStringLiteral("blue"), true);
}

} // namespace

TEST(SceneConfig, TemplatesAreTheTenBuiltInScenesInOrder)
{
    struct Row {
        const char* id;
        const char* name;
        const char* icon;
        const char* color;
        std::optional<DefaultAppPolicy> policy;
        bool canDelete;
        bool canCustomize;
    };
    // Order is part of the contract, since rows are compared with templates by index. Only the
    // first row has a policy override and cannot be deleted. The tenth id ends in 10, not 0A, so
    // the suffix reads as a decimal count although UUID digits are hexadecimal.
    const std::vector<Row> expected{
        {"D0000000-0000-0000-0000-000000000001", "Do Not Disturb", "moon.fill", "indigo", DefaultAppPolicy::checkAndQuit, false, false},
        {"D0000000-0000-0000-0000-000000000002", "Personal", "person.fill", "pink", std::nullopt, true, true},
        {"D0000000-0000-0000-0000-000000000003", "Work", "custom.work.composite", "teal", std::nullopt, true, true},
        {"D0000000-0000-0000-0000-000000000004", "Driving", "car.fill", "indigo", std::nullopt, true, true},
        {"D0000000-0000-0000-0000-000000000005", "Reduce Interruptions", "apple.intelligence", "pink", std::nullopt, true, false},
        {"D0000000-0000-0000-0000-000000000006", "Fitness", "figure.run", "green", std::nullopt, true, true},
        {"D0000000-0000-0000-0000-000000000007", "Sleep", "bed.double.fill", "indigo", std::nullopt, true, true},
        {"D0000000-0000-0000-0000-000000000008", "Gaming", "gamecontroller.fill", "blue", std::nullopt, true, true},
        {"D0000000-0000-0000-0000-000000000009", "Reading", "book.fill", "orange", std::nullopt, true, true},
        {"D0000000-0000-0000-0000-000000000010", "Mindfulness", "leaf.fill", "mint", std::nullopt, true, true},
    };
    const auto& templates = SceneConfig::templates();
    // Must stop the test on a mismatch, because the loop indexes templates with the size of the
    // expected list.
    ASSERT_EQ(templates.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto& t = templates[i];
        EXPECT_EQ(uuidString(t.id), QString::fromLatin1(expected[i].id));
        EXPECT_EQ(t.name, QString::fromUtf8(expected[i].name));
        // An empty key would not equal the name, so this also proves that every template has a
        // localization key.
        EXPECT_EQ(t.localizationKey, t.name);
        EXPECT_EQ(t.icon, QString::fromUtf8(expected[i].icon));
        EXPECT_EQ(t.colorName, QString::fromUtf8(expected[i].color));
        EXPECT_EQ(t.strategyOverride, expected[i].policy);
        EXPECT_EQ(t.canDelete, expected[i].canDelete);
        EXPECT_EQ(t.canCustomize, expected[i].canCustomize);
        EXPECT_FALSE(t.isCustom);
        EXPECT_FALSE(t.autoQuitThreshold);
        EXPECT_TRUE(t.whitelistAdditions.empty());
        EXPECT_TRUE(t.blacklistAdditions.empty());
    }
    // Map keys are unique, so ten entries in each lookup means that no two templates share a name
    // or a key.
    EXPECT_EQ(SceneConfig::templatesByName().size(), 10u);
    EXPECT_EQ(SceneConfig::templatesByLocalizationKey().size(), 10u);
}

TEST(SceneConfig, DefaultScenesIsTheDoNotDisturbTemplateAlone)
{
    const auto scenes = SceneConfig::defaultScenes();
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_EQ(scenes[0], SceneConfig::templates()[0]);
    EXPECT_EQ(scenes[0].id, uuid("D0000000-0000-0000-0000-000000000001"));
}

TEST(SceneConfig, NormalisationGivesBuiltInScenesTheTemplateIdentityAndPermissionsAndKeepsTheirEdits)
{
    // Has no localization key, so it is matched by its name. Both permissions are false here, to
    // differ from the Work template, and the remaining values stand for user edits.
    SceneConfig work = SceneConfig::make(QUuid::createUuid(), QStringLiteral("Work"), QStringLiteral("briefcase"),
                                         QStringLiteral("red"), false, 600.0, {QStringLiteral("a.b")}, {QStringLiteral("c.d")},
                                         DefaultAppPolicy::keepRunning, std::nullopt, false, false);
    // The key has to win over the name: "Nap time" names no template, but the key "Sleep" leads to
    // the one ending in 07.
    SceneConfig renamedSleep = SceneConfig::make(QUuid::createUuid(), QStringLiteral("Nap time"), QStringLiteral("bed.double.fill"),
                                                 QStringLiteral("indigo"), false, std::nullopt, {}, {}, std::nullopt,
                                                 QStringLiteral("Sleep"), false, false);
    // A key that names no template falls back to the name.
    SceneConfig staleKey = SceneConfig::make(QUuid::createUuid(), QStringLiteral("Reduce Interruptions"), QStringLiteral("x"),
                                             QStringLiteral("pink"), false, std::nullopt, {}, {}, std::nullopt,
                                             QStringLiteral("Old Key"), true, true);
    SceneConfig unknown = SceneConfig::make(QUuid::createUuid(), QStringLiteral("Cooking"), QStringLiteral("fork"),
                                            QStringLiteral("orange"), false);
    // Shares its name with a template but is flagged custom, so it must not be matched.
    SceneConfig customWork = customScene(QStringLiteral("Work"));
    // Lookups are exact: a different case matches nothing.
    SceneConfig lowerWork = SceneConfig::make(QUuid::createUuid(), QStringLiteral("work"), QStringLiteral("x"),
                                              QStringLiteral("teal"), false);

    const auto out = SceneConfig::normalizedPersistedScenes({work, renamedSleep, staleKey, unknown, customWork, lowerWork});
    ASSERT_EQ(out.size(), 6u);

    // Starts from the input and replaces just the id, key and two permissions. The full comparison
    // then proves that the icon, colour, 600 second-argument-style threshold, lists and policy
    // came through untouched.
    SceneConfig expectedWork = work;
    expectedWork.id = uuid("D0000000-0000-0000-0000-000000000003");
    expectedWork.localizationKey = QStringLiteral("Work");
    expectedWork.canDelete = true;
    expectedWork.canCustomize = true;
    EXPECT_EQ(out[0], expectedWork);

    EXPECT_EQ(out[1].id, uuid("D0000000-0000-0000-0000-000000000007"));
    EXPECT_EQ(out[1].name, QStringLiteral("Nap time"));
    EXPECT_TRUE(out[1].canDelete);

    EXPECT_EQ(out[2].id, uuid("D0000000-0000-0000-0000-000000000005"));
    EXPECT_EQ(out[2].localizationKey, QStringLiteral("Reduce Interruptions"));
    // The input had true here; the Reduce Interruptions template says false, and the template
    // decides permissions.
    EXPECT_FALSE(out[2].canCustomize);
    EXPECT_EQ(out[2].icon, QStringLiteral("x"));

    // Scenes without a matching template are kept in their original position, random id included,
    // rather than dropped.
    EXPECT_EQ(out[3], unknown);
    EXPECT_EQ(out[4], customWork);
    EXPECT_EQ(out[5], lowerWork);
}

TEST(SceneConfig, JsonLeavesOutAbsentOptionalsAndReadsBackEqual)
{
    SceneConfig plain = customScene(QStringLiteral("Plain"));
    const Json plainJson = encodeJson(plain);
    std::vector<std::string> keys;
    for (auto it = plainJson.begin(); it != plainJson.end(); ++it)
        keys.push_back(it.key());
    // Comparing vectors checks order as well as presence. The expected order is not alphabetical,
    // so Json has to preserve insertion order. Empty lists are still written, while the four
    // absent optionals leave no key, not even a null.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "icon", "colorName", "whitelistAdditions", "blacklistAdditions",
                                              "isCustom", "canDelete", "canCustomize"}));
    EXPECT_EQ(decodeJson<SceneConfig>(plainJson), plain);

    SceneConfig full = SceneConfig::make(uuid("0f0e0d0c-0b0a-4000-8000-00000000abcd"), QStringLiteral("Full"), QStringLiteral("i"),
                                         QStringLiteral("c"), false, 120.5, {QStringLiteral("x")}, {QStringLiteral("y")},
                                         DefaultAppPolicy::keepRunning, QStringLiteral("Work"), true, false);
    const Json fullJson = encodeJson(full);
    // The id was given in lower case and is written in upper case.
    EXPECT_EQ(fullJson["id"], "0F0E0D0C-0B0A-4000-8000-00000000ABCD");
    // The stored spelling differs from the enumerator: keepRunning is written as "Blacklist".
    // Changing this string would make existing saved data unreadable or alter its meaning.
    EXPECT_EQ(fullJson["strategyOverride"], "Blacklist");
    EXPECT_EQ(fullJson["autoQuitThreshold"], 120.5);
    // Goes through text, unlike the plain scene above. 120.5 is exact in binary, so the threshold
    // can be compared for equality after the trip.
    EXPECT_EQ(decodeJson<SceneConfig>(parseJson(dumpJson(fullJson))), full);
}

TEST(SceneConfig, JsonDecodingIsLenientOnlyForOptionalKeys)
{
    // Covers the accepted leniencies at once: null optionals decode as absent, an unknown key is
    // ignored, and a lower-case id is read.
    const Json valid = Json::parse(R"({"id":"d0000000-0000-0000-0000-000000000003","name":"Work","icon":"i","colorName":"c",
        "autoQuitThreshold":null,"whitelistAdditions":[],"blacklistAdditions":["b"],"strategyOverride":null,"isCustom":false,
        "localizationKey":null,"canDelete":true,"canCustomize":true,"unknownKey":42})");
    const auto scene = decodeJson<SceneConfig>(valid);
    EXPECT_EQ(scene.id, uuid("D0000000-0000-0000-0000-000000000003"));
    EXPECT_FALSE(scene.autoQuitThreshold);
    EXPECT_FALSE(scene.strategyOverride);
    EXPECT_FALSE(scene.localizationKey);

    // A key made for a process (a stored or received one) names whatever holds that pid later.
    Json withProcess = valid;
    withProcess["whitelistAdditions"] = Json::array({"com.lumbra.unknown.4242", "org.example.Editor"});
    withProcess["blacklistAdditions"] = Json::array({"com.lumbra.unknown.77"});
    const auto sparedProcess = decodeJson<SceneConfig>(withProcess);
    // Only the process entry is dropped; the ordinary identifier beside it stays.
    EXPECT_EQ(sparedProcess.whitelistAdditions, std::vector<QString>{"org.example.Editor"});
    EXPECT_TRUE(sparedProcess.blacklistAdditions.empty());

    struct Case {
        const char* what;
        std::function<void(Json&)> change;
    };
    // Each case breaks one thing. An optional may be null or missing, but a value that is present
    // must have the right type and exact spelling, and flags are not converted from numbers.
    const std::vector<Case> broken{
        {"missing canDelete", [](Json& j) { j.erase("canDelete"); }},
        {"null name", [](Json& j) { j["name"] = nullptr; }},
        {"malformed id", [](Json& j) { j["id"] = "not-a-uuid"; }},
        {"unknown policy", [](Json& j) { j["strategyOverride"] = "whitelist"; }},
        {"threshold as text", [](Json& j) { j["autoQuitThreshold"] = "60"; }},
        {"list of numbers", [](Json& j) { j["whitelistAdditions"] = Json::array({1}); }},
        {"flag as number", [](Json& j) { j["isCustom"] = 0; }},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps one breakage from carrying over into the next.
        Json element = valid;
        c.change(element);
        // The first element already decoded on its own above, so the exception must come from the
        // second. One bad scene therefore rejects the whole list instead of being skipped.
        Json array = Json::array({valid, element});
        EXPECT_THROW(decodeJson<std::vector<SceneConfig>>(array), DecodingError);
    }
}

TEST(SceneConfig, EqualityIsMemberwiseAndNaNThresholdsNeverMatch)
{
    SceneConfig a = customScene(QStringLiteral("A"));
    SceneConfig b = a;
    EXPECT_EQ(a, b);
    b.whitelistAdditions = {QStringLiteral("x")};
    EXPECT_NE(a, b);
    // Resets the copy so that the next inequality rests on canCustomize alone.
    b = a;
    b.canCustomize = !a.canCustomize;
    EXPECT_NE(a, b);
    a.autoQuitThreshold = std::numeric_limits<double>::quiet_NaN();
    // Even an exact copy differs, because NaN compares unequal to itself. Code that detects
    // changes by equality would see such a scene as changed every time.
    b = a;
    EXPECT_NE(a, b);
}

TEST(SceneConfig, NonFiniteThresholdCannotBeEncoded)
{
    SceneConfig scene = customScene(QStringLiteral("Forever"));
    scene.autoQuitThreshold = std::numeric_limits<double>::infinity();
    // JSON has no number for infinity, so encoding has to fail rather than write something that
    // reads back differently.
    EXPECT_THROW(encodeJson(scene), EncodingError);
}

TEST(SceneConfig, DisplayNameTranslatesTheLocalizationKeyAndShowsCustomNamesAsTheyAre)
{
    // The English table is empty and the German one has a single entry, so both translation and
    // fallback to the key can be seen.
    StringTables::setTablesForTesting({{QStringLiteral("en"), {}},
                                     {QStringLiteral("de"), {{QStringLiteral("Reduce Interruptions"), QStringLiteral("Weniger Unterbrechungen")}}}});
    const SceneConfig reduce = SceneConfig::templatesByName().at(QStringLiteral("Reduce Interruptions"));
    const SceneConfig work = SceneConfig::templatesByName().at(QStringLiteral("Work"));
    EXPECT_EQ(reduce.displayName(), QStringLiteral("Reduce Interruptions"));

    StringTables::setOverrideLanguage(QStringLiteral("de"), AppNotifications::appLanguageDidChange);
    // The same object gave the untranslated text before the switch, so the name is looked up on
    // each call and not stored at construction.
    EXPECT_EQ(reduce.displayName(), QStringLiteral("Weniger Unterbrechungen"));
    EXPECT_EQ(work.displayName(), QStringLiteral("Work"));
    // Its name equals a key that the German table translates, yet a name chosen by the user must
    // be shown unchanged.
    SceneConfig custom = customScene(QStringLiteral("Reduce Interruptions"));
    EXPECT_EQ(custom.displayName(), QStringLiteral("Reduce Interruptions"));
    // Keeps the test tables and German override from reaching later tests. The checks above use
    // EXPECT, which continues after a failure; a failing ASSERT would return before this line.
    StringTables::resetForTesting();
}
