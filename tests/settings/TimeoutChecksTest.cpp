#include "platform/Json.h"
#include "settings/UserSettings.h"

#include "platform/UserDefaults.h"
#include "settings/PortableSettingsProfile.h"
#include "settings/SceneConfig.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "vocabulary/AppInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvo;

namespace {

// Every way a timeout reaches the settings the engine reads: the settings file (read at start),
// a backup (decoded detached), a write to the live settings (what URL and bus commands and the
// views do), a rule edit, and a synced profile applied.
enum class Entry { file, backup, liveWrite, ruleEdit, profile };

struct Field {
    const char* name;
    double fallback;      // what a bad value becomes; NaN: the value is dropped
    bool isMultiplier;
};

const Field kFields[] = {
    {"quitTimeout", 900.0, false},
    {"instantTaskThreshold", 30.0, false},
    {"pressureIdleMultiplier", 0.2, true},
    {"customTimeout", NAN, false},
    {"instantTimeout", NAN, false},
    {"windowRuleTimeout", NAN, false},
};

bool isRuleField(const Field& f) { return std::isnan(f.fallback); }

const QString kApp = QStringLiteral("org.example.Editor");
const QString kSettingsRecordKey = QStringLiteral("userSettings");

// The value the settings hold for the field after it entered; NaN when absent.
double held(const UserSettings& s, const Field& f)
{
    const std::string name = f.name;
    if (name == "quitTimeout")
        return s.quitTimeout.get();
    if (name == "instantTaskThreshold")
        return s.instantTaskThreshold.get();
    if (name == "pressureIdleMultiplier")
        return s.pressureIdleMultiplier.get();
    const auto rule = s.config(kApp);
    if (!rule)
        return NAN;
    const auto& value = name == "customTimeout" ? rule->customTimeout : name == "instantTimeout" ? rule->instantTimeout : rule->windowRuleTimeout;
    return value.value_or(NAN);
}

Json documentWith(const Field& f, double value)
{
    UserSettings base;
    Json d = base.toJson();
    if (isRuleField(f)) {
        Json rule = encodeJson(AppConfig(kApp, QStringLiteral("Editor")));
        rule[f.name] = value;
        d["appConfigs"] = Json::object({{kApp.toStdString(), rule}});
    } else {
        d[f.name] = value;
    }
    return d;
}

std::shared_ptr<UserSettings> enter(Entry entry, const Field& f, double value, const std::shared_ptr<UserDefaults>& store)
{
    switch (entry) {
    case Entry::file:
        store->setData(kSettingsRecordKey, dumpJson(documentWith(f, value)));
        return UserSettings::load(store, QString());
    case Entry::backup:
        return UserSettings::fromJson(documentWith(f, value));
    case Entry::liveWrite:
    case Entry::ruleEdit:
    case Entry::profile: {
        std::shared_ptr<UserSettings> s = UserSettings::load(store, QString());
        if (entry == Entry::profile) {
            auto profile = PortableSettingsProfile::capture(*s, std::vector<SceneConfig>{}, Date::fromSecondsSinceReferenceDate(1000));
            if (std::string(f.name) == "quitTimeout")
                profile.preferences.quitTimeout = value;
            else
                profile.preferences.instantTaskThreshold = value;
            s->applyPortableProfile(profile);
        } else if (isRuleField(f)) {
            AppConfig rule(kApp, QStringLiteral("Editor"));
            std::string name = f.name;
            (name == "customTimeout" ? rule.customTimeout : name == "instantTimeout" ? rule.instantTimeout : rule.windowRuleTimeout) = value;
            s->updateConfig(rule);
        } else if (std::string(f.name) == "quitTimeout") {
            s->quitTimeout = value;
        } else if (std::string(f.name) == "instantTaskThreshold") {
            s->instantTaskThreshold = value;
        } else {
            s->pressureIdleMultiplier = value;
        }
        return s;
    }
    }
    return nullptr;
}

} // namespace

