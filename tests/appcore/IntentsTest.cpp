/*
 * Runs the quit-all and proxy trigger intents with their outside effects replaced. Keystrokes and
 * launches are recorded in lists, running apps come from a fake workspace, and time moves only
 * when a test advances the scheduler. A trigger looks up the rule for a bundle id and then sends a
 * key, activates the running app or launches it, so the tests check which of these took place.
 * Hiding an instant app comes later and needs the clock moved on.
 */
#include "appcore/ProxyTriggerIntent.h"
#include "appcore/QuitAllIntent.h"

#include "platform/StringTables.h"
#include "platform/NotificationCenter.h"
#include "settings/AppNotifications.h"
#include "settings/UserSettings.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

class IntentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StringTables::setTablesForTesting({{QStringLiteral("en"), {}}});
        settings = std::make_shared<UserSettings>();
        // Starts from the regular environment, then replaces the parts the tests watch. The
        // assignment fills the fixture's own object, so the replacements are not made in the
        // regular one.
        environment = ProxyTriggerIntent::environment();
        // A fresh limiter for each test, with a window of 60 seconds, so that calls counted in one
        // test cannot silence a line expected in another.
        environment.unknownIdLog = std::make_shared<LogRateLimiter>(60);
        // Reads the member at the time of the call, so a test can swap the settings or set them to
        // null after SetUp.
        environment.settings = [this] { return settings; };
        environment.loadStoredSettings = [this] { return stored; };
        environment.simulateKeystroke = [this](std::uint16_t key, std::uint64_t modifiers, QString, bool) -> QCoro::Task<void> {
            keys.push_back({key, modifiers});
            co_return;
        };
        environment.launchApplication = [this](QString bundleId) -> QCoro::Task<bool> {
            launched.push_back(bundleId);
            co_return true;
        };
    }
    void TearDown() override { StringTables::resetForTesting(); }

    void rule(const char* bundleId, bool proxy, std::optional<std::uint16_t> key, bool instant)
    {
        AppConfig config;
        config.bundleIdentifier = QString::fromLatin1(bundleId);
        config.enableProxyTrigger = proxy;
        config.proxyKeyCode = key;
        config.proxyModifiers = 0x100000;
        config.isInstant = instant;
        // Takes a copy of the map, changes it and assigns it back whole, so the property itself is
        // given a new value. A second rule for the same id replaces the first.
        auto all = settings->appConfigs.get();
        all[config.bundleIdentifier] = config;
        settings->appConfigs = all;
    }
    void trigger(const char* bundleId)
    {
        ProxyTriggerIntent::performProxyTrigger(QString::fromLatin1(bundleId), environment);
        // Runs the work that is already due. Anything delayed, such as hiding an app, waits until
        // the test advances the clock.
        scheduler.runPending();
    }

    ManualScheduler scheduler;
    FakeWorkspace workspace;
    LogCapture logs;
    std::shared_ptr<UserSettings> settings;
    // Separate from the live settings and empty at first, so a test can tell which of the two a
    // rule came from.
    std::shared_ptr<UserSettings> stored = std::make_shared<UserSettings>();
    ProxyTriggerIntent::Environment environment;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> keys;
    std::vector<QString> launched;
};

TEST_F(IntentsTest, QuitAllPostsTheRequestEachTime)
{
    int requests = 0;
    const auto observer = NotificationCenter::defaultCenter().addObserver(AppNotifications::quitAllRequested,
                                                                          [&](const Notification&) { ++requests; });
    EXPECT_EQ(QuitAllIntent::perform(), QStringLiteral("正在清理系统内存..."));
    QuitAllIntent::perform();
    EXPECT_EQ(requests, 2);
}

