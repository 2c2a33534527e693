/*
 * Drives Orvo's URL commands from text to effect. The parse tests call URLCommand directly, while
 * the fixture tests send a URL through open() or handleForwardedURL() and then compare the
 * settings, scenes, demo mode, windows, log lines and recorded events. A command can also be asked
 * about first: commandProblem() tells whether it could run at all, and refusal() adds whether
 * External Control permits it. Batched saves and sleeps follow the fixture's scheduler, so a test
 * has to advance it before it looks for their result. Tests of a command's effect allow External
 * Control first, since it would otherwise be refused.
 */
#include "URLCommandTestSupport.h"

#include "appcore/URLCommand.h"
#include "platform/AsyncSleep.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "support/OutsideEdit.h"
#include "settings/AppNotifications.h"
#include "vocabulary/ApplicationIdCheck.h"

#include <QTemporaryDir>

#include <map>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

using URLCommandHandlerTest = URLCommandFixture;

TEST(URLCommandParseTest, TakesCategoryActionAndArgumentsApart)
{
    struct Case {
        const char* url;
        std::optional<QString> category;
        QString action;
        std::optional<std::vector<URLQueryItem>> query;
    };
    const QString scheme = QStringLiteral("orvo");
    // The rows fix three distinctions that are easy to lose. Category and action are lowered in
    // case but query names are not, so "?Name=X" stays "Name". No "?" gives no query at all, while
    // a bare "?" gives an empty list. Within a query, "on" has no value and "on=" has an empty
    // one, and repeated names are both kept in order. Extra slashes around the action are dropped.
    const Case cases[] = {
        {"orvo://scene/activate?name=Work", QStringLiteral("scene"), QStringLiteral("activate"),
         std::vector<URLQueryItem>{{QStringLiteral("name"), QStringLiteral("Work")}}},
        {"orvo:status", QStringLiteral("status"), {}, std::nullopt},
        {"orvo://status", QStringLiteral("status"), {}, std::nullopt},
        {"ORVO://SCENE/ACTIVATE?Name=X", QStringLiteral("scene"), QStringLiteral("activate"),
         std::vector<URLQueryItem>{{QStringLiteral("Name"), QStringLiteral("X")}}},
        {"orvo://scene//Activate//", QStringLiteral("scene"), QStringLiteral("activate"), std::nullopt},
        {"orvo://demo/enable?on&on=&x=a%20b", QStringLiteral("demo"), QStringLiteral("enable"),
         std::vector<URLQueryItem>{{QStringLiteral("on"), std::nullopt},
                                   {QStringLiteral("on"), QString()},
                                   {QStringLiteral("x"), QStringLiteral("a b")}}},
        {"orvo://", QString(), {}, std::nullopt},
        {"orvo://protect/video?", QStringLiteral("protect"), QStringLiteral("video"), std::vector<URLQueryItem>{}},
        {"https://scene/activate", std::nullopt, {}, std::nullopt},
        {"scene/activate", std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto command = URLCommand::parse(QUrl(QString::fromUtf8(c.url)), scheme);
        // Asserted rather than expected, because the comparisons below read both optionals and
        // need them to agree on holding a value.
        ASSERT_EQ(command.has_value(), c.category.has_value());
        if (!command)
            continue;
        EXPECT_EQ(command->category, *c.category);
        EXPECT_EQ(command->action, c.action);
        EXPECT_EQ(command->query, c.query);
    }
}

// The second argument is the current state. The words for on and off decide the result by
// themselves, in any case; anything else, a missing value or a missing item flips the current
// state.
TEST(URLCommandParseTest, ResolveRuleTurnsOnOffOrToggles)
{
    const auto item = [](std::optional<QString> value) { return URLQueryItem{QStringLiteral("on"), std::move(value)}; };
    for (const char* on : {"true", "1", "yes", "YES", "True"}) {
        const auto i = item(QString::fromLatin1(on));
        EXPECT_TRUE(URLCommand::resolveBoolean(&i, false)) << on;
    }
    for (const char* off : {"false", "0", "no", "NO"}) {
        const auto i = item(QString::fromLatin1(off));
        EXPECT_FALSE(URLCommand::resolveBoolean(&i, true)) << off;
    }
    const auto maybe = item(QStringLiteral("maybe"));
    const auto empty = item(std::nullopt);
    // An unrecognised word does not count as on: "maybe" with a current state of true gives false.
    EXPECT_FALSE(URLCommand::resolveBoolean(&maybe, true));
    EXPECT_TRUE(URLCommand::resolveBoolean(&empty, false));
    // A null item stands for a URL without the parameter, so it toggles just as an item without a
    // value does.
    EXPECT_TRUE(URLCommand::resolveBoolean(nullptr, false));
}

TEST_F(URLCommandHandlerTest, WithoutExternalControlEveryCommandIsRefusedWithALogLine)
{
    // The last URL has neither category nor action, which shows that the refusal does not depend
    // on the command being a known one.
    for (const char* url : {"orvo://status", "orvo://demo/toggle", "orvo://scene/activate?name=Work", "orvo://"}) {
        SCOPED_TRACE(url);
        open(QString::fromUtf8(url));
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("⚠️ [OrvoURL] Blocked external command 'status/' — External Control is disabled.")));
    EXPECT_TRUE(logs.contains(QStringLiteral("⚠️ [OrvoURL] Blocked external command 'demo/toggle' — External Control is disabled.")));
    EXPECT_TRUE(logs.contains(QStringLiteral("⚠️ [OrvoURL] Blocked external command '/' — External Control is disabled.")));
    // A refused command does not write the status file either, so a script cannot take a fresh
    // status as proof that its command ran.
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(demo->isDemoModeActive());
    EXPECT_FALSE(scenes->activeSceneId.get());
}