TEST(TimeoutChecks, EveryEntryRepairsEveryUnusableTimeoutWithOneLogLine)
{
    test::ManualScheduler sched;
    const double inf = std::numeric_limits<double>::infinity();
    const double bad[] = {0.0, -100.0, 1e-9, NAN, inf, 0.5};
    for (const Entry entry : {Entry::file, Entry::backup, Entry::liveWrite, Entry::ruleEdit, Entry::profile}) {
        for (const Field& f : kFields) {
            if ((entry == Entry::ruleEdit) != isRuleField(f) && entry != Entry::file && entry != Entry::backup)
                continue;
            if (entry == Entry::profile && std::string(f.name) != "quitTimeout" && std::string(f.name) != "instantTaskThreshold")
                continue;
            for (const double value : bad) {
                // A document has no form for these (JSON has no NaN or infinity; the decoder refuses them).
                if ((entry == Entry::file || entry == Entry::backup) && !std::isfinite(value))
                    continue;
                SCOPED_TRACE(::testing::Message() << "entry " << int(entry) << ", " << f.name << " = " << value);
                // Very small and fractional factors shorten a timeout, they do not end it.
                const bool usable = f.isMultiplier && std::isfinite(value) && value > 0;
                auto store = std::make_shared<UserDefaults>();
                test::LogCapture logs;
                const auto s = enter(entry, f, value, store);
                ASSERT_TRUE(s);
                const double expected = usable ? value : f.fallback;
                if (std::isnan(expected))
                    EXPECT_TRUE(std::isnan(held(*s, f))) << held(*s, f);
                else
                    EXPECT_EQ(held(*s, f), expected);
                if (!usable) {
                    EXPECT_EQ(logs.messages(QStringLiteral("UserSettings")).filter(QString::fromLatin1(f.name)).size(), 1)
                        << logs.messages(QStringLiteral("UserSettings")).join(u'\n').toStdString();
                }

                // What the live settings write next is the repaired value.
                if (s->isLive()) {
                    s->save();
                    s->flush();
                    const auto stored = UserSettings::fromJson(parseJson(*store->data(kSettingsRecordKey)));
                    if (std::isnan(expected))
                        EXPECT_TRUE(std::isnan(held(*stored, f)));
                    else
                        EXPECT_EQ(held(*stored, f), expected);
                }
            }
        }
    }
}

TEST(TimeoutChecks, AStoredSceneTimeoutThatIsNoTimeoutIsDropped)
{
    for (const double value : {0.0, -100.0, 1e-9, 0.5}) {
        Json scene = encodeJson(SceneConfig::defaultScenes().front());
        scene["autoQuitThreshold"] = value;
        EXPECT_FALSE(decodeJson<SceneConfig>(scene).autoQuitThreshold) << value;
    }
    Json scene = encodeJson(SceneConfig::defaultScenes().front());
    scene["autoQuitThreshold"] = 600.0;
    EXPECT_EQ(decodeJson<SceneConfig>(scene).autoQuitThreshold, 600.0);
}

namespace {

// Ids a file, a backup or a synced profile may carry that must not be stored, shown or written back.
std::vector<QString> hostileIds()
{
    return {QStringLiteral("ctl\x01\x1b[31mred"), QStringLiteral("nul") + QChar(0) + QStringLiteral("byte"),
            QStringLiteral("line\nbreak"), QString(100 * 1024, QLatin1Char('x')), QStringLiteral("../../etc/passwd"),
            QStringLiteral("/abs/path"), QStringLiteral("evil\u202Etxt.exe"), QStringLiteral("zero\u200Bwidth")};
}

const std::vector<QString> kKeptIds = {QStringLiteral("org.gnome.Nautilus"), QStringLiteral("com.lumbra.unknown.4242"),
                                       QStringLiteral("firefox#profile:Work")};

std::vector<QString> mixed()
{
    std::vector<QString> ids = {kKeptIds[0]};
    for (const QString& id : hostileIds())
        ids.push_back(id);
    ids.push_back(kKeptIds[1]);
    ids.push_back(kKeptIds[2]);
    return ids;
}

Json documentWithHostileIds()
{
    Json d = UserSettings().toJson();
    for (const char* list : {"whitelist", "blacklist", "instantTaskApps", "dockAutoQuitExclusions"})
        d[list] = encodeJson(mixed());
    Json rules = Json::object();
    for (const QString& id : mixed())
        rules[id.toStdString()] = encodeJson(AppConfig(id, QStringLiteral("App")));
    d["appConfigs"] = rules;
    return d;
}

void expectOnlyKeptIds(const UserSettings& s)
{
    EXPECT_EQ(s.whitelist.get(), kKeptIds);
    EXPECT_EQ(s.blacklist.get(), kKeptIds);
    EXPECT_EQ(s.instantTaskApps.get(), kKeptIds);
    EXPECT_EQ(s.dockAutoQuitExclusions.get(), kKeptIds);
    std::vector<QString> ruleKeys;
    for (const auto& [key, rule] : s.appConfigs.get())
        ruleKeys.push_back(key);
    EXPECT_EQ(ruleKeys, (std::vector<QString>{kKeptIds[1], kKeptIds[2], kKeptIds[0]})); // in key order
}

} // namespace

