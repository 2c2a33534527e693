/*
 * Checks the portable settings profile in its JSON form, in its comparisons and in its exchange
 * with UserSettings. Most tests start from sampleProfile() and then remove, replace or alter part
 * of it before decoding or comparing. Reading comes in two forms: decodeJson throws a
 * DecodingError, which decodes() turns into a bool, while PortableSettingsProfile::decoded takes
 * raw bytes and gives an empty result on failure. The last two tests capture a profile from
 * UserSettings, and the final one also applies a profile to it, to show which entries travel
 * between devices and which stay.
 */
#include "settings/PortableSettingsProfile.h"

#include "support/ProfileGenerator.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "vocabulary/AppInfo.h"

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::ProfileGenerator;

namespace {

// Fills all the bookkeeping fields, so a test that drops or neutralises them sees a real
// difference. The whitelist is out of alphabetical order, com.beta before com.alpha, so a round
// trip that sorted it would fail the equality check. The date 770000000.5 is exact in a double, so
// it can be compared without a tolerance.
PortableSettingsProfile sampleProfile()
{
    PortableSettingsProfile p;
    p.updatedAt = Date::fromSecondsSinceReferenceDate(770000000.5);
    p.revision = 7;
    p.deviceID = QStringLiteral("DEVICE-1");
    p.fieldRevisions[QStringLiteral("preferences.quitTimeout")] = {7, QStringLiteral("DEVICE-1")};
    p.itemRevisions[QStringLiteral("whitelist:com.alpha")] = {6, QStringLiteral("DEVICE-1"), true};
    p.preferences.quitTimeout = 600.0;
    p.preferences.defaultAppPolicy = DefaultAppPolicy::keepRunning;
    p.preferences.appLanguage = AppLanguage::german;
    p.whitelist = {QStringLiteral("com.beta"), QStringLiteral("com.alpha")};
    p.blacklist = {QStringLiteral("org.gamma")};
    p.appRules.emplace(QStringLiteral("com.alpha"), AppConfig(QStringLiteral("com.alpha"), QStringLiteral("Alpha")));
    SceneConfig scene;
    scene.id = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
    scene.name = QStringLiteral("Focus");
    p.scenes = {scene};
    return p;
}

Json sampleJson() { return encodeJson(sampleProfile()); }

// Turns a DecodingError into false. Another kind of exception is not caught and fails the calling
// test, so a document refused in the wrong way does not pass as refused.
bool decodes(const Json& document)
{
    try {
        (void)decodeJson<PortableSettingsProfile>(document);
        return true;
    } catch (const DecodingError&) {
        return false;
    }
}

} // namespace

TEST(PortableSettingsProfile, JsonWritesTwelveKeysWithRawEnumValuesAndReadsBack)
{
    // The key list is compared in order as well as by name: encodeJson keeps the order of
    // declaration, whereas encoded() sorts the keys.
    const Json json = sampleJson();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "updatedAt", "revision", "deviceID", "fieldRevisions", "itemRevisions",
                                              "preferences", "whitelist", "blacklist", "instantTaskApps", "appRules", "scenes"}));
    EXPECT_EQ(json["preferences"].size(), 15u);
    // The stored text differs from the constant's name: keepRunning is written as "Blacklist" and
    // german as "de". Changing these strings would make profiles already written unreadable or
    // give them another meaning.
    EXPECT_EQ(json["preferences"]["defaultAppPolicy"], "Blacklist");
    EXPECT_EQ(json["preferences"]["appLanguage"], "de");
    EXPECT_EQ(json["updatedAt"].get<double>(), 770000000.5);
    EXPECT_EQ(json["itemRevisions"]["whitelist:com.alpha"]["isDeleted"], true);
    EXPECT_EQ(json["scenes"][0]["id"], "11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(decodeJson<PortableSettingsProfile>(json), sampleProfile());
}

TEST(PortableSettingsProfile, BookkeepingKeysAreOptionalWhenReading)
{
    Json json = sampleJson();
    // These four are the bookkeeping keys that may be absent. With the eight required keys of the
    // next test they make up the twelve that are written.
    for (const char* key : {"revision", "deviceID", "fieldRevisions", "itemRevisions"})
        json.erase(key);
    json["unknownKey"] = "ignored";
    const auto p = decodeJson<PortableSettingsProfile>(json);
    EXPECT_EQ(p.revision, 0u);
    EXPECT_TRUE(p.deviceID.isEmpty());
    EXPECT_TRUE(p.fieldRevisions.empty());
    EXPECT_TRUE(p.itemRevisions.empty());
    // Content equality holds although the four fields now have their defaults, because bookkeeping
    // takes no part in it.
    EXPECT_TRUE(p.isContentEqual(sampleProfile()));
}