// A script calling for an id without a rule gets nothing sent and costs a line a minute, not a
// trace per call.
TEST_F(IntentsTest, WithoutARuleNothingIsSentAndTheCallsAreToldOnceAMinute)
{
    // A rule for a different id, so the lookup fails because this id is missing and not because
    // there are no rules at all.
    rule("org.example.Other", true, 12, false);
    int reloads = 0;
    // Counts each read of the store. The expected count of 0 shows that a hundred failed lookups
    // did not fall back to it.
    environment.loadStoredSettings = [&] { return ++reloads, stored; };
    for (int i = 0; i < 100; ++i)
        trigger("org.example.Missing");
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(reloads, 0);
    const auto told = [&] {
        return logs.messages(QStringLiteral("AppState")).filter(QStringLiteral("proxy trigger: no rule for org.example.Missing"));
    };
    // Counts every line of the category, not just the expected text, so another message per call
    // would fail here too.
    EXPECT_EQ(logs.messages(QStringLiteral("AppState")).size(), 1) << logs.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(told().size(), 1);
    // One second past the limiter's 60, so the next call is allowed a line again. That is call
    // 101, and its line has to report 100 calls.
    scheduler.advance(61);
    trigger("org.example.Missing");
    ASSERT_EQ(told().size(), 2);
    EXPECT_TRUE(told().back().contains(QStringLiteral("(100 such calls"))) << told().back().toStdString();
}

// The live settings are the rules, even without any; the store is read only when there are none
// yet, and never for each call.
TEST_F(IntentsTest, TheStoredSettingsAreReadOnlyWithoutLiveSettings)
{
    AppConfig config;
    config.bundleIdentifier = QStringLiteral("org.example.Stored");
    stored->appConfigs = {{config.bundleIdentifier, config}};
    // Live settings exist but hold no rules, and the stored rule must not be used. Only after they
    // become null does the same call reach the store and launch the app.
    trigger("org.example.Stored");
    EXPECT_TRUE(launched.empty());
    settings = nullptr;
    trigger("org.example.Stored");
    EXPECT_EQ(launched, std::vector<QString>{QStringLiteral("org.example.Stored")});
}

TEST_F(IntentsTest, AKeyWithTheProxyOffTakesTheLaunchPathAndARunningAppIsOnlyActivated)
{
    // The rule has a key code, but its proxy switch is off, so the key must not be sent. As the
    // app is already running with pid 4100, it is brought forward and not launched again.
    rule("org.example.App", false, 12, false);
    auto app = workspace.addApp({.pid = 4100, .bundleIdentifier = QStringLiteral("org.example.App")});
    trigger("org.example.App");
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(workspace.activateRequests, std::vector<pid_t>{4100});
}

TEST_F(IntentsTest, InstantAppsAreHiddenAfterTheirPause)
{
    rule("org.example.Instant", true, 12, true);
    rule("org.example.Plain", true, 13, false);
    trigger("org.example.Plain");
    // Added after the trigger, as if the keystroke had started it. It stays visible for the full 5
    // seconds because its rule is not instant.
    auto plain = workspace.addApp({.pid = 4200, .bundleIdentifier = QStringLiteral("org.example.Plain")});
    scheduler.advance(5);
    EXPECT_FALSE(plain->isHidden());

    // Not running at the start: 1.8 s.
    trigger("org.example.Instant");
    EXPECT_EQ(keys.back(), (std::pair<std::uint16_t, std::uint64_t>{12, 0x100000}));
    // The app appears only after the trigger, so it has to be found when the pause ends; a lookup
    // made at the time of the trigger would miss it.
    auto app = workspace.addApp({.pid = 4300, .bundleIdentifier = QStringLiteral("org.example.Instant")});
    scheduler.advance(1.7);
    EXPECT_FALSE(app->isHidden());
    // 1.7 + 0.2 makes 1.9 seconds, just past the pause of 1.8. The shorter pause below is
    // bracketed in the same way, by 0.15 and 0.25 around 0.2.
    scheduler.advance(0.2);
    EXPECT_TRUE(app->isHidden());

    // Already running: 0.2 s.
    app->setHidden(false);
    trigger("org.example.Instant");
    scheduler.advance(0.15);
    EXPECT_FALSE(app->isHidden());
    scheduler.advance(0.1);
    EXPECT_TRUE(app->isHidden());
}

} // namespace
} // namespace orvo::test