TEST_F(URLCommandHandlerTest, QaDoesNothingAndSaysNothingWhateverTheSetting)
{
    for (bool control : {false, true}) {
        allowExternalControl(control);
        // Cleared on each pass so that only what the qa command itself logs is counted.
        logs.clear();
        open(QStringLiteral("orvo://qa/anything?x=1"));
        EXPECT_TRUE(logs.entries().empty());
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(URLCommandHandlerTest, WrongSchemeAndMissingIdentityAreIgnoredSilently)
{
    // External Control is on, so the silence below comes from the scheme check; a command blocked
    // by the setting would leave a log line.
    allowExternalControl();
    open(QStringLiteral("https://status"));
    // Without a scheme of its own the handler has nothing to match a URL against, so even an orvo
    // URL is dropped.
    handler.urlScheme = std::nullopt;
    open(QStringLiteral("orvo://status"));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(logs.entries().empty());
}

// Shows how a scene is chosen (name first, then id) and that the status file is written even when
// the command changes nothing.
TEST_F(URLCommandHandlerTest, SceneCommandsSwitchByNameThenIdAndAlwaysWriteTheStatus)
{
    allowExternalControl();
    int switches = 0;
    const auto observer = NotificationCenter::defaultCenter().addObserver(AppNotifications::sceneDidSwitch,
                                                                          [&](const Notification&) { ++switches; });

    // A name wins over a valid id.
    open(QStringLiteral("orvo://scene/activate?name=Play&id=") + uuidString(workId));
    EXPECT_EQ(scenes->activeSceneId.get(), playId);
    // "Name" is not "name": the id is used.
    open(QStringLiteral("ORVO://SCENE/SWITCH?Name=Play&id=") + uuidString(workId));
    EXPECT_EQ(scenes->activeSceneId.get(), workId);
    // An invalid id changes nothing.
    open(QStringLiteral("orvo://scene/enable?id=not-a-uuid"));
    EXPECT_EQ(scenes->activeSceneId.get(), workId);

    // The activations above posted notifications too; starting again from zero makes the count
    // below belong to the deactivation alone.
    switches = 0;
    open(QStringLiteral("orvo://scene/deactivate"));
    EXPECT_FALSE(scenes->activeSceneId.get());
    EXPECT_EQ(switches, 1);
    // With no active scene, toggle activates the first one in the list; with one active, it
    // deactivates it, as the second toggle shows.
    open(QStringLiteral("orvo://scene/toggle"));
    EXPECT_EQ(scenes->activeSceneId.get(), scenes->scenes.get().front().id);
    open(QStringLiteral("orvo://scene/toggle"));
    EXPECT_FALSE(scenes->activeSceneId.get());
    open(QStringLiteral("orvo://scene/unknown-action"));
    // Seven URLs were opened, and the ones with an invalid id and an unknown action count as well:
    // three activations, one deactivation, two toggles and one unknown action.
    EXPECT_EQ(statusWrites(), 7);
}

TEST_F(URLCommandHandlerTest, ProtectionSwitchesFollowTheResolveRuleAndSave)
{
    allowExternalControl();
    // Set explicitly so that the bare command below has a known state to flip: true becomes false.
    settings->enableFullScreenVideoLock = true;
    scheduler.advance(1);
    open(QStringLiteral("orvo://protect/video"));
    EXPECT_FALSE(settings->enableFullScreenVideoLock.get());
    open(QStringLiteral("orvo://protect/video?on=YES"));
    EXPECT_TRUE(settings->enableFullScreenVideoLock.get());
    open(QStringLiteral("orvo://protect/guards?on=0"));
    EXPECT_FALSE(settings->enableSmartGuards.get());
    open(QStringLiteral("orvo://protect/focus-sync?on=no"));
    EXPECT_FALSE(settings->enableFocusIntegration.get());
    open(QStringLiteral("orvo://protect/instant-task?on=false"));
    EXPECT_FALSE(settings->enableInstantTask.get());
    // Decoding the stored record shows that the change was saved and not only made in memory.
    const auto stored = defaults->data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(UserSettings::decoded(*stored)->enableInstantTask.get());

    // An unknown action writes the status file and saves nothing.
    events.clear();
    open(QStringLiteral("orvo://protect/teleport?on=1"));
    // No pending save and a single status event together show that the unknown action stopped
    // before touching the settings.
    EXPECT_FALSE(settings->hasPendingSave());
    EXPECT_EQ(events, std::vector<QString>{QStringLiteral("status")});
}

TEST_F(URLCommandHandlerTest, CleanNowWritesTheStatusOnlyAfterTheScan)
{
    allowExternalControl();
    bool scanDone = false;
    // Stands in for the real scan with a coroutine that takes three seconds of scheduler time and
    // records its end in the same list as the status writes, which makes their order comparable.
    handler.checkAndQuit = [&]() -> QCoro::Task<void> {
        co_await sleepFor(3.0);
        scanDone = true;
        events.push_back(QStringLiteral("scan"));
    };
    handler.handleGetURLEvent(QStringLiteral("orvo://protect/clean-now"));
    // After one second the scan is still asleep, so a status written too early would already show
    // here. The next three seconds bring the total to four, past the scan's end.
    scheduler.advance(1);
    EXPECT_TRUE(events.empty());
    scheduler.advance(3);
    EXPECT_TRUE(scanDone);
    EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("scan"), QStringLiteral("status")}));
}

