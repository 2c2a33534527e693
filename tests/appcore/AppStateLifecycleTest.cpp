// The application state over fake platform layers (TestAppGraph): onboarding, trust, the run-time
// observers and the settings relay.
#include "appcore/AppState.h"
#include "appcore/ShellNotificationNames.h"
#include "autoquit/AutoQuitEngine.h"
#include "history/NotificationManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "processes/ProcessMonitor.h"
#include "settings/AppNotifications.h"
#include "settings/UserSettings.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TestAppGraph.h"
#include "support/WriteFailure.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo {
namespace {

// The tests read and write this key straight in graph.defaults, so it has to be the string the
// state itself uses. With another string a stored completion would go unnoticed and
// AReturningUserIsNotOnboardedAgain would fail.
const QString kOnboardedKey = QStringLiteral("hasCompletedOnboarding_v2");

class AppStateLifecycleTest : public ::testing::Test {
protected:
    // The fake goes into the layers before a test body calls graph.build(), so the state is built
    // on it from the start.
    void SetUp() override { graph.layers.workspace = &workspace; }

    // Members are destroyed in reverse order: the graph goes first, while the workspace it points
    // to and the scheduler still exist. Keep graph last.
    test::ManualScheduler scheduler;
    test::FakeWorkspace workspace;
    test::TestAppGraph graph;
};

TEST_F(AppStateLifecycleTest, TheDefaultsKeyDecidesOnboardingAndTheSettingsFollowIt)
{
    // The settings claim onboarding is done while the defaults hold no key. The two sources
    // disagree on purpose, so the expectations below show which one wins.
    graph.settings = std::make_shared<UserSettings>();
    graph.settings->hasCompletedOnboarding = true;
    auto& state = graph.build();
    EXPECT_TRUE(state.showOnboarding.get()) << "no key: onboarding is due";
    EXPECT_FALSE(state.settings.get()->hasCompletedOnboarding.get()) << "the settings follow the key";

    // Without this flag a notification that is not posted would skip the checks inside the
    // observer and the test would still pass.
    bool sawCompletion = false;
    const auto observer = NotificationCenter::defaultCenter().addObserver(ShellNotificationNames::onboardingCompleted, [&](const Notification&) {
        // Everything is recorded before anyone hears of it.
        EXPECT_EQ(graph.defaults->boolean(kOnboardedKey), true);
        EXPECT_FALSE(state.showOnboarding.get());
        EXPECT_TRUE(state.showMenuBarHereHint.get());
        sawCompletion = true;
    });
    // The flag is checked straight after this call with no scheduler step between, so the
    // notification has to be delivered before completeOnboarding() returns.
    state.completeOnboarding();
    EXPECT_TRUE(sawCompletion);
    EXPECT_TRUE(state.settings.get()->hasCompletedOnboarding.get());
}

TEST_F(AppStateLifecycleTest, AReturningUserIsNotOnboardedAgain)
{
    // Written before build(), because the state decides about onboarding while it is being built.
    graph.defaults->setBool(kOnboardedKey, true);
    EXPECT_FALSE(graph.build().showOnboarding.get());
}

TEST_F(AppStateLifecycleTest, LosingTrustPausesTheEngineAndItsReturnResumesIt)
{
    auto& state = graph.build();
    state.startBackgroundServices();
    // Capturing begins after the services have started, so the entries looked at below come from
    // the trust changes and not from the start.
    test::LogCapture log;
    // Assigning the property is enough to set off the whole reaction. No scheduler step follows,
    // so the revoked flag, the pause and the log line must all be in place when the assignment
    // returns.
    state.processMonitor->isTrusted = false;
    EXPECT_TRUE(state.isPermissionRevoked.get());
    EXPECT_TRUE(state.autoQuitEngine->isPaused());
    EXPECT_TRUE(log.contains(QStringLiteral("window control lost (no EWMH window manager or no XTEST on the display): auto-quit paused until it returns.")));
    // A window manager's restart comes this way too, and shows no window: nothing here is an error.
    for (const auto& entry : log.entries()) {
        // Other entries may have any type. The contains() check above has already shown that the
        // message is there, so this loop does not pass merely for want of a match.
        if (entry.message.startsWith(QStringLiteral("window control lost"))) {
            EXPECT_EQ(entry.type, QtInfoMsg);
        }
    }

    state.processMonitor->isTrusted = true;
    EXPECT_FALSE(state.isPermissionRevoked.get());
    EXPECT_FALSE(state.autoQuitEngine->isPaused());
    EXPECT_TRUE(log.contains(QStringLiteral("window control restored: the window manager and key simulation answer again.")));

    // Trust while nothing was revoked changes nothing.
    state.autoQuitEngine->pause();
    // The engine was paused directly while isPermissionRevoked is false. A handler that resumed on
    // each true would undo a pause that had nothing to do with trust.
    state.handleAccessibilityTrustChange(true);
    EXPECT_TRUE(state.autoQuitEngine->isPaused());
}

TEST_F(AppStateLifecycleTest, RecordingAShortcutTurnsTheHotKeysOffMeanwhile)
{
    auto& state = graph.build();
    std::vector<bool> enabled;
    // Each call is kept in order, so a repeated or missing report fails as well as a wrong one.
    // Recording on gives false, recording off gives true.
    state.onHotkeysEnabledChanged = [&](bool on) { enabled.push_back(on); };
    state.isRecordingShortcut = true;
    state.isRecordingShortcut = false;
    EXPECT_EQ(enabled, (std::vector<bool>{false, true}));
}

TEST_F(AppStateLifecycleTest, QuitAllShowsItsEffectAtOnceAndActivationsOfOthersAreRemembered)
{
    workspace.addApp({.pid = 5101, .bundleIdentifier = QStringLiteral("org.example.Editor"), .name = QStringLiteral("Editor")});
    // This entry stands for Orvo itself, and its activation must not replace the remembered
    // application.
    workspace.addApp({.pid = 5102, .bundleIdentifier = QStringLiteral("com.brumix.Orvo"), .name = QStringLiteral("Orvo")});
    auto& state = graph.build();
    state.startBackgroundServices();
    // Lets the work queued by the start finish before the request is posted.
    scheduler.runPending();

    NotificationCenter::defaultCenter().post(AppNotifications::quitAllRequested);
    // Checked before any time passes: the effect must not wait for the delayed quitting.
    EXPECT_TRUE(state.isNukeEffectActive.get());

    workspace.activateApp(5101);
    EXPECT_EQ(state.lastActiveProcessId, 5101);
    workspace.activateApp(5102);
    EXPECT_EQ(state.lastActiveProcessId, 5101) << "Orvo's own activation is not remembered";
    // Runs the delayed work here, while the state and the fakes it uses are still alive.
    scheduler.advance(3); // the quit-all itself
}

TEST_F(AppStateLifecycleTest, ABurstOfSettingsChangesReachesTheInterfaceAtMostEvery200Milliseconds)
{
    auto& state = graph.build();
    int relayed = 0;
    const auto subscription = state.objectWillChange.subscribe([&] { ++relayed; });
    auto settings = state.settings.get();
    // Ten changes 0.01 s apart take 0.1 s, half of the 200 ms interval. The change at 0 is relayed
    // at once and the other nine wait.
    for (int i = 0; i < 10; ++i) {
        settings->quitTimeout = 100 + i;
        scheduler.advance(0.01);
    }
    EXPECT_EQ(relayed, 1) << "the first change at once";
    // Moves the clock from 0.1 s to 0.3 s, past the end of the interval at 0.2 s, where the nine
    // held changes come out as a single relay.
    scheduler.advance(0.2);
    EXPECT_EQ(relayed, 2) << "the rest of the burst as one";
    // With no further change, the relay of the held ones must not set off another.
    scheduler.advance(1);
    EXPECT_EQ(relayed, 2);

    // A replaced settings object is relayed, the old one no longer.
    auto replacement = std::make_shared<UserSettings>();
    state.useSettings(replacement);
    // The swap may itself be relayed. Letting a second pass before the counter is cleared closes
    // any open interval, so the change to 6 below can be relayed at once.
    scheduler.advance(1);
    relayed = 0;
    settings->quitTimeout = 5;
    EXPECT_EQ(relayed, 0);
    replacement->quitTimeout = 6;
    EXPECT_EQ(relayed, 1);
    EXPECT_EQ(state.autoQuitEngine->settings.get(), replacement);
}

TEST_F(AppStateLifecycleTest, AWriteThatKeepsFailingIsToldOnceAndWhatItKeptIsWrittenAtTermination)
{
    const auto failure = test::WriteFailure::makeAny();
    ASSERT_TRUE(failure);
    const QString path = failure->folder() + QStringLiteral("/com.brumix.Orvo.json");
    // The defaults are put on the folder whose writes can be made to fail, before build() hands
    // them to the services.
    graph.defaults = std::make_shared<UserDefaults>(path);
    auto& state = graph.build();
    // Counts by identifier, so a notice about something else does not disturb the result.
    const auto notices = [&] {
        return std::count_if(graph.notificationCenter.added.begin(), graph.notificationCenter.added.end(),
                             [](const UserNotificationRequest& r) { return r.identifier == NotificationManager::unsavedChangesNotificationIdentifier; });
    };
    // Counts the withdrawal calls that name the notice, not the identifiers inside them.
    const auto withdrawn = [&] {
        return std::count_if(graph.notificationCenter.removedDeliveredCalls.begin(), graph.notificationCenter.removedDeliveredCalls.end(),
                             [](const QStringList& ids) { return ids.contains(NotificationManager::unsavedChangesNotificationIdentifier); });
    };

    // A rule change: a settings write and a history write, both failing and retried for minutes.
    failure->fail();
    state.settings.get()->toggleBlacklist(QStringLiteral("org.orvo.kept"));
    scheduler.advance(300);
    ASSERT_EQ(notices(), 1) << "told once while it keeps failing";
    EXPECT_EQ(graph.notificationCenter.added.back().title, QStringLiteral("Orvo Cannot Save Your Changes"));
    EXPECT_EQ(withdrawn(), 0);

    // Writing works again just before the user quits: nothing is lost, and the notice goes.
    failure->mend();
    // No scheduler step follows, so this call has to finish the writes itself, without waiting for
    // the next retry.
    state.flushForTermination();
    // A second object on the same path reads what reached the disk. Asking graph.defaults would
    // also succeed with values held only in memory.
    const UserDefaults stored(path);
    const auto settings = UserSettings::decoded(stored.data(QString::fromLatin1(UserSettings::kUserDefaultsKey)).value_or(QByteArray()));
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->isBlacklisted(QStringLiteral("org.orvo.kept")));
    const auto history = stored.data(QStringLiteral("activityHistory.events"));
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->contains("org.orvo.kept"));
    EXPECT_EQ(withdrawn(), 1);
    // The successful write withdraws the notice and must not add another one.
    EXPECT_EQ(notices(), 1);
}

} // namespace
} // namespace orvo
