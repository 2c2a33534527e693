/*
 * Checks how user settings are written to JSON and read back, through defaults, fallbacks for
 * absent or null keys, older keys and values of the wrong type. The settings table macro is
 * expanded several times here, so field comparison, the expected key order and the check on the
 * sample object all follow the same list. One sample object with no field at its default feeds the
 * round trip, stored file, prefix and wrong type tests. Those tests go either through fromJson,
 * which reports bad values by throwing DecodingError, or through encoded and decoded, which work
 * on bytes.
 */
#include "settings/PortableProfileRevisions.h"
#include "settings/UserSettings.h"
#include "support/JsonKeys.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <random>
#include <string_view>

using namespace orvo;
using orvo::test::keysOf;

namespace {

// The desktop ids of this platform's file managers, as the default lists name them.
#define FILE_MANAGERS "org.gnome.Nautilus", "nemo", "caja", "thunar", "org.kde.dolphin", "pcmanfm"

// Parsing happens before the settings decoder sees anything, so the texts passed here are
// well-formed JSON and a DecodingError comes from the decoder. Broken bytes are tested through
// UserSettings::decoded instead, whose result is checked for null.
std::unique_ptr<UserSettings> decodeText(const char* text) { return UserSettings::fromJson(Json::parse(text)); }

// Every persisted field, one by one, so a failure names the field; driven by the settings table, so a
// setting added there is compared here too.
void expectSameFields(const UserSettings& a, const UserSettings& b, bool compareDeviceID = true)
{
// Settings are wrapped values read with get(), while records are plain members, so the table needs
// a separate macro for each kind.
#define SAME_SETTING(type, member, key, ...) EXPECT_EQ(a.member.get(), b.member.get()) << key;
// The key is a string literal, so it goes through string_view to compare characters; a bare !=
// between two literals would compare addresses. The device ID can be left out because two
// separately built objects get different ones.
#define SAME_RECORD(type, member, key, ...)                                                                                                 \
    if (compareDeviceID || std::string_view(key) != "portableProfileDeviceID") {                                                             \
        EXPECT_EQ(a.member, b.member) << key;                                                                                                \
    }
// Retired keys have no member to compare, so their entries expand to nothing.
#define NO_RETIRED(...)
    ORVO_USER_SETTINGS(SAME_SETTING, SAME_RECORD, NO_RETIRED)
#undef SAME_SETTING
#undef SAME_RECORD
#undef NO_RETIRED
}

// Every key a settings file can hold, in the order it is written: the table's settings and records.
// The retired keys are read only, never written.
const std::vector<std::string> kAllKeys{
#define KEY_OF_SETTING(type, member, key, ...) key,
#define KEY_OF_RECORD(type, member, key, ...) key,
#define NO_RETIRED_KEY(...)
    ORVO_USER_SETTINGS(KEY_OF_SETTING, KEY_OF_RECORD, NO_RETIRED_KEY)
#undef KEY_OF_SETTING
#undef KEY_OF_RECORD
#undef NO_RETIRED_KEY
};

// A settings object with every field away from its default, optionals present, and texts that
// need escaping.
std::unique_ptr<UserSettings> richSettings()
{
    auto s = std::make_unique<UserSettings>();
    // Values from here on must differ from the defaults, which
    // TheRichObjectMovesEverySettingFromItsDefault checks. They also decide the bytes of
    // user-settings-rich.json and portable-profile-rich.json, so changing one here means the
    // stored files no longer match.
    s->resourceDisplayType = ResourceDisplayType::cpu;
    s->enableAutoQuit = false;
    s->enableDockWindowlessAutoQuit = true;
    s->quitTimeout = 1234.5;
    s->enableMemoryPressureBoost = true;
    s->ramPressurePercent = 70.25;
    // The largest 64-bit unsigned value. A detour through double would round it to
    // 18446744073709551616, which no longer fits the field.
    s->swapPressureBytes = 18446744073709551615ULL;
    // 0.1 has no exact binary form, so it shows whether the written text is precise enough to read
    // back as the same double.
    s->pressureIdleMultiplier = 0.1;
    s->enableInstantTask = false;
    s->instantTaskThreshold = 12;
    s->enableSmartGuards = false;
    s->enablePerformanceDiagnostics = true;
    s->enableFullScreenVideoLock = false;
    s->whitelist = {QStringLiteral("org.mozilla.firefox"), QStringLiteral("quote\"back\\slash"), QStringLiteral("名前")};
    s->blacklist = {QStringLiteral("code"), QStringLiteral("code#automation")};
    // An empty list must be written as an empty list. If the key were left out, reading would fill
    // in the file managers again.
    s->dockAutoQuitExclusions = {};
    s->instantTaskApps = {QStringLiteral("org.gnome.Calculator")};
    s->advancedMode = true;
    s->hideDockIcon = false;
    s->launchAtLogin = false;
    s->appLanguage = AppLanguage::chineseTraditional;
    s->enableFocusIntegration = false;
    s->enableCloudSync = true;
    s->showBackgroundApps = true;
    s->showHiddenApps = true;
    s->showSystemApps = true;
    s->hasCompletedOnboarding = true;
    s->showUsageTips = false;
    s->enableAdvancedProcessDetection = true;
    AppConfig editor(QStringLiteral("org.example.editor"), QStringLiteral("Editor"));
    editor.customTimeout = 60;
    editor.enableDownloadGuard = true;
    editor.downloadThreshold = 4096;
    // Zero is a real key code here and must stay distinct from an absent one.
    editor.proxyKeyCode = 0;
    editor.proxyModifiers = 0x100000;
    editor.enableWindowRules = true;
    editor.windowRuleStrategy = AppConfig::WindowRuleStrategy::closeIdle;
    editor.windowRuleTargets = {QStringLiteral("/home/user")};
    AppConfig chromium(QStringLiteral("org.chromium#profile:Work"), QStringLiteral("Chromium"));
    chromium.enableWindowRules = true;
    chromium.windowRuleStrategy = AppConfig::WindowRuleStrategy::closeIncognito;
    chromium.windowRuleTimeout = 30;
    // The map key is the rule's own identifier here, but the decoder doesn't require that;
    // RulesAreNormalisedUnderTheirStoredKeys uses a different key.
    s->appConfigs = {{editor.bundleIdentifier, editor}, {chromium.bundleIdentifier, chromium}};
    s->defaultAppPolicy = DefaultAppPolicy::keepRunning;
    s->notificationSettings = UserSettings::NotificationSettings{false, true, false, true};
    s->enableWindowManager = false;
    s->windowHUDIncludeOtherSpaces = true;
    s->windowHUDGroupSpacesByDisplay = false;
    // A present zero in an optional field. Code that tested the value and not its presence would
    // drop it, and 13 would come back.
    s->windowHUDKeyCode = std::uint16_t(0);
    s->windowHUDModifiers = std::uint64_t(0x120000);
    // 65535 is the top of the 16-bit range; 65536 is rejected in
    // ValuesThatDoNotFitTheirFieldFailTheDocument.
    s->menuBarPopoverKeyCode = std::uint16_t(65535);
    s->menuBarPopoverModifiers = std::uint64_t(0);
    s->windowHUDMouseButton = WindowHUDMouseButton::sideForward;
    s->windowHUDMouseTrigger = MouseTrigger{9, 0x80000};
    s->windowHUDFollowMouse = true;
    s->enableExternalControl = true;
    // The fraction .125 is an eighth, which a double holds exactly, so the date can be compared
    // with ==.
    s->portableProfileUpdatedAt = Date::fromSecondsSinceReferenceDate(765432.125);
    s->portableProfileRevision = 42;
    s->portableProfileDeviceID = QStringLiteral("0F0E0D0C-0B0A-0908-0706-050403020100");
    s->portableProfileFieldRevisions = {{QStringLiteral("preferences.quitTimeout"), {7, QStringLiteral("device-a")}}};
    s->portableProfileItemRevisions = {{QStringLiteral("whitelist:code"), {9, QStringLiteral("device-b"), true}}};
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end. It counts two leading bytes, eight letters and the final 0xff, 11 in all.
    s->portableProfileLocalSnapshotData = QByteArray("\x00\x01snapshot\xff", 11);
    return s;
}

} // namespace