TEST_F(URLCommandHandlerTest, ListEditsKeepOneEntryRemoveEveryCopyAndNeedAValue)
{
    allowExternalControl();
    const QString app = QStringLiteral("org.example.App");
    // bundleid= and app= are two names for the same argument, so the second command adds an entry
    // that is already there and the count has to stay at one.
    open(QStringLiteral("orvo://blacklist/add?bundleid=org.example.App"));
    open(QStringLiteral("orvo://blacklist/add?app=org.example.App"));
    EXPECT_EQ(std::count(settings->blacklist.get().begin(), settings->blacklist.get().end(), app), 1);

    // Written directly with a duplicate that the add command would not create; delete must take
    // out both copies and leave "x".
    settings->blacklist = {app, QStringLiteral("x"), app};
    open(QStringLiteral("orvo://blacklist/delete?id=org.example.App"));
    EXPECT_EQ(settings->blacklist.get(), std::vector<QString>{QStringLiteral("x")});

    // Toggling onto the blacklist takes it off the whitelist.
    settings->whitelist = {app};
    open(QStringLiteral("orvo://blacklist/toggle?bundleid=org.example.App"));
    EXPECT_TRUE(settings->isBlacklisted(app));
    EXPECT_FALSE(settings->isWhitelisted(app));

    // The first toggle adds the id and the second removes it, so the list ends without it.
    open(QStringLiteral("orvo://whitelist/toggle?bundleid=org.example.Other"));
    open(QStringLiteral("orvo://whitelist/toggle?bundleid=org.example.Other"));
    EXPECT_FALSE(settings->isWhitelisted(QStringLiteral("org.example.Other")));

    // No usable value: nothing changes, nothing is saved, the status file is still written.
    scheduler.advance(1);
    const auto before = settings->blacklist.get();
    events.clear();
    // The three forms of a missing value: no parameter, an empty value after "=", and a name with
    // no "=".
    for (const char* url : {"orvo://blacklist/add", "orvo://blacklist/add?bundleid=", "orvo://whitelist/add?bundleid"})
        open(QString::fromUtf8(url));
    EXPECT_EQ(settings->blacklist.get(), before);
    EXPECT_FALSE(settings->hasPendingSave());
    EXPECT_EQ(statusWrites(), 3);
}

// applicationIdProblem() returns a reason when an id cannot be taken and nothing when it can, so
// EXPECT_FALSE means accepted. The bound is 512 bytes of UTF-8, not characters: 512 times "x" and
// 256 times a two-byte letter both just fit.
TEST(ApplicationIdCheckTest, KeepsEveryIdOrvoMeetsAndRefusesHostileText)
{
    // Desktop, Flatpak and Snap ids, the stored macOS ids, the ids made for processes without one,
    // variant keys, a launcher's file name with spaces and "+", any script; the bound exactly.
    for (const QString& id : {QStringLiteral("org.gnome.Nautilus"), QStringLiteral("firefox-esr"), QStringLiteral("com.apple.finder"),
                              QStringLiteral("org.mozilla.firefox"), QStringLiteral("firefox_firefox"), QStringLiteral("com.lumbra.unknown.4242"),
                              QStringLiteral("system.pid.17"), QStringLiteral("chromium#automation"), QStringLiteral("code#profile:Ärbeit_2"),
                              QStringLiteral("wine-Programs-Notepad++-Notepad++"), QStringLiteral("Steam Game 2"),
                              QStringLiteral("com.example.\U0001F3AC"), QString(512, QLatin1Char('x')), QString(256, QChar(0xe9))})
        EXPECT_FALSE(applicationIdProblem(id)) << id.toStdString();
    // One sample for each kind of refusal: empty, one byte over the bound, control characters and
    // line separators, a lone surrogate and the replacement character, path separators, invisible
    // or direction-changing characters, and a variant key with nothing before its "#". The
    // three-byte sign shows the byte count at work, since 171 times 3 is 513.
    for (const QString& id : {QString(), QString(513, QLatin1Char('x')), QString(171, QChar(0x20ac)) /* 513 bytes */,
                              QStringLiteral("ctl\x01\x1b[31mred"), QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                              QStringLiteral("a\nb"), QStringLiteral("a\u0085b"), QStringLiteral("a\u2028b"),
                              QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b"), QStringLiteral("a\uFFFDb"),
                              QStringLiteral("../../etc/passwd"), QStringLiteral("/abs/path"), QStringLiteral("evil\u202Etxt"),
                              QStringLiteral("a\u2066b"), QStringLiteral("zero\u200Bwidth"), QStringLiteral("a\u200Db"),
                              QStringLiteral("\uFEFFbom"), QStringLiteral("#variant"), QStringLiteral("tag\U000E0041")})
        EXPECT_TRUE(applicationIdProblem(id)) << id.toStdString();
}