TEST(PortableSettingsProfile, RequiredKeysAndWrongTypesFailToRead)
{
    for (const char* key : {"schemaVersion", "updatedAt", "preferences", "whitelist", "blacklist", "instantTaskApps", "appRules", "scenes"}) {
        Json json = sampleJson();
        json.erase(key);
        EXPECT_FALSE(decodes(json)) << key;
    }
    // The names come from forEach, so a preference added to that list is tested here as well: a
    // profile lacking even one preference is refused instead of being filled with a default.
    PortableSettingsProfile::Preferences::forEach([](const char* name, auto) {
        Json json = sampleJson();
        json["preferences"].erase(name);
        EXPECT_FALSE(decodes(json)) << name;
    });
    for (const char* key : {"counter", "deviceID", "isDeleted"}) {
        Json json = sampleJson();
        json["itemRevisions"]["whitelist:com.alpha"].erase(key);
        EXPECT_FALSE(decodes(json)) << key;
    }
    // No value is coerced: a negative revision does not wrap round to a large unsigned number, the
    // text "7" is not taken as 7, and 1.5 is not cut down to schema version 1.
    const std::vector<std::pair<const char*, Json>> wrongValues{
        {"revision", -1}, {"revision", "7"}, {"updatedAt", "yesterday"}, {"whitelist", Json::object()}, {"schemaVersion", 1.5}};
    for (const auto& [key, value] : wrongValues) {
        Json json = sampleJson();
        json[key] = value;
        EXPECT_FALSE(decodes(json)) << key;
    }
    // Both failures give an empty result instead of an exception: text that breaks off, and
    // well-formed JSON whose root is a list instead of an object.
    EXPECT_FALSE(PortableSettingsProfile::decoded("{\"schemaVersion\": 1,"));
    EXPECT_FALSE(PortableSettingsProfile::decoded("[]"));
}

// A synced profile with a lone surrogate (or a byte that is no UTF-8) in one id is read: that id
// alone is refused, with a log line.
TEST(PortableSettingsProfile, TextThatIsNoUtf8CostsOnlyTheIdHoldingIt)
{
    // A plain marker is encoded first and swapped in the bytes afterwards, because a QString holds
    // UTF-16 and cannot carry a raw 0xff byte. The first two replacements are JSON escapes for
    // half a surrogate pair, the third is a byte that never occurs in UTF-8.
    auto p = sampleProfile();
    p.whitelist = {QStringLiteral("com.beta"), QStringLiteral("com.PLANTED"), QStringLiteral("com.alpha")};
    const QByteArray encoded = p.encoded();
    for (const QByteArray& planted : {QByteArray("com.\\udc00"), QByteArray("com.\\ud800x"), QByteArray("com.\xff")}) {
        SCOPED_TRACE(planted.constData());
        test::LogCapture logs;
        // replace() changes the array it is called on, so each round works on a copy and the
        // marker is there again for the next one.
        const auto read = PortableSettingsProfile::decoded(QByteArray(encoded).replace("com.PLANTED", planted));
        ASSERT_TRUE(read) << "not ignored whole";
        EXPECT_EQ(read->whitelist, (std::vector<QString>{QStringLiteral("com.beta"), QStringLiteral("com.alpha")}));
        EXPECT_EQ(read->blacklist, p.blacklist);
        EXPECT_EQ(read->preferences, p.preferences);
        EXPECT_EQ(logs.messages().filter(QStringLiteral("refused the application id")).size(), 1);
    }
}

TEST(PortableSettingsProfile, OtherSchemaVersionReadsButIsNotSupported)
{
    Json json = sampleJson();
    json["schemaVersion"] = 2;
    // Decoding succeeds for version 2, so a caller has to ask isSupported() before it uses what
    // was read.
    const auto p = decodeJson<PortableSettingsProfile>(json);
    EXPECT_EQ(p.schemaVersion, 2);
    EXPECT_FALSE(p.isSupported());
    EXPECT_TRUE(sampleProfile().isSupported());
}

TEST(PortableSettingsProfile, EncodedFormIsSortedAndRoundTripsForGeneratedProfiles)
{
    ProfileGenerator generator(0x5eed01);
    for (int i = 0; i < 300; ++i) {
        const auto p = generator.profile();
        const QByteArray bytes = p.encoded();
        // Parsing the bytes and dumping them with sorted keys must give the same bytes again,
        // which shows that encoded() already has its keys in order at all depths.
        EXPECT_EQ(bytes, dumpJsonSortedKeys(parseJson(bytes)));
        const auto back = PortableSettingsProfile::decoded(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, p);
        // Equal profiles must also give equal bytes, so a profile that was read and written again
        // does not look changed.
        EXPECT_EQ(back->encoded(), bytes);
    }
}