TEST(UserSettingsJson, EmptyObjectDecodesToDefaultsExceptTheLegacyListFallbacks)
{
    const UserSettings defaults;
    const auto decoded = decodeText("{}");
    ASSERT_TRUE(decoded);
    // This fallback is one entry shorter than the list of a newly built object, as
    // DefaultsMatchTheRecord shows. The same holds for the dock exclusions below.
    EXPECT_EQ(decoded->whitelist.get(), (std::vector<QString>{"com.apple.finder", FILE_MANAGERS, "com.apple.dt.Xcode"}));
    EXPECT_EQ(decoded->dockAutoQuitExclusions.get(), (std::vector<QString>{"com.apple.finder", FILE_MANAGERS}));
    // A document without a device ID gets a newly made one, so only its form can be checked: upper
    // case hex digits in groups of 8, 4, 4, 4 and 12.
    EXPECT_NE(decoded->portableProfileDeviceID, defaults.portableProfileDeviceID);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(decoded->portableProfileDeviceID)
                    .hasMatch());

    // The two lists just checked are the known differences. Setting them to the defaults lets the
    // comparison below cover the other fields, apart from the device ID.
    decoded->whitelist.setQuietly(defaults.whitelist.get());
    decoded->dockAutoQuitExclusions.setQuietly(defaults.dockAutoQuitExclusions.get());
    expectSameFields(*decoded, defaults, /*compareDeviceID=*/false);
}