TEST_F(URLCommandHandlerTest, AListCommandWithARefusedIdIsRefusedWithItsReason)
{
    allowExternalControl();
    // The escape %E2%80%AE decodes to U+202E, the right-to-left override, which can make an id
    // look like a different one in a list.
    const QString url = QStringLiteral("orvo://whitelist/add?bundleid=evil%E2%80%AEtxt");
    EXPECT_EQ(handler.refusal(url), QStringLiteral("the application id cannot be taken: it holds an invisible formatting character"));
    EXPECT_FALSE(handler.refusal(QStringLiteral("orvo://whitelist/add?bundleid=org.gnome.Nautilus")));
    // The slashes are percent-encoded, so the check has to see the decoded id; judged on the raw
    // text, these would hold no path separator.
    for (const char* refused : {"orvo://whitelist/add?bundleid=..%2F..%2Fetc%2Fpasswd", "orvo://blacklist/add?bundleid=%2Fabs%2Fpath",
                                "orvo://whitelist/add?bundleid=zero%E2%80%8Bwidth"})
        open(QString::fromUtf8(refused));
    open(url);
    // Comparing with the whole default list, rather than looking for the refused ids, also catches
    // an id that was stored in an altered form.
    EXPECT_EQ(settings->whitelist.get(), UserSettings::defaultWhitelist());
    EXPECT_TRUE(settings->blacklist.get().empty());
}


TEST_F(URLCommandHandlerTest, ARefusedApplicationIdIsLoggedEscaped)
{
    allowExternalControl();
    // Decodes to "%s%n", a line feed and "forged". The per cent signs must come out as plain text,
    // and the line feed must not start a new log line.
    open(QStringLiteral("orvo://whitelist/add?bundleid=%25s%25n%0Aforged"));
    EXPECT_TRUE(logs.contains(QStringLiteral("refused the application id \"%s%n\\u000aforged\": it holds a control character")));
    EXPECT_FALSE(settings->isWhitelisted(QStringLiteral("%s%n\nforged")));
}

// A script edited the settings file a moment before the command: its edit stays, and the command's
// change is written on top of it.
TEST_F(URLCommandHandlerTest, AnEditOfTheSettingsFileSurvivesAListCommand)
{
    const QString path = paths::userDefaultsDirectory() + QStringLiteral("/com.brumix.Orvo.json");
    // Has to outlive the settings loaded below, because QTemporaryDir deletes its folder when it
    // is destroyed.
    const QTemporaryDir noBackups;
    // Replaces the fixture's settings with ones kept in a file at a known path, so that the test
    // can change that file without going through the settings object.
    settings = UserSettings::load(std::make_shared<UserDefaults>(path), noBackups.path());
    allowExternalControl();
    // Puts a complete record on disk first; the edit below changes fields of that record and needs
    // it to exist.
    settings->save();
    settings->flush();
    const QString record = QString::fromLatin1(UserSettings::kUserDefaultsKey);
    // Only the file changes here. The settings in memory still hold the old blacklist and guards
    // value, so saving them as they are would undo the edit.
    editStoredDocument(path, record, [](Json& d) {
        d["blacklist"] = Json::array({"org.example.FromScript"});
        d["enableSmartGuards"] = false;
    });
    open(QStringLiteral("orvo://whitelist/add?bundleid=org.example.FromURL"));

    // Both sides are checked: the file must hold the script's two changes plus the command's one,
    // and the settings in memory must have taken over the script's changes.
    const Json stored = storedDocument(path, record);
    EXPECT_EQ(stored["blacklist"], Json::array({"org.example.FromScript"}));
    EXPECT_EQ(stored["enableSmartGuards"], false);
    // An added id goes to the end of the list, so the last entry is the command's.
    EXPECT_EQ(stored["whitelist"].back(), "org.example.FromURL");
    EXPECT_TRUE(settings->isBlacklisted(QStringLiteral("org.example.FromScript")));
    EXPECT_FALSE(settings->enableSmartGuards.get());
}