TEST(PortableSettingsProfile, ContentSnapshotNeutralisesBookkeepingAndSortsKeys)
{
    // The neutral values replace the bookkeeping but the keys stay: revision becomes 0, deviceID
    // an empty text, both revision maps empty objects, and updatedAt the distant past.
    const auto snapshot = sampleProfile().contentSnapshotData();
    ASSERT_TRUE(snapshot);
    const Json json = parseJson(*snapshot);
    EXPECT_EQ(json["revision"], 0);
    EXPECT_EQ(json["deviceID"], "");
    EXPECT_EQ(json["fieldRevisions"], Json::object());
    EXPECT_EQ(json["itemRevisions"], Json::object());
    EXPECT_EQ(json["updatedAt"].get<double>(), Date::distantPast().secondsSinceReferenceDate());
    EXPECT_EQ(*snapshot, dumpJsonSortedKeys(json));
    EXPECT_TRUE(snapshot->startsWith("{\"appRules\":"));
    EXPECT_EQ(sampleProfile().contentSnapshotString(), QString::fromUtf8(*snapshot));
}

TEST(PortableSettingsProfile, BookkeepingDifferencesKeepContentAndSnapshotButNotEquality)
{
    const auto base = sampleProfile();
    // Each of the five copies differs from the base in a single bookkeeping field, so a failure
    // points to the one field that leaked into content or snapshot.
    std::vector<PortableSettingsProfile> others(5, base);
    others[0].updatedAt = Date::fromSecondsSinceReferenceDate(1.0);
    others[1].revision = 99;
    others[2].deviceID = QStringLiteral("OTHER");
    others[3].fieldRevisions.clear();
    others[4].itemRevisions[QStringLiteral("appRules:x")] = {1, QStringLiteral("D"), false};
    for (const auto& other : others) {
        EXPECT_TRUE(other.isContentEqual(base));
        EXPECT_EQ(other.contentSnapshotData(), base.contentSnapshotData());
        EXPECT_FALSE(other == base);
    }
}

TEST(PortableSettingsProfile, ContentComparisonIsOrderSensitive)
{
    // Content covers more than the set of ids: swapping the two whitelist entries, flipping a flag
    // inside one rule, or changing the schema version each makes the profiles differ.
    auto a = sampleProfile();
    auto b = a;
    std::reverse(b.whitelist.begin(), b.whitelist.end());
    EXPECT_FALSE(a.isContentEqual(b));
    EXPECT_NE(a.contentSnapshotData(), b.contentSnapshotData());
    b = a;
    b.appRules.begin()->second.isHidden = true;
    EXPECT_FALSE(a.isContentEqual(b));
    b = a;
    b.schemaVersion = 2;
    EXPECT_FALSE(a.isContentEqual(b));
}

TEST(PortableSettingsProfile, CaptureCopiesPortableContentAndBookkeepingUnchanged)
{
    // The scheduler is passed to nobody; being constructed is enough. It is declared before the
    // settings, so it is destroyed after them.
    test::ManualScheduler scheduler;
    UserSettings settings;
    // Out of order and with a duplicate, so the comparison below would catch a capture that sorts
    // or removes repeats.
    settings.whitelist = {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("a")};
    settings.quitTimeout = 321.0;
    settings.appLanguage = AppLanguage::japanese;
    settings.enableAdvancedProcessDetection = true;
    settings.appConfigs = std::map<QString, AppConfig>{{QStringLiteral("x"), AppConfig(QStringLiteral("x"), QStringLiteral("X"))}};
    settings.portableProfileRevision = 12;
    settings.portableProfileFieldRevisions[QStringLiteral("whitelist")] = {12, QStringLiteral("ME")};
    settings.portableProfileItemRevisions[QStringLiteral("whitelist:b")] = {11, QStringLiteral("ME"), false};

    const Date when = Date::fromSecondsSinceReferenceDate(1000.0);
    const auto scenes = SceneConfig::defaultScenes();
    const auto p = PortableSettingsProfile::capture(settings, scenes, when);
    EXPECT_EQ(p.whitelist, (std::vector<QString>{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("a")}));
    EXPECT_EQ(p.preferences.quitTimeout, 321.0);
    EXPECT_EQ(p.preferences.appLanguage, AppLanguage::japanese);
    EXPECT_TRUE(p.preferences.enableAdvancedProcessDetection);
    EXPECT_EQ(p.appRules, settings.appConfigs.get());
    EXPECT_EQ(p.scenes, scenes);
    EXPECT_EQ(p.updatedAt, when);
    EXPECT_EQ(p.revision, 12u);
    EXPECT_EQ(p.deviceID, settings.portableProfileDeviceID);
    EXPECT_EQ(p.fieldRevisions, settings.portableProfileFieldRevisions);
    EXPECT_EQ(p.itemRevisions, settings.portableProfileItemRevisions);

    SceneConfigManager sceneManager;
    sceneManager.scenes.setQuietly(scenes);
    // The overload that takes a manager must read its scene list and give the very profile that
    // passing the list gives.
    EXPECT_EQ(PortableSettingsProfile::capture(settings, sceneManager, when), p);

    // Device-local settings are never part of the profile.
    settings.hideDockIcon = !settings.hideDockIcon.get();
    settings.resourceDisplayType = ResourceDisplayType::cpu;
    settings.dockAutoQuitExclusions = {};
    // Compared with the profile captured before the three changes, so any of them reaching the
    // profile would show up here.
    EXPECT_EQ(PortableSettingsProfile::capture(settings, scenes, when), p);
}

