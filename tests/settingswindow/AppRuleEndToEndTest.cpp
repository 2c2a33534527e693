// A rule written through the App Rules tab's bridge (the calls its view makes: add for a running
// application, switch on the audio guard, set a custom timeout) reaches the settings file and the
// engine: on a private X display with a private sound server, the application is kept while its
// own process plays a tone, and quit once the tone pauses. The view's side of the same edits is
// driven with real clicks in the settings window's Qt Quick test.

#include "appcore/AppState.h"
#include "autoquit/AutoQuitEngine.h"
#include "history/ActivityHistoryStore.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "platform/pulse/PulseAudioMonitor.h"
#include "platform/x11/X11IdleTimeProvider.h"
#include "settings/UserSettings.h"
#include "settingswindow/AppRulesBridge.h"
#include "support/FullPasses.h"
#include "support/PulseServer.h"
#include "support/TestAppGraph.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo::test {
namespace {

using Event = ActivityHistoryEvent;

// Generous bounds for a loaded machine; nothing here measures time.
constexpr double kStartBound = 30;
// The rule's timeout is the view's shortest, one minute; the bound leaves room beyond it.
constexpr double kRuleTimeout = 60;
constexpr double kKeptBound = kRuleTimeout + 60;

TEST(AppRuleEndToEndTest, ARuleMadeInTheRulesTabKeepsAPlayingApplicationAndLetsItGoAfter)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    auto pulse = startPrivatePulseServer();
    if (pulse->isUnavailable())
        GTEST_SKIP() << pulse->error().toStdString();
    ASSERT_TRUE(pulse->isReady()) << pulse->error().toStdString();

    const QString id = QStringLiteral("org.orvo.e2e.RulePlayer");
    const QString applications = dataHome() + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    for (const auto& [key, wmClass] : {std::pair{id, QStringLiteral("OrvoRulePlayer")}, std::pair{QStringLiteral("org.orvo.e2e.RuleFront"), QStringLiteral("OrvoRuleFront")}}) {
        QFile entry(applications + QLatin1Char('/') + key + QStringLiteral(".desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=orvo-e2e\nStartupWMClass=%1\n").arg(wmClass).toUtf8());
    }
    auto player = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("orvoruleplayer"), QStringLiteral("OrvoRulePlayer"),
                                      QStringLiteral("--exec"), QStringLiteral(ORVO_PULSE_TEST_CLIENT), QStringLiteral("tone")});
    ASSERT_TRUE(player->isReady()) << player->error().toStdString();
    // Started last, so the window manager keeps it in front.
    auto front = startTestWindowApp({QStringLiteral("--wm-class"), QStringLiteral("orvorulefront"), QStringLiteral("OrvoRuleFront")});
    ASSERT_TRUE(front->isReady()) << front->error().toStdString();

    auto audio = std::make_shared<PulseAudioMonitor>();
    audio->start();
    ASSERT_TRUE(runEventsWithin(kStartBound, [&] {
        const auto streams = audio->playbackStreams();
        return std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s.pid == std::int32_t(player->pid()); });
    })) << "the sound server did not list the player's stream";
    ASSERT_TRUE(runEventsWithin(kStartBound, [&] {
        const auto apps = Workspace::shared().runningApplications(id);
        return !apps.empty() && apps.front()->processIdentifier() == pid_t(player->pid());
    }));

    // Settings kept in a file, with a global timeout far beyond the test: only the rule's own
    // timeout can let the player go.
    const QString settingsFile = dataHome() + QStringLiteral("/rule-e2e-settings.json");
    TestAppGraph graph;
    graph.layers.idleTime = [] { return std::make_shared<X11IdleTimeProvider>(); };
    graph.layers.audioServer = [audio] { return audio; };
    graph.defaults = std::make_shared<UserDefaults>(settingsFile);
    graph.settings = UserSettings::load(graph.defaults);
    graph.settings->quitTimeout = 24 * 3600;
    AppState& state = graph.build();
    state.isMenuBarVisible = true; // one-second cadence
    state.startBackgroundServices();

    {
        AppRulesBridge rules(state.settings, AppRulesBridge::Effects{});
        rules.addRule(id, QStringLiteral("Rule Player"), QStringLiteral("Standard"));
        rules.setValue(QStringLiteral("selected"), id);
        rules.addCapability(QStringLiteral("media"));
        rules.setValue(QStringLiteral("customTimeoutEnabled"), true);
        rules.setValue(QStringLiteral("customTimeout"), kRuleTimeout);
    }
    state.settings.get()->flush();
    const auto stored = UserSettings::load(std::make_shared<UserDefaults>(settingsFile));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->appConfigs.get().count(id), 1u) << "the settings file holds no rule for the player";
    const AppConfig rule = stored->appConfigs.get().at(id);
    EXPECT_TRUE(rule.enableAudioGuard);
    EXPECT_FALSE(rule.enableVideoGuard);
    EXPECT_EQ(rule.customTimeout, kRuleTimeout);

    auto* history = state.activityHistoryStore;
    const auto has = [&](Event::Action action, Event::ReasonCode reason) {
        const auto events = history->events.get();
        return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.bundleId == id && e.action == action && e.reasonCode == reason; });
    };
    const auto kept = [&] {
        const auto reasons = state.autoQuitEngine->protectionReasons.get();
        const auto it = reasons.find(id);
        return it != reasons.end() && it->second.count(ProtectionReason::audioPlaying)
            && has(Event::Action::autoQuitDeferred, Event::ReasonCode::smartGuardProtection);
    };
    // Past the rule's timeout while the tone plays: kept, and the history says why.
    ASSERT_TRUE(runEventsWithin(kKeptBound, kept)) << "the playing application was not kept by its rule's audio guard";
    // And in the passes after.
    FullPasses passes(*state.autoQuitEngine);
    ASSERT_TRUE(passes.awaitMore(3, kStartBound)) << "the engine stopped its passes";
    EXPECT_FALSE(state.autoQuitEngine->autoQuittingBundleIds->count(id));
    EXPECT_FALSE(player->hasExited());

    // Paused, it is an idle application past its timeout.
    player->process().write("cork\n");
    EXPECT_TRUE(runEventsWithin(kKeptBound, [&] {
        return player->hasExited() && has(Event::Action::quitSucceeded, Event::ReasonCode::idleTimeoutReached);
    })) << "the application was not quit after its tone paused";
    EXPECT_FALSE(front->hasExited());
}

} // namespace
} // namespace orvo::test