// Every list edit reaches the settings file, not only the settings in memory.
TEST_F(URLCommandHandlerTest, ListEditsAreWrittenToTheSettingsFile)
{
    allowExternalControl();
    // Advances the scheduler so that a batched save can run, then decodes the record into its
    // blacklist and whitelist. A missing or undecodable record gives two empty lists instead of
    // dereferencing null.
    const auto stored = [this] {
        scheduler.advance(1);
        const auto data = defaults->data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
        const auto decoded = data ? UserSettings::decoded(*data) : nullptr;
        return decoded ? std::pair{decoded->blacklist.get(), decoded->whitelist.get()} : std::pair<std::vector<QString>, std::vector<QString>>{};
    };
    const QString app = QStringLiteral("org.example.App");
    using Lists = std::pair<std::vector<QString>, std::vector<QString>>;
    open(QStringLiteral("orvo://blacklist/add?bundleid=org.example.App"));
    EXPECT_EQ(stored(), (Lists{{app}, settings->whitelist.get()}));
    open(QStringLiteral("orvo://whitelist/add?id=org.example.Other"));
    EXPECT_EQ(stored().second, settings->whitelist.get());
    EXPECT_EQ(std::count(settings->whitelist.get().begin(), settings->whitelist.get().end(), QStringLiteral("org.example.Other")), 1);
    open(QStringLiteral("orvo://blacklist/remove?app=org.example.App"));
    EXPECT_EQ(stored().first, std::vector<QString>{});
    // This id was put on the whitelist above. Moving it to the blacklist changes both lists, and
    // the file must show both halves of the move.
    open(QStringLiteral("orvo://blacklist/toggle?bundleid=org.example.Other"));
    EXPECT_EQ(stored(), (Lists{settings->blacklist.get(), settings->whitelist.get()}));
    EXPECT_EQ(stored().first, std::vector<QString>{QStringLiteral("org.example.Other")});
}

TEST_F(URLCommandHandlerTest, UiCommandsReachTheirWindowsAndOnlyExactTabsSwitch)
{
    allowExternalControl();
    for (const char* url : {"orvo://ui/settings?tab=activityHistory", "orvo://ui/settings?tab=activityhistory", "orvo://ui/hud",
                            "orvo://ui/history", "orvo://ui/about", "orvo://ui/onboarding", "orvo://ui/unknown"})
        open(QString::fromUtf8(url));
    // Seven URLs give six calls, because the unknown action opens nothing. "hud" is another word
    // for the popover.
    EXPECT_EQ(windows->calls, (std::vector<QString>{QStringLiteral("settings"), QStringLiteral("settings"), QStringLiteral("popover"),
                                                    QStringLiteral("history"), QStringLiteral("about"), QStringLiteral("onboarding")}));
    // Tab names are compared exactly, unlike categories and actions. "activityhistory" still opens
    // the settings window but passes no tab.
    EXPECT_EQ(windows->tabs, (std::vector<std::optional<QString>>{QStringLiteral("activityHistory"), std::nullopt}));
    // The ui commands leave the status file alone, whether or not they open a window.
    EXPECT_EQ(statusWrites(), 0);
}