// A rule or list entry under the identifier of an application no desktop entry names names a
// process of this device: it never travels, nor its revisions, and what arrives from another device
// neither brings one nor takes this device's away.
TEST(PortableSettingsProfile, EntriesThatNameAProcessNeverTravel)
{
    test::ManualScheduler scheduler;
    // Two different process numbers, 4242 and 777, give two keys, so entries of this device can be
    // told from those that arrive.
    const QString script = AppInfo::unknownApplicationKey(4242);
    const QString theirs = AppInfo::unknownApplicationKey(777);
    UserSettings settings;
    settings.whitelist = {QStringLiteral("org.example.Kept"), script};
    settings.blacklist = {script};
    settings.instantTaskApps = {script};
    settings.appConfigs = std::map<QString, AppConfig>{{script, AppConfig(script, QStringLiteral("script"))},
                                                       {QStringLiteral("x"), AppConfig(QStringLiteral("x"), QStringLiteral("X"))}};
    // The two revision maps build their keys differently: a field revision joins with a dot, an
    // item revision with a colon. The filter has to recognise the process key behind both.
    settings.portableProfileFieldRevisions[QStringLiteral("appRules.") + script] = {3, QStringLiteral("ME")};
    settings.portableProfileItemRevisions[QStringLiteral("whitelist:") + script] = {3, QStringLiteral("ME"), false};
    settings.portableProfileItemRevisions[QStringLiteral("appRules:") + script] = {3, QStringLiteral("ME"), false};
    settings.portableProfileItemRevisions[QStringLiteral("whitelist:org.example.Kept")] = {2, QStringLiteral("ME"), false};

    const auto p = PortableSettingsProfile::capture(settings, {}, Date::fromSecondsSinceReferenceDate(1000.0));
    EXPECT_EQ(p.whitelist, std::vector<QString>{QStringLiteral("org.example.Kept")});
    EXPECT_TRUE(p.blacklist.empty());
    EXPECT_TRUE(p.instantTaskApps.empty());
    EXPECT_EQ(p.appRules.size(), 1u);
    EXPECT_EQ(p.appRules.count(QStringLiteral("x")), 1u);
    EXPECT_TRUE(p.fieldRevisions.empty());
    // Of three item revisions two name the process, so the one for org.example.Kept is left.
    EXPECT_EQ(p.itemRevisions.size(), 1u);
    // Searching the whole encoded text also catches a key left in a field not checked one by one
    // above.
    EXPECT_FALSE(p.encoded().contains(script.toUtf8()));

    // From another device (or an older version that let them travel): theirs stays out, ours stays.
    PortableSettingsProfile arriving = p;
    arriving.whitelist = {QStringLiteral("org.example.New"), theirs};
    arriving.blacklist = {theirs};
    arriving.appRules.emplace(theirs, AppConfig(theirs, QStringLiteral("theirs")));
    settings.applyPortableProfile(arriving);
    // Kept gives way to New because the arriving list replaces the portable entries; the device's
    // own process entry is then put back behind them.
    EXPECT_EQ(settings.whitelist.get(), (std::vector<QString>{QStringLiteral("org.example.New"), script}));
    EXPECT_EQ(settings.blacklist.get(), std::vector<QString>{script});
    // The arriving profile has no instant task apps at all, and even an empty list does not remove
    // the local process entry.
    EXPECT_EQ(settings.instantTaskApps.get(), std::vector<QString>{script});
    EXPECT_TRUE(settings.appConfigs->count(script));
    EXPECT_FALSE(settings.appConfigs->count(theirs));
}