TEST(ApplicationIdChecks, EveryEntryDropsRefusedIdsWithALogLineAndKeepsTheRest)
{
    test::ManualScheduler sched;
    const qsizetype refusedPerList = qsizetype(hostileIds().size());
    {
        SCOPED_TRACE("settings file");
        auto store = std::make_shared<UserDefaults>();
        store->setData(kSettingsRecordKey, dumpJson(documentWithHostileIds()));
        test::LogCapture logs;
        const auto s = UserSettings::load(store, QString());
        ASSERT_TRUE(s);
        expectOnlyKeptIds(*s);
        // Logged once for each refused id of each of the four lists and the rules, not again for
        // the document's check before it is read.
        EXPECT_EQ(logs.messages().filter(QStringLiteral("refused the application id")).size(), 5 * refusedPerList);
        EXPECT_EQ(logs.messages().filter(QStringLiteral("whitelist: refused")).size(), refusedPerList);
        // What is written back holds only the kept ids.
        s->flush();
        const Json written = parseJson(*store->data(kSettingsRecordKey));
        for (const char* list : {"whitelist", "blacklist", "instantTaskApps", "dockAutoQuitExclusions"})
            EXPECT_EQ(written[list], encodeJson(kKeptIds)) << list;
        EXPECT_EQ(written["appConfigs"].size(), kKeptIds.size());
    }
    {
        SCOPED_TRACE("backup");
        const auto s = UserSettings::fromJson(documentWithHostileIds());
        expectOnlyKeptIds(*s);
    }
    {
        SCOPED_TRACE("synced profile");
        auto source = UserSettings::fromJson(documentWithHostileIds());
        Json profile = encodeJson(PortableSettingsProfile::capture(*source, SceneConfig::defaultScenes(), Date::fromSecondsSinceReferenceDate(1000)));
        profile["whitelist"] = encodeJson(mixed());
        Json rules = Json::object();
        for (const QString& id : mixed())
            rules[id.toStdString()] = encodeJson(AppConfig(id, QStringLiteral("App")));
        profile["appRules"] = rules;
        Json scene = profile["scenes"][0];
        scene["whitelistAdditions"] = encodeJson(mixed());
        profile["scenes"][0] = scene;
        const auto decoded = PortableSettingsProfile::decoded(dumpJson(profile));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->whitelist, kKeptIds);
        EXPECT_EQ(decoded->appRules.size(), kKeptIds.size());
        // A scene also leaves out a key made for a process: it would name another process later.
        std::vector<QString> sceneIds = kKeptIds;
        std::erase_if(sceneIds, [](const QString& id) { return AppInfo::pidOfUnknownApplicationKey(id).has_value(); });
        EXPECT_EQ(decoded->scenes.front().whitelistAdditions, sceneIds);
    }
    {
        SCOPED_TRACE("a write to the live settings (URL, bus and views end here)");
        UserSettings s;
        s.whitelist = mixed();
        s.toggleBlacklist(QStringLiteral("zero\u200Bwidth"));
        AppConfig rule(QStringLiteral("../../etc/passwd"), QStringLiteral("App"));
        s.updateConfig(rule);
        EXPECT_EQ(s.whitelist.get(), kKeptIds);
        EXPECT_TRUE(s.blacklist.get().empty());
        EXPECT_TRUE(s.appConfigs.get().empty());
    }
}