TEST_F(URLCommandHandlerTest, DemoCommandsSwitchSelectAndReportFailedCaptures)
{
    allowExternalControl();
    // Without a value, "enable" toggles just as "toggle" does, which is why sending it twice ends
    // with demo mode off.
    open(QStringLiteral("orvo://demo/enable"));
    EXPECT_TRUE(demo->isDemoModeActive());
    open(QStringLiteral("orvo://demo/enable"));
    EXPECT_FALSE(demo->isDemoModeActive());
    open(QStringLiteral("orvo://demo/toggle?on=TRUE"));
    EXPECT_TRUE(demo->isDemoModeActive());
    open(QStringLiteral("orvo://demo/toggle?on=yes")); // only true/1 and false/0 count here
    EXPECT_FALSE(demo->isDemoModeActive());

    // None of these is a usable scenario number: an unknown number, a decimal, one too large for
    // an integer, one with a leading space, and none at all. A bad id must not turn demo mode on
    // either.
    for (const char* url : {"orvo://demo/scenario?id=7", "orvo://demo/scenario?id=1.0", "orvo://demo/scenario?id=99999999999999999999",
                            "orvo://demo/scenario?id= 1", "orvo://demo/scenario"})
        open(QString::fromUtf8(url));
    EXPECT_FALSE(demo->scenario);
    EXPECT_FALSE(demo->isDemoModeActive());
    // %2B is an encoded plus sign, so the id reads "+1" and is taken as 1. Choosing a scenario
    // also switches demo mode on.
    open(QStringLiteral("orvo://demo/scenario?id=%2B1"));
    EXPECT_EQ(demo->scenario, 1);
    EXPECT_TRUE(demo->isDemoModeActive());

    open(QStringLiteral("orvo://demo/capture"));
    EXPECT_EQ(demo->captures, 1);
    // No out= is given, so the batch capture fails, and the reason it gives has to reach the log.
    open(QStringLiteral("orvo://demo/batch?lang=xx"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[DemoMode] Batch capture failed: no output folder")));
    EXPECT_EQ(statusWrites(), 0);
}

// What a sender is told: a command that cannot run at all is refused whatever the settings, before
// External Control is even asked; one that can is refused only when External Control is off.
TEST_F(URLCommandHandlerTest, ASenderIsToldWhyACommandCannotRun)
{
    struct Case {
        const char* url;
        const char* problem; // nullptr: none
    };
    // The expected texts are what a sender reads, so a changed wording in the handler has to be
    // changed here too. They repeat the category, action or value that was sent, which lets a
    // script's author find the mistake.
    const Case cases[] = {
        {"orvo://status", nullptr},
        {"orvo://qa/anything", nullptr},
        {"orvo://scene/unknown-action", "unknown command: scene/unknown-action"},
        // A scene command that would switch to no scene.
        {"orvo://scene/activate?name=Play", nullptr},
        {"orvo://scene/activate?name=Nope", "no scene named Nope"},
        {"orvo://scene/switch?id=not-a-uuid", "no scene with the id not-a-uuid"},
        {"orvo://scene/enable?id=00000000-0000-0000-0000-000000000001", "no scene with the id 00000000-0000-0000-0000-000000000001"},
        {"orvo://scene/activate", "scene/activate needs the scene: name= or id="},
        {"orvo://bogus/thing", "unknown command: bogus/thing"},
        {"orvo://", "unknown command: /"},
        {"orvo://blacklist/frobnicate?id=a", "unknown command: blacklist/frobnicate"},
        {"orvo://demo/scenario?id=1", nullptr},
        {"orvo://demo/scenario?id=99", "no demo scenario 99 (the id is the scenario's number)"},
        {"orvo://demo/scenario?id=x", "no demo scenario x (the id is the scenario's number)"},
        {"orvo://demo/scenario", "no demo scenario given (the id is the scenario's number)"},
        {"orvo://whitelist/add?id=%01", "the application id cannot be taken: it holds a control character"},
        // The running copy does nothing without the application; the sender hears why.
        {"orvo://whitelist/add", "whitelist/add needs the application: bundleid=, id= or app= (names in lower case)"},
        {"orvo://whitelist/add?bundleId=x", "whitelist/add needs the application: bundleid=, id= or app= (names in lower case)"},
        {"orvo://blacklist/toggle?bundleid=", "blacklist/toggle needs the application: bundleid=, id= or app= (names in lower case)"},
        {"orvo://demo/batch?lang=en", "batch capture refused: no output folder"},
        {"orvo://demo/batch?out=x", nullptr},
        {"https://status", "not an Orvo command: https://status"},
    };
    // The whole table runs with the setting off and on, because commandProblem() must give the
    // same answer in both cases; only refusal() may differ.
    for (bool control : {false, true}) {
        allowExternalControl(control);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.url);
            const auto problem = handler.commandProblem(QString::fromUtf8(c.url));
            EXPECT_EQ(problem, c.problem ? std::optional<QString>(QString::fromUtf8(c.problem)) : std::nullopt);
            const auto refusal = handler.refusal(QString::fromUtf8(c.url));
            if (problem)
                EXPECT_EQ(refusal, problem);
            else if (!control && QString::fromUtf8(c.url) != u"orvo://qa/anything")
                EXPECT_EQ(refusal, QStringLiteral("External Control is off: turn on Advanced Mode in Settings → General, then Settings → Advanced → Allow External Agent Control"));
            else
                EXPECT_FALSE(refusal);
        }
    }
}

// A handed-over command that cannot run is refused with a log line and does nothing, not even the
// status file.
TEST_F(URLCommandHandlerTest, AHandedOverCommandThatCannotRunIsLoggedAndNotRun)
{
    allowExternalControl();
    // The reason comes back as the return value, so the sender can be told at once.
    EXPECT_EQ(handler.handleForwardedURL(QStringLiteral("orvo://scene/unknown-action")),
              QStringLiteral("unknown command: scene/unknown-action"));
    EXPECT_EQ(handler.handleForwardedURL(QStringLiteral("orvo://demo/scenario?id=99")),
              QStringLiteral("no demo scenario 99 (the id is the scenario's number)"));
    // Time is advanced before counting, so that a status write that was merely delayed would be
    // noticed.
    scheduler.advance(1);
    EXPECT_EQ(statusWrites(), 0);
    EXPECT_FALSE(demo->isDemoModeActive());
    EXPECT_TRUE(logs.contains(QStringLiteral("[OrvoURL] refused a handed-over command: unknown command: scene/unknown-action")));

    // No value means that the command was taken, so EXPECT_FALSE checks for success here.
    EXPECT_FALSE(handler.handleForwardedURL(QStringLiteral("orvo://demo/scenario?id=1")));
    scheduler.advance(1);
    EXPECT_EQ(demo->scenario, 1);
}