TEST(UserSettingsJson, DefaultsMatchTheRecord)
{
    const UserSettings s;
    // The file manager is protected for its role: this platform's file managers stand beside Finder.
    EXPECT_EQ(s.whitelist.get(),
              (std::vector<QString>{"com.apple.finder", FILE_MANAGERS, "com.apple.dt.Xcode", "com.zevare.DesktopClient"}));
    EXPECT_EQ(s.dockAutoQuitExclusions.get(), (std::vector<QString>{"com.apple.finder", FILE_MANAGERS, "com.zevare.DesktopClient"}));
    EXPECT_EQ(s.instantTaskApps.get(), (std::vector<QString>{"org.flameshot.Flameshot", "com.getcleanshot.app", "com.if.Colorpicker"}));
    EXPECT_EQ(s.quitTimeout.get(), 900.0);
    EXPECT_EQ(s.swapPressureBytes.get(), 8589934592ULL);
    EXPECT_EQ(s.windowHUDKeyCode.get(), std::optional<std::uint16_t>(13));
    EXPECT_EQ(s.menuBarPopoverKeyCode.get(), std::optional<std::uint16_t>(46));
    EXPECT_EQ(s.windowHUDModifiers.get(), std::optional<std::uint64_t>(0x80000));
    // Two objects built in the same process must still get different device IDs.
    EXPECT_NE(UserSettings().portableProfileDeviceID, s.portableProfileDeviceID);
    EXPECT_FALSE(s.isLive());
}

TEST(UserSettingsJson, DefaultObjectWritesEveryKeyButTheThreeAbsentOnesInOrder)
{
    // These three fields hold no value in a new object, and an absent value is left out of the
    // output, not written as null. The comparison is between ordered lists, so moving an entry in
    // the settings table breaks it.
    std::vector<std::string> expected;
    for (const auto& key : kAllKeys)
        if (key != "windowHUDMouseTrigger" && key != "portableProfileUpdatedAt" && key != "portableProfileLocalSnapshotData")
            expected.push_back(key);
    EXPECT_EQ(keysOf(UserSettings().toJson()), expected);
    // The rich object fills the three optional fields too, so the whole table appears.
    EXPECT_EQ(keysOf(richSettings()->toJson()), kAllKeys);
}

// A setting the rich object left at its default would pass every round trip below unread.
TEST(UserSettingsJson, TheRichObjectMovesEverySettingFromItsDefault)
{
    const UserSettings defaults;
    const auto rich = richSettings();
// This expands to one check for each table entry. A setting newly added to the table fails here
// until richSettings gives it a value other than its default.
#define AWAY_SETTING(type, member, key, ...) EXPECT_NE(rich->member.get(), defaults.member.get()) << key;
#define AWAY_RECORD(type, member, key, ...) EXPECT_NE(rich->member, defaults.member) << key;
#define NO_RETIRED(...)
    ORVO_USER_SETTINGS(AWAY_SETTING, AWAY_RECORD, NO_RETIRED)
#undef AWAY_SETTING
#undef AWAY_RECORD
#undef NO_RETIRED
}

TEST(UserSettingsJson, EncodedFormIsCompactAndUsesStoredValueForms)
{
    const auto s = richSettings();
    const QByteArray bytes = s->encoded();
    EXPECT_FALSE(bytes.contains('\n'));
    // Checking the start of the text pins both the key order and the lack of spaces after colons
    // and commas.
    EXPECT_TRUE(bytes.startsWith(R"({"resourceDisplayType":"cpu","enableAutoQuit":false,)")) << bytes.constData();
    const Json d = parseJson(bytes);
    // The key and its text differ from the names in code: defaultAppPolicy is stored as
    // autoQuitStrategy, and keepRunning as "Blacklist". Renaming either in the file would lose
    // what users have saved.
    EXPECT_EQ(d["autoQuitStrategy"], "Blacklist");
    EXPECT_EQ(d["appLanguage"], "zh-Hant");
    EXPECT_EQ(d["swapPressureBytes"], 18446744073709551615ULL);
    EXPECT_EQ(d["portableProfileUpdatedAt"], 765432.125);
    // Base64 of the 11 snapshot bytes. The first three, 00 01 73, give "AAFz", and the last two,
    // 74 ff, give "dP8" with one padding sign.
    EXPECT_EQ(d["portableProfileLocalSnapshotData"], "AAFzbmFwc2hvdP8=");
    // Modifiers are stored as a decimal number: 0x80000 is 524288.
    EXPECT_EQ(d["windowHUDMouseTrigger"], Json::parse(R"({"buttonNumber":9,"modifiers":524288})"));
    EXPECT_EQ(d["notificationSettings"],
              Json::parse(R"({"notifyInstallerEjected":false,"notifyQuitFailed":true,"notifySystemEvents":false,"notifySmartSuggestions":true})"));
    EXPECT_EQ(d["portableProfileItemRevisions"], Json::parse(R"({"whitelist:code":{"counter":9,"deviceID":"device-b","isDeleted":true}})"));
    EXPECT_EQ(d["appConfigs"]["org.chromium#profile:Work"]["windowRuleStrategy"], "closeIncognito");
}