// A handed-over command that changes the settings or the scenes has run, and its change is
// written, when the answer goes back; the settings' own edits keep their batched save.
TEST_F(URLCommandHandlerTest, AHandedOverChangeIsWrittenBeforeTheAnswer)
{
    allowExternalControl();
    // Uses up any save scheduled by the setup, so that it cannot be mistaken for the one that a
    // command makes below.
    scheduler.advance(1);
    // Unlike a helper that advances the clock first, this one reads the record as it is now. A
    // change that was still waiting for a batched save would be missing from it.
    const auto stored = [&] {
        const auto data = defaults->data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
        return data ? UserSettings::decoded(*data) : nullptr;
    };
    EXPECT_FALSE(handler.handleForwardedURL(QStringLiteral("orvo://blacklist/add?bundleid=org.example.Sent")));
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->blacklist.get(), std::vector<QString>{QStringLiteral("org.example.Sent")});
    EXPECT_FALSE(settings->hasPendingSave());
    const bool guards = settings->enableSmartGuards.get();
    // Sends the opposite of the current value; sending the same one would pass even if nothing had
    // been written.
    EXPECT_FALSE(handler.handleForwardedURL(QStringLiteral("orvo://protect/guards?on=%1").arg(guards ? QStringLiteral("false") : QStringLiteral("true"))));
    EXPECT_EQ(stored()->enableSmartGuards.get(), !guards);
    EXPECT_FALSE(handler.handleForwardedURL(QStringLiteral("orvo://scene/activate?name=Play")));
    // The active scene is not part of the settings record. It is stored under its own key in the
    // standard defaults, so it has to be written before the answer as well.
    EXPECT_EQ(UserDefaults::standard()->string(QString::fromLatin1(SceneConfigManager::activeKey)), uuidString(playId));

    // The other side of the rule: a plain save() must stay pending until the scheduler moves, or a
    // series of edits would write the record once per edit.
    settings->quitTimeout = 1234;
    settings->save();
    EXPECT_TRUE(settings->hasPendingSave()) << "batched";
    scheduler.advance(1);
    EXPECT_EQ(stored()->quitTimeout.get(), 1234.0);
}

// Every command a sender can hand over, as users and scripts write them: each is taken, does
// something a sender can see once it hears "done", and the handler takes exactly these.
TEST_F(URLCommandHandlerTest, EveryCommandTakenDoesSomething)
{
    // An empty list stands for a category that is used without an action. A command added to or
    // removed from the handler must be changed here as well, since the two tables are compared
    // whole.
    const std::map<QString, QStringList> documented{
        {QStringLiteral("status"), {}},
        {QStringLiteral("scene"), {"activate", "switch", "enable", "deactivate", "disable", "stop", "toggle"}},
        {QStringLiteral("protect"), {"video", "smart-guards", "guards", "focus-sync", "focus", "instant", "instant-task", "clean-now", "clean"}},
        {QStringLiteral("blacklist"), {"add", "remove", "delete", "toggle"}},
        {QStringLiteral("whitelist"), {"add", "remove", "delete", "toggle"}},
        {QStringLiteral("ui"), {"popover", "hud", "toggle", "settings", "history", "onboarding", "about"}},
        {QStringLiteral("demo"), {"enable", "toggle", "scenario", "capture", "batch-capture", "batch"}},
    };
    std::map<QString, QStringList> taken;
    for (const auto& row : URLCommandHandler::knownCommands())
        if (row.category != u"qa") // the probe, which does nothing on purpose
            taken[row.category] += row.actions;
    EXPECT_EQ(taken, documented);

    allowExternalControl();
    int sceneSwitches = 0;
    const auto observer = NotificationCenter::defaultCenter().addObserver(AppNotifications::sceneDidSwitch,
                                                                          [&](const Notification&) { ++sceneSwitches; });
    // Everything a command may change or call, as one text.
    const auto seen = [&] {
        QStringList parts{QString::fromUtf8(settings->toJson().dump()), uuidString(scenes->activeSceneId.get().value_or(QUuid())),
                          QString::number(sceneSwitches), QString::number(demo->isDemoModeActive()),
                          QString::number(demo->scenario.value_or(-1)), QString::number(demo->captures), QString::number(demo->batches)};
        parts += QStringList(events.begin(), events.end());
        parts += QStringList(windows->calls.begin(), windows->calls.end());
        return parts.join(QLatin1Char('|')).toStdString();
    };
    for (const auto& [category, actions] : documented) {
        // A category without actions still gets one pass, with an empty action.
        for (const QString& action : actions.isEmpty() ? QStringList{QString()} : actions) {
            // A switch given a value moves each time (demo mode's is the one with nothing else to show).
            const bool on = !demo->isDemoModeActive();
            // One URL carries the arguments for all the commands: name= for scenes, id= for demo
            // scenarios, bundleid= for the lists, on= for the switches, tab= for the settings
            // window and out= for the batch capture. A new command that needs another argument
            // needs it added here, or it will be refused.
            const QString url = QStringLiteral("orvo://%1/%2?name=Play&id=1&bundleid=org.example.Listed&on=%3&tab=about&out=x")
                                    .arg(category, action, on ? QStringLiteral("true") : QStringLiteral("false"));
            SCOPED_TRACE(url.toStdString());
            const std::string before = seen();
            EXPECT_EQ(handler.handleForwardedURL(url), std::nullopt);
            // Some commands finish later, so the clock has to move before the second snapshot is
            // taken.
            scheduler.advance(1);
            EXPECT_NE(seen(), before);
        }
    }
}

// Hostile or broken input: every URL is refused or handled, none crashes or changes what it
// should not.
struct BadInput {
    // Becomes part of the test's name, so it must be unique in the table and hold only characters
    // that GoogleTest allows there: letters, digits and underscores.
    const char* name;
    QString url;
    // How many status writes the URL must cause. It tells the two outcomes apart: 1 when a command
    // was reached that writes the status even though it changed nothing, 0 when the URL was
    // dropped earlier or its command never writes one.
    int statusWrites;
};

// Takes UTF-8 text and repeats it, which keeps the very long URLs below readable.
QString repeated(const char* piece, int times) { return QString::fromUtf8(piece).repeated(times); }

// Adds only the parameter interface, because the fixture is already a GoogleTest test class and
// TestWithParam would bring in that base a second time.
class URLCommandBadInputTest : public URLCommandFixture, public ::testing::WithParamInterface<BadInput> {};

TEST_P(URLCommandBadInputTest, IsRefusedOrHandledWithoutHarm)
{
    allowExternalControl();
    // The lists are compared with their own earlier contents, so the test does not depend on what
    // the defaults hold.
    const auto blacklistBefore = settings->blacklist.get();
    const auto whitelistBefore = settings->whitelist.get();
    open(GetParam().url);
    EXPECT_EQ(statusWrites(), GetParam().statusWrites);
    EXPECT_EQ(settings->blacklist.get(), blacklistBefore);
    EXPECT_EQ(settings->whitelist.get(), whitelistBefore);
    // No row may activate a scene, not even those that name one with an extra invisible character,
    // in a fragment or behind an encoded slash.
    EXPECT_FALSE(scenes->activeSceneId.get());
    EXPECT_FALSE(demo->isDemoModeActive());
}

// The long rows lie on both sides of a length limit for the whole URL: about 8,000 characters are
// still handled and write the status, while 1,048,576 are dropped without one. The overlong ids
// are short enough to pass that limit and are refused as ids: 513 times a two-byte letter is 1,026
// bytes. An encoded slash in the host does not split category from action, and a name after "#" is
// not part of the query. The demo rows expect 0 because demo commands do not write the status.
const BadInput kBadInputs[] = {
    {"Empty", QString(), 0},
    {"SchemeOnly", QStringLiteral("orvo:"), 0},
    {"NoSchemeSeparator", QStringLiteral("orvo"), 0},
    {"Colons", QStringLiteral("::::"), 0},
    {"Spaces", QStringLiteral("orvo://sc ene/acti vate"), 0},
    {"NulAndInvalidPercent", QStringLiteral("orvo://scene/activate?name=%00%ff%E0%A4"), 1},
    {"LoneSurrogateEscapes", QStringLiteral("orvo://scene/activate?name=%ED%A0%80"), 1},
    {"RightToLeftOverrideName", QStringLiteral("orvo://scene/activate?name=Wo\u202Erk"), 1},
    {"ZeroWidthName", QStringLiteral("orvo://scene/activate?name=W\u200Bork"), 1},
    {"EmojiCategory", QStringLiteral("orvo://🎬/📸"), 0},
    {"AccentedCategory", QStringLiteral("orvo://scène/activer"), 0},
    {"UnknownCategory", QStringLiteral("orvo://unknown/thing?x=1"), 0},
    {"UnknownListAction", QStringLiteral("orvo://blacklist/frobnicate?bundleid=a"), 1},
    {"DeepPath", QStringLiteral("orvo://scene/") + repeated("a/", 2000), 1},
    {"HugeQuery", QStringLiteral("orvo://blacklist/add?bundleid=") + repeated("x", 1 << 20), 0},
    {"ThousandsOfItems", QStringLiteral("orvo://scene/activate?") + repeated("id=zz&", 1300), 1},
    {"JustUnderTheLimit", QStringLiteral("orvo://status?pad=") + repeated("p", 8000), 1},
    {"PercentEncodedSlashInHost", QStringLiteral("orvo://scene%2Factivate?name=Work"), 0},
    {"SchemeLookalike", QStringLiteral("orv0://status"), 0},
    {"Fragment", QStringLiteral("orvo://scene/activate#name=Work"), 1},
    {"NegativeScenario", QStringLiteral("orvo://demo/scenario?id=-1"), 0},
    // Application ids that would be stored in the lists: control characters, bytes that are no
    // UTF-8, a lone surrogate's bytes and more than 1,024 bytes are refused.
    {"NulInAppId", QStringLiteral("orvo://whitelist/add?bundleid=org.example%00App"), 1},
    {"NewlineInAppId", QStringLiteral("orvo://blacklist/add?bundleid=org.example%0AApp"), 1},
    {"EscapeInAppId", QStringLiteral("orvo://whitelist/toggle?id=%1B%5B31m"), 1},
    {"InvalidUtf8AppId", QStringLiteral("orvo://whitelist/add?bundleid=org.%FF%FEexample"), 1},
    {"SurrogateBytesAppId", QStringLiteral("orvo://blacklist/toggle?app=%ED%A0%80"), 1},
    {"LongAppId", QStringLiteral("orvo://whitelist/add?bundleid=") + repeated("x", 1025), 1},
    {"LongMultibyteAppId", QStringLiteral("orvo://whitelist/add?bundleid=") + repeated("%C3%A9", 513), 1},
    {"OverflowingScenario", QStringLiteral("orvo://demo/scenario?id=-99999999999999999999"), 0},
};

// Names each case after its row, so a failure reads
// "Corpus/URLCommandBadInputTest.IsRefusedOrHandledWithoutHarm/DeepPath" instead of ending in an
// index that shifts when rows are inserted.
INSTANTIATE_TEST_SUITE_P(Corpus, URLCommandBadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvo::test