TEST(UserSettingsJson, RichDocumentRoundTrips)
{
    const auto s = richSettings();
    const auto back = UserSettings::decoded(s->encoded());
    ASSERT_TRUE(back);
    // Fields are compared first so that a failure names the key; the byte comparison after it also
    // covers order and number format.
    expectSameFields(*back, *s);
    EXPECT_EQ(back->encoded(), s->encoded());
}

TEST(UserSettingsJson, GeneratedSettingsRoundTrip)
{
    // The fixed seed repeats the same random sequence, but a run is not fully fixed: the revision
    // counters also depend on the clock, and the order in which constructor arguments draw numbers
    // is up to the compiler.
    std::mt19937_64 rng(20240611);
    auto coin = [&] { return bool(rng() & 1); };
    auto text = [&] {
        static const QStringList pieces{"a", "b.c", "#", "profile:", "\"", "\\", "é", "名", "\t", " ", "😀", "0"};
        QString out;
        // The count runs from 0 to 5 down to 0 inclusive, so a text has one to six pieces and is
        // never empty.
        for (int i = int(rng() % 6); i >= 0; --i)
            out += pieces[int(rng() % pieces.size())];
        return out;
    };
    auto list = [&] {
        std::vector<QString> out;
        // Unlike text(), this stops above zero, so a list has none to four entries and empty lists
        // are covered.
        for (int i = int(rng() % 5); i > 0; --i)
            out.push_back(text());
        return out;
    };
    // A whole number from -500000 to 499999 is scaled by a power of two between 2^-20 and 2^19.
    // The result is exact and finite, as it must be, since NaN can't be encoded.
    auto real = [&] { return std::ldexp(double(rng() % 1000000) - 500000.0, int(rng() % 40) - 20); };
    auto pick = [&](auto cases) { return cases[rng() % cases.size()]; };

    for (int round = 0; round < 25; ++round) {
        UserSettings s;
        s.resourceDisplayType = pick(allCases<ResourceDisplayType>());
        s.enableAutoQuit = coin();
        s.enableDockWindowlessAutoQuit = coin();
        s.quitTimeout = real();
        s.ramPressurePercent = real();
        s.swapPressureBytes = rng();
        s.pressureIdleMultiplier = real();
        s.instantTaskThreshold = real();
        s.enablePerformanceDiagnostics = coin();
        s.whitelist = list();
        s.blacklist = list();
        s.dockAutoQuitExclusions = list();
        s.instantTaskApps = list();
        s.appLanguage = pick(allCases<AppLanguage>());
        s.enableCloudSync = coin();
        s.defaultAppPolicy = pick(allCases<DefaultAppPolicy>());
        s.notificationSettings = UserSettings::NotificationSettings{coin(), coin(), coin(), coin()};
        // (An absent hot key reads back as its default; that case has its own test.)
        s.windowHUDKeyCode = std::uint16_t(rng());
        s.windowHUDModifiers = std::uint64_t(rng());
        // A button stored without a trigger gains one when read: "middle" alone would come back
        // with MouseTrigger{2, 0} and no longer equal the original. So the trigger may stay absent
        // only when the button is none.
        s.windowHUDMouseButton = pick(allCases<WindowHUDMouseButton>());
        // An absent trigger next to a button would be migrated; keep those together.
        if (coin() || s.windowHUDMouseButton.get() != WindowHUDMouseButton::none)
            s.windowHUDMouseTrigger = MouseTrigger{std::int64_t(rng()), rng()};
        s.windowHUDFollowMouse = coin();
        if (coin())
            s.portableProfileUpdatedAt = Date::fromSecondsSinceReferenceDate(real());
        // Counters a device can reach: ones past 2^53 are dropped when read (a planted file's).
        // Stamps up to now: one from the future is brought back to the clock when it is read.
        const auto counter = [&] { return rng() % (portableRevisions::wallStamp() + 1); };
        // Adding one before the remainder makes the current stamp itself a possible value. The
        // clock is read before encoding, so by the time of decoding the counter is not ahead of it
        // unless the clock was set back.
        s.portableProfileRevision = counter();
        s.portableProfileDeviceID = text();
        s.portableProfileFieldRevisions = {{text(), {counter(), text()}}};
        // No piece in text() contains "!", so the second key can't equal the first and the map
        // gets two entries.
        s.portableProfileItemRevisions = {{text(), {counter(), text(), coin()}}, {text() + "!", {counter(), text(), coin()}}};
        if (coin())
            s.portableProfileLocalSnapshotData = text().toUtf8();
        // Keys are random texts and may repeat. A later rule then replaces the earlier one, so the
        // map can hold fewer rules than the loop makes.
        std::map<QString, AppConfig> configs;
        for (int i = int(rng() % 4); i > 0; --i) {
            AppConfig c(pick(std::vector<QString>{"com.apple.finder", "com.apple.Safari#2", "org.x", text()}), text());
            if (coin())
                c.customTimeout = real();
            if (coin())
                c.uploadThreshold = rng();
            c.enableVideoGuard = coin();
            c.isInstant = coin();
            if (coin())
                c.proxyKeyCode = std::uint16_t(rng());
            c.enableWindowRules = coin();
            c.windowRuleStrategy = pick(allCases<AppConfig::WindowRuleStrategy>());
            c.windowRuleTargets = list();
            // Decoding normalises; compare against what a stored rule looks like.
            configs[text()] = c.normalizedWindowRuleConfig();
        }
        // Assigned as a whole once the rules are in normalised form. A raw rule could differ from
        // what decoding returns and fail the comparison without any loss of data.
        s.appConfigs = configs;

        const auto back = UserSettings::decoded(s.encoded());
        // A null result ends the test here, since the comparison needs the object. The trace set
        // next adds the round number to field failures.
        ASSERT_TRUE(back) << "round " << round;
        SCOPED_TRACE(round);
        expectSameFields(*back, s);
    }
}

namespace {

// Files written by an earlier build: what is on users' disks must read and write back the same.
QByteArray storedFixture(const char* name)
{
    // The fixtures are found next to this source file by its compile-time path, so the source tree
    // must still be there when the test runs.
    QFile file(QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/fixtures/") + QLatin1String(name));
    // ASSERT macros need a function returning void, so this only records the failure. The function
    // then returns an empty array, and the caller's comparison fails as well.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    // The encoded form has no line break at its end, while a stored file may have one.
    return file.readAll().trimmed();
}

} // namespace

TEST(UserSettingsJson, WrittenFilesAreByteIdenticalToThoseOfEarlierBuilds)
{
    const auto rich = richSettings();
    const QByteArray richFile = storedFixture("user-settings-rich.json");
    // Equal bytes pin what a field comparison can't see: key order, number format and text
    // escaping. The second half, decoding the stored file, shows that reading still agrees too.
    EXPECT_EQ(rich->encoded(), richFile);
    const auto richBack = UserSettings::decoded(richFile);
    ASSERT_TRUE(richBack);
    expectSameFields(*richBack, *rich);

    UserSettings defaults;
    // A new object has a random device ID, so it is replaced by the one in the stored file before
    // the bytes are compared.
    defaults.portableProfileDeviceID = QStringLiteral("00000000-0000-4000-8000-000000000000");
    const QByteArray defaultsFile = storedFixture("user-settings-defaults.json");
    EXPECT_EQ(defaults.encoded(), defaultsFile);
    const auto defaultsBack = UserSettings::decoded(defaultsFile);
    ASSERT_TRUE(defaultsBack);
    expectSameFields(*defaultsBack, defaults);

    // The portable profile (sync, migration) carries the portable part of the same settings.
    const auto profile = PortableSettingsProfile::capture(*rich, {}, Date::fromSecondsSinceReferenceDate(776543210.5));
    // The capture above is given a fixed date, since the current time would change the bytes on
    // every run.
    const QByteArray profileFile = storedFixture("portable-profile-rich.json");
    EXPECT_EQ(profile.encoded(), profileFile);
    EXPECT_EQ(PortableSettingsProfile::decoded(profileFile), profile);
}

TEST(UserSettingsJson, QuitTimeoutFallsBackAndNeverFails)
{
    // The order is quitTimeout, then autoQuitIdleThreshold, then 900. Only a JSON number counts:
    // with "x" and 300 the result is 300, while true and "600" are both passed over and give 900.
    const std::vector<std::pair<const char*, double>> cases{
        {R"({"autoQuitIdleThreshold":600})", 600.0},
        {R"({"quitTimeout":"x","autoQuitIdleThreshold":300})", 300.0},
        {R"({"quitTimeout":null})", 900.0},
        {R"({"quitTimeout":120,"autoQuitIdleThreshold":600})", 120.0},
        {R"({"quitTimeout":[],"autoQuitIdleThreshold":{}})", 900.0},
        {R"({"quitTimeout":true,"autoQuitIdleThreshold":"600"})", 900.0},
    };
    for (const auto& [text, expected] : cases) {
        const auto s = decodeText(text);
        EXPECT_EQ(s->quitTimeout.get(), expected) << text;
    }
    // The older key is read but not written, so saving moves a file to the new key.
    EXPECT_FALSE(UserSettings::fromJson(Json::parse(R"({"quitTimeout":5})"))->toJson().contains("autoQuitIdleThreshold"));
}

TEST(UserSettingsJson, EnumerationsReadOnlyTheirExactRawValues)
{
    EXPECT_EQ(decodeText(R"({"autoQuitStrategy":"Blacklist"})")->defaultAppPolicy.get(), DefaultAppPolicy::keepRunning);
    EXPECT_EQ(decodeText(R"({"autoQuitStrategy":"Whitelist"})")->defaultAppPolicy.get(), DefaultAppPolicy::checkAndQuit);
    // Matching is case sensitive, and an unknown text rejects the whole document where a fallback
    // to the default might be expected.
    for (const char* text : {R"({"autoQuitStrategy":"blacklist"})", R"({"resourceDisplayType":"CPU"})",
                             R"({"windowHUDMouseButton":"left"})", R"({"appLanguage":"xx"})"})
        EXPECT_THROW(decodeText(text), DecodingError) << text;
}

TEST(UserSettingsJson, ListFallbacks)
{
    EXPECT_EQ(decodeText(R"({"whitelist":null})")->whitelist.get(),
              (std::vector<QString>{"com.apple.finder", FILE_MANAGERS, "com.apple.dt.Xcode"}));
    // An empty list is a user's choice and stays empty; only an absent or null list gets the
    // fallback.
    EXPECT_TRUE(decodeText(R"({"whitelist":[]})")->whitelist->empty());
    // Stored lists keep their values: nothing is added to what a user saved.
    EXPECT_EQ(decodeText(R"({"whitelist":["com.apple.finder"],"dockAutoQuitExclusions":["com.apple.finder"]})")->whitelist.get(),
              (std::vector<QString>{"com.apple.finder"}));
    EXPECT_EQ(decodeText(R"({"dockAutoQuitExclusions":["com.apple.finder"]})")->dockAutoQuitExclusions.get(),
              (std::vector<QString>{"com.apple.finder"}));
    // A null blacklist becomes empty, because this list has no built-in entries to fall back to.
    EXPECT_EQ(decodeText(R"({"blacklist":null})")->blacklist.get(), std::vector<QString>{});
    EXPECT_EQ(decodeText("{}")->instantTaskApps.get(), UserSettings::defaultInstantTaskApps());
}

TEST(UserSettingsJson, LegacyFinderKeysAreCheckedThenDropped)
{
    // The values have the right types, so they are accepted, but they have no place in the output.
    const auto s = decodeText(R"({"enableFinderWindowRules":true,"finderWindowTimeout":5,"finderWhitelist":["a"]})");
    const Json out = s->toJson();
    for (const char* key : {"enableFinderWindowRules", "finderWindowTimeout", "finderWhitelist"})
        EXPECT_FALSE(out.contains(key)) << key;

    // A retired key still has to hold its old type, down to the list elements. [1] fails because
    // the element is a number, although the value would be dropped anyway.
    for (const char* text : {R"({"finderWhitelist":"x"})", R"({"finderWhitelist":[1]})", R"({"enableFinderWindowRules":"yes"})",
                             R"({"finderWindowTimeout":true})"})
        EXPECT_THROW(decodeText(text), DecodingError) << text;
}

TEST(UserSettingsJson, MouseButtonMigratesToATriggerOnlyWhenNoneIsStored)
{
    const std::vector<std::pair<const char*, std::int64_t>> migrations{{"middle", 2}, {"sideBack", 3}, {"sideForward", 4}};
    for (const auto& [button, number] : migrations) {
        // The joined string is a temporary that lives until the end of this statement, long enough
        // for decodeText to parse it.
        const auto s = decodeText(("{\"windowHUDMouseButton\":\"" + std::string(button) + "\"}").c_str());
        EXPECT_EQ(s->windowHUDMouseTrigger.get(), (MouseTrigger{number, 0})) << button;
        EXPECT_EQ(rawValue(s->windowHUDMouseButton.get()), QString::fromUtf8(button)) << "the button keeps its value";
    }
    // "none" stands for no button, so no trigger is made from it.
    EXPECT_FALSE(decodeText(R"({"windowHUDMouseButton":"none"})")->windowHUDMouseTrigger.get());

    // The stored trigger wins: sideBack would give button 3, but 7 is kept, along with 131072,
    // which is 0x20000.
    const auto kept = decodeText(R"({"windowHUDMouseButton":"sideBack","windowHUDMouseTrigger":{"buttonNumber":7,"modifiers":131072}})");
    EXPECT_EQ(kept->windowHUDMouseTrigger.get(), (MouseTrigger{7, 0x20000}));

    // A trigger needs both its parts; missing modifiers are not taken as zero.
    EXPECT_THROW(decodeText(R"({"windowHUDMouseTrigger":{"buttonNumber":7}})"), DecodingError);
}

TEST(UserSettingsJson, AbsentHotKeysAreNotWrittenAndComeBackAsDefaults)
{
    // Clearing a hot key does not survive saving. Its key is left out, and on reading an absent
    // key means the default, here 13 and 0x80000.
    UserSettings s;
    s.windowHUDKeyCode = std::nullopt;
    s.menuBarPopoverModifiers = std::nullopt;
    const Json out = s.toJson();
    EXPECT_FALSE(out.contains("windowHUDKeyCode"));
    EXPECT_FALSE(out.contains("menuBarPopoverModifiers"));
    const auto back = UserSettings::fromJson(out);
    EXPECT_EQ(back->windowHUDKeyCode.get(), std::optional<std::uint16_t>(13));
    EXPECT_EQ(back->menuBarPopoverModifiers.get(), std::optional<std::uint64_t>(0x80000));

    // Zero is kept as a key code, while null counts as absent and gives 13.
    EXPECT_EQ(decodeText(R"({"windowHUDKeyCode":0})")->windowHUDKeyCode.get(), std::optional<std::uint16_t>(0));
    EXPECT_EQ(decodeText(R"({"windowHUDKeyCode":null})")->windowHUDKeyCode.get(), std::optional<std::uint16_t>(13));
}

TEST(UserSettingsJson, RulesAreNormalisedUnderTheirStoredKeys)
{
    // The rule is stored under "alias" but normalised by the identifier inside it, which turns
    // closeIdle into closeIncognito. The editor rule in richSettings keeps closeIdle through its
    // round trip.
    const auto s = decodeText(R"({"appConfigs":{"alias":{"bundleIdentifier":"com.apple.Safari","enableWindowRules":true,"windowRuleStrategy":"closeIdle"}}})");
    ASSERT_EQ(s->appConfigs->size(), 1u);
    const AppConfig& rule = s->appConfigs->at(QStringLiteral("alias"));
    EXPECT_EQ(rule.bundleIdentifier, QStringLiteral("com.apple.Safari"));
    EXPECT_EQ(rule.windowRuleStrategy, AppConfig::WindowRuleStrategy::closeIncognito);
}

TEST(UserSettingsJson, ValuesThatDoNotFitTheirFieldFailTheDocument)
{
    // One bad value rejects the whole document. The number cases sit at the edges:
    // 18446744073709551616 is one past the 64-bit maximum and 65536 one past the 16-bit one.
    // Others leave out a required part, such as the deviceID of a field revision or the isDeleted
    // of an item revision.
    const char* cases[] = {
        R"([])",
        R"("settings")",
        R"(null)",
        R"({"swapPressureBytes":-1})",
        R"({"swapPressureBytes":1.5})",
        R"({"swapPressureBytes":18446744073709551616})",
        R"({"windowHUDKeyCode":65536})",
        R"({"portableProfileRevision":-3})",
        R"({"enableAutoQuit":"true"})",
        R"({"whitelist":"org.app"})",
        R"({"whitelist":["a",null]})",
        R"({"notificationSettings":{"notifyQuitFailed":0}})",
        R"({"notificationSettings":[]})",
        R"({"appConfigs":{"a":{"name":"no identifier"}}})",
        R"({"appConfigs":[]})",
        R"({"portableProfileFieldRevisions":{"k":{"counter":1}}})",
        R"({"portableProfileItemRevisions":{"k":{"counter":1,"deviceID":"d"}}})",
        R"({"portableProfileLocalSnapshotData":"***"})",
        R"({"portableProfileUpdatedAt":"yesterday"})",
        R"({"portableProfileDeviceID":12})",
    };
    for (const char* text : cases)
        EXPECT_THROW(decodeText(text), DecodingError) << text;
    // Inside this group an absent or null flag becomes true and only the stored false is kept, so
    // a partial object is accepted.
    EXPECT_EQ(decodeText(R"({"notificationSettings":{"notifyQuitFailed":false,"notifySystemEvents":null}})")->notificationSettings.get(),
              (UserSettings::NotificationSettings{true, false, true, true}));
}

TEST(UserSettingsJson, EveryPrefixOfADocumentFailsCleanlyOrDecodes)
{
    const QByteArray full = richSettings()->encoded();
    int accepted = 0;
    // The loop stops one byte short of the full text, so each prefix lacks at least the closing
    // brace. Some cuts also fall inside an escape or a multi-byte character, and decoded must
    // return null there and not throw.
    for (qsizetype n = 0; n < full.size(); ++n) {
        const auto s = UserSettings::decoded(full.left(n));
        if (s)
            ++accepted;
    }
    EXPECT_EQ(accepted, 0) << "a cut document is never a whole JSON object";
    EXPECT_TRUE(UserSettings::decoded(full));
}

namespace {

std::vector<Json> otherJsonValues()
{
    // The lowest 64-bit value is written as a subtraction because 9223372036854775808 alone
    // doesn't fit a signed literal. The last object carries the required keys of rules, revisions
    // and triggers together, so it can be accepted where any of them belongs and reach the write
    // and read steps.
    return {nullptr, true, false, 0, -1, 1.5, 1e308, 18446744073709551615ULL, -9223372036854775807LL - 1,
            "", "text", "Blacklist", Json::array(), Json::array({1, "a"}), Json::array({"a"}), Json::object(),
            Json::parse(R"({"bundleIdentifier":"x","counter":1,"deviceID":"d","isDeleted":false,"buttonNumber":2,"modifiers":0})")};
}

// Decoding never throws anything but DecodingError, and whatever it accepts can be written again
// and reads back the same.
void expectCleanOutcome(const Json& document, const std::string& where)
{
    std::unique_ptr<UserSettings> s;
    try {
        s = UserSettings::fromJson(document);
    } catch (const DecodingError&) {
        // A rejected document is a good outcome, and there is nothing left to write.
        return;
    } catch (const std::exception& e) {
        ADD_FAILURE() << where << ": unexpected exception " << e.what();
        return;
    }
    QByteArray bytes;
    ASSERT_NO_THROW(bytes = s->encoded()) << where;
    const auto again = UserSettings::decoded(bytes);
    ASSERT_TRUE(again) << where;
    // The second output is compared with the first, not with the input, because decoding may
    // replace values. A null whitelist, for instance, is written as the fallback list and must
    // then stay as it is.
    EXPECT_EQ(again->encoded(), bytes) << where;
}

} // namespace

TEST(UserSettingsJson, WrongTypesInEveryFieldFailCleanly)
{
    const Json rich = richSettings()->toJson();
    const auto values = otherJsonValues();
    int checked = 0;
    // Each top-level value, and each value one and two levels further in (rules, revisions, trigger).
    for (auto it = rich.begin(); it != rich.end(); ++it) {
        for (const Json& value : values) {
            // A fresh copy for each value keeps one wrong field at a time, so a failure points to
            // the field and value in its message.
            Json mutated = rich;
            mutated[it.key()] = value;
            expectCleanOutcome(mutated, it.key() + " = " + value.dump());
            ++checked;
        }
        // Only objects are entered. Lists are replaced as a whole, and bad list elements come from
        // the array values.
        if (!it->is_object())
            continue;
        for (auto inner = it->begin(); inner != it->end(); ++inner) {
            for (const Json& value : values) {
                Json mutated = rich;
                mutated[it.key()][inner.key()] = value;
                expectCleanOutcome(mutated, it.key() + "." + inner.key() + " = " + value.dump());
                ++checked;
            }
            if (!inner->is_object())
                continue;
            // This level reaches the fields inside a single app rule or revision, which are keyed
            // by name under their parent.
            for (auto leaf = inner->begin(); leaf != inner->end(); ++leaf) {
                for (const Json& value : values) {
                    Json mutated = rich;
                    mutated[it.key()][inner.key()][leaf.key()] = value;
                    expectCleanOutcome(mutated, it.key() + "." + inner.key() + "." + leaf.key() + " = " + value.dump());
                    ++checked;
                }
            }
        }
    }
    // Guards against loops that quietly ran over little or nothing, for example if the rich object
    // lost its nested parts.
    EXPECT_GT(checked, 1000);

    // Top-level keys hold only one type each: null falls back, and only the timeout accepts junk.
    for (auto it = rich.begin(); it != rich.end(); ++it) {
        // A list holding an empty object fits no field: the list settings want texts, and the
        // others want no list at all.
        Json mutated = rich;
        mutated[it.key()] = Json::array({Json::object()});
        if (it.key() == "quitTimeout")
            EXPECT_NO_THROW(UserSettings::fromJson(mutated));
        else
            EXPECT_THROW(UserSettings::fromJson(mutated), DecodingError) << it.key();
        // The same copy is reused, as this overwrites the one field that was wrong.
        mutated[it.key()] = nullptr;
        EXPECT_NO_THROW(UserSettings::fromJson(mutated)) << it.key();
    }
}

TEST(UserSettingsJson, NonFiniteValuesCannotBeEncoded)
{
    UserSettings s;
    // JSON has no number for NaN. If it were written as null, the next read would quietly put the
    // default in its place, so encoding must throw.
    s.ramPressurePercent = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(s.encoded(), EncodingError);
}

TEST(UserSettingsJson, EnumerationTexts)
{
    // Labels are for display and differ from stored texts: memory is shown as "Memory" but stored
    // as "memory". Passing a display form such as "Middle" to fromRawValue gives no value.
    EXPECT_EQ(label(ResourceDisplayType::cpu), QStringLiteral("CPU"));
    EXPECT_EQ(label(ResourceDisplayType::memory), QStringLiteral("Memory"));
    EXPECT_EQ(displayName(WindowHUDMouseButton::none), QStringLiteral("Disabled"));
    EXPECT_EQ(displayName(WindowHUDMouseButton::sideForward), QStringLiteral("Side Forward Button"));
    EXPECT_EQ(fromRawValue<ResourceDisplayType>(QStringLiteral("memory")), ResourceDisplayType::memory);
    EXPECT_FALSE(fromRawValue<WindowHUDMouseButton>(QStringLiteral("Middle")));
}
