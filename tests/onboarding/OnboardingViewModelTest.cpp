// The onboarding walk on virtual time: the step machine, the permission polls and their ends, and a
// notification service that never answers yes never holding the user back.
#include "onboarding/OnboardingBridge.h"
#include "onboarding/OnboardingViewModel.h"
#include "onboarding/PermissionRescueMonitor.h"
#include "appcore/ShellNotificationNames.h"
#include "platform/NotificationCenter.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using Step = OnboardingViewModel::Step;

// A desktop whose answers the test sets; it counts what the model asked of it.
struct ScriptedDesktop {
    bool trusted = false;
    std::optional<QString> frontmost = QStringLiteral("Editor");
    int trustReads = 0;
    int successSounds = 0;
    int samples = 0;
    // Notification answers wait here until the test delivers them.
    std::vector<std::function<void(bool)>> pendingAnswers;

    OnboardingViewModel::Desktop desktop()
    {
        OnboardingViewModel::Desktop d;
        d.accessibilityGranted = [this] {
            ++trustReads;
            return trusted;
        };
        d.frontmostApplicationName = [this] { return frontmost; };
        d.askNotificationServer = [this](std::function<void(bool)> answer) { pendingAnswers.push_back(std::move(answer)); };
        d.sendSampleNotification = [this] { ++samples; };
        d.playSuccess = [this] { ++successSounds; };
        return d;
    }
    void answerAll(bool answered)
    {
        auto answers = std::move(pendingAnswers);
        pendingAnswers.clear();
        for (auto& answer : answers)
            answer(answered);
    }
};

struct OnboardingViewModelTest : ::testing::Test {
    test::ManualScheduler scheduler;
    ScriptedDesktop desk;

    // From a fresh model to the step, the way the buttons go.
    void walkTo(OnboardingViewModel& model, Step step)
    {
        while (model.currentStep() != step) {
            switch (model.currentStep()) {
            case Step::welcome:
                model.wake();
                scheduler.advance(OnboardingViewModel::kWakeDelay);
                break;
            case Step::scenario:
                model.skipScenarioSelection();
                break;
            default:
                model.advance();
            }
        }
    }
};

TEST_F(OnboardingViewModelTest, TheStepMachineMovesOnlyAlongItsOwnPaths)
{
    OnboardingViewModel model(desk.desktop());
    EXPECT_EQ(model.currentStep(), Step::welcome);

    // Waking: awake at once, the next step a second later, however often the button is pressed.
    model.wake();
    model.wake();
    EXPECT_TRUE(model.isAwake());
    scheduler.advance(0.99);
    EXPECT_EQ(model.currentStep(), Step::welcome);
    scheduler.advance(0.01);
    EXPECT_EQ(model.currentStep(), Step::scenario);
    scheduler.advance(5);
    EXPECT_EQ(model.currentStep(), Step::scenario) << "the second press's advance is spent on the scenario step, which ignores it";

    // The scenario steps move only through their own operations.
    model.advance();
    model.advanceToScenarioPreview();
    EXPECT_EQ(model.currentStep(), Step::scenario) << "no preview without a choice";
    model.selectScenario(OnboardingScenario::meeting);
    model.advanceToScenarioPreview();
    EXPECT_EQ(model.currentStep(), Step::scenarioPreview);
    model.advance();
    model.returnToScenarioSelection();
    EXPECT_EQ(model.currentStep(), Step::scenario);
    EXPECT_EQ(model.scenario(), OnboardingScenario::meeting) << "going back keeps the choice";
    model.advanceToScenarioPreview();
    model.continueFromScenarioPreview();
    EXPECT_EQ(model.currentStep(), Step::accessibility);

    model.advance();
    EXPECT_TRUE(model.fullDiskAccessGranted());
    EXPECT_EQ(model.currentStep(), Step::mentalLink) << "nothing to grant on this desktop: the disk-access step passes by itself";
    model.advance();
    EXPECT_EQ(model.currentStep(), Step::complete);
    model.advance();
    model.returnToScenarioSelection();
    EXPECT_EQ(model.currentStep(), Step::complete) << "the end is the end";
}

TEST_F(OnboardingViewModelTest, SkippingTheScenarioDropsTheChoice)
{
    OnboardingViewModel model(desk.desktop());
    walkTo(model, Step::scenario);
    model.selectScenario(OnboardingScenario::work);
    model.skipScenarioSelection();
    EXPECT_EQ(model.currentStep(), Step::accessibility);
    EXPECT_FALSE(model.scenario());
}

TEST_F(OnboardingViewModelTest, LeavingTheWelcomeStepEarlyCancelsTheDelayedAdvance)
{
    // The user leaves the welcome step by hand, and the scenario step too, before the wake's
    // delayed advance falls due: that advance must not carry the accessibility step onwards.
    OnboardingViewModel model(desk.desktop());
    model.wake();
    model.advance();
    model.skipScenarioSelection();
    ASSERT_EQ(model.currentStep(), Step::accessibility);
    scheduler.advance(OnboardingViewModel::kWakeDelay + 1);
    EXPECT_EQ(model.currentStep(), Step::accessibility);

    // A model that goes leaves no work of its own due behind it.
    const std::size_t before = scheduler.pending().size();
    auto gone = std::make_unique<OnboardingViewModel>(desk.desktop());
    gone->wake();
    EXPECT_EQ(scheduler.pending().size(), before + 1);
    gone.reset();
    EXPECT_EQ(scheduler.pending().size(), before);
}

TEST_F(OnboardingViewModelTest, TheAccessibilityPollRunsOnlyOnItsStepAndSeesTheGrant)
{
    OnboardingViewModel model(desk.desktop());
    walkTo(model, Step::scenario);
    EXPECT_FALSE(model.isPolling());
    model.skipScenarioSelection();
    ASSERT_TRUE(model.isPolling());

    const int before = desk.trustReads;
    scheduler.advance(3);
    EXPECT_EQ(desk.trustReads - before, 3) << "once a second";
    EXPECT_FALSE(model.accessibilityGranted());

    // The user starts a window manager: the next tick sees it, once, with the sound and the app.
    desk.trusted = true;
    scheduler.advance(1);
    EXPECT_TRUE(model.accessibilityGranted());
    EXPECT_TRUE(model.showPermissionSuccess());
    EXPECT_EQ(model.activeAppName(), QStringLiteral("Editor"));
    EXPECT_EQ(desk.successSounds, 1);
    desk.frontmost = QStringLiteral("Terminal");
    scheduler.advance(1);
    EXPECT_EQ(model.activeAppName(), QStringLiteral("Terminal")) << "the poll keeps the name current";
    EXPECT_EQ(desk.successSounds, 1);
    desk.frontmost.reset();
    scheduler.advance(1);
    EXPECT_EQ(model.activeAppName(), QStringLiteral("Terminal")) << "an unknown frontmost keeps the last name";

    model.advance();
    EXPECT_FALSE(model.isPolling()) << "leaving the step ends its poll";
    const int after = desk.trustReads;
    scheduler.advance(10);
    EXPECT_EQ(desk.trustReads, after);
}

TEST_F(OnboardingViewModelTest, AGrantBeforeTheStepShowsAtOnceAndACheckAgainLeftBehindNeverRestartsThePoll)
{
    desk.trusted = true;
    OnboardingViewModel model(desk.desktop());
    EXPECT_TRUE(model.accessibilityGranted()) << "read when the model is made";
    EXPECT_EQ(desk.successSounds, 1);

    desk.trusted = false;
    walkTo(model, Step::accessibility);
    model.requestAccessibility();
    model.advance(); // left before the delayed restart of the poll
    scheduler.advance(OnboardingViewModel::kGrantRepollDelay + 1);
    EXPECT_FALSE(model.isPolling());
}

TEST_F(OnboardingViewModelTest, NotificationsNeverBlockTheWayOn)
{
    OnboardingViewModel model(desk.desktop());
    walkTo(model, Step::mentalLink);
    ASSERT_EQ(desk.pendingAnswers.size(), 1u) << "the step asks the server when it is shown";
    EXPECT_EQ(model.notificationStatus(), OnboardingViewModel::NotificationStatus::notDetermined);

    // No server answers: denied, and the flow still goes on.
    desk.answerAll(false);
    EXPECT_EQ(model.notificationStatus(), OnboardingViewModel::NotificationStatus::denied);
    EXPECT_FALSE(model.notificationGranted());
    model.requestNotifications();
    desk.answerAll(false);
    EXPECT_EQ(desk.samples, 0);
    model.advance();
    EXPECT_EQ(model.currentStep(), Step::complete);
}

TEST_F(OnboardingViewModelTest, AServerThatAnswersIsGrantedWithOneSampleAndOneSound)
{
    OnboardingViewModel model(desk.desktop());
    walkTo(model, Step::mentalLink);
    desk.answerAll(false);
    model.requestNotifications();
    desk.answerAll(true);
    EXPECT_TRUE(model.notificationGranted());
    EXPECT_EQ(desk.samples, 1);
    EXPECT_EQ(desk.successSounds, 1);
    model.sendSampleNotification();
    EXPECT_EQ(desk.samples, 2);
}

// The sample is an ordinary notification: a server keeps a critical one on screen until clicked.
TEST_F(OnboardingViewModelTest, TheSampleNotificationIsSentAtNormalUrgency)
{
    const UserNotificationRequest request = OnboardingViewModel::sampleNotificationRequest(1700000000.5);
    EXPECT_EQ(request.interruptionLevel, NotificationInterruptionLevel::active);
    EXPECT_EQ(request.identifier, QStringLiteral("onboarding_test_1700000000.5"));
    EXPECT_EQ(request.soundName, UserNotificationRequest::defaultSoundName());
    EXPECT_FALSE(request.title.isEmpty());
}

TEST_F(OnboardingViewModelTest, AnAnswerForAModelThatIsGoneIsDropped)
{
    auto model = std::make_unique<OnboardingViewModel>(desk.desktop());
    walkTo(*model, Step::mentalLink);
    model.reset();
    desk.answerAll(true);
    EXPECT_EQ(desk.successSounds, 0);
}

TEST_F(OnboardingViewModelTest, TheBridgeAnnouncesTheEndOnceAndNamesTheScenarioTexts)
{
    OnboardingBridge bridge(std::make_unique<OnboardingViewModel>(desk.desktop()));
    int completed = 0;
    QObject::connect(&bridge, &OnboardingBridge::completed, [&] { ++completed; });
    EXPECT_EQ(bridge.value(QStringLiteral("step")), QStringLiteral("welcome"));
    walkTo(bridge.model(), Step::scenario);
    bridge.selectScenario(QStringLiteral("Work")); // not a raw value: nothing chosen
    EXPECT_EQ(bridge.value(QStringLiteral("scenario")), QString());
    bridge.selectScenario(QStringLiteral("everyday"));
    EXPECT_EQ(bridge.value(QStringLiteral("previewKeys")).toStringList(),
              (QStringList{QStringLiteral("Onboarding.Scenario.Everyday.Preview.0"), QStringLiteral("Onboarding.Scenario.Everyday.Preview.1"),
                           QStringLiteral("Onboarding.Scenario.Everyday.Preview.2"), QStringLiteral("Onboarding.Scenario.Everyday.Preview.3")}));
    const auto cards = OnboardingBridge::scenarios();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0].toMap()[QStringLiteral("titleKey")], QStringLiteral("Onboarding.Scenario.Work.Title"));
    EXPECT_EQ(cards[1].toMap()[QStringLiteral("symbol")], QStringLiteral("video"));

    walkTo(bridge.model(), Step::complete);
    bridge.advance();
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(bridge.value(QStringLiteral("step")), QStringLiteral("complete"));
}

// The desktop's announcements (the owner of the listing calling check()) drive the monitor; no
// clock polls the permission.
TEST(PermissionRescueMonitorTest, OpensOnLossClosesOnReturnAndWaitsForOnboarding)
{
    test::ManualScheduler scheduler;
    bool trusted = true;
    bool onboarding = true;
    int shown = 0;
    int closed = 0;
    PermissionRescueMonitor monitor({[&] { return onboarding; }, [&] { return trusted; }, [&] { ++shown; }, [&] { ++closed; }});
    monitor.start();
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "with the window manager there nothing is timed";
    trusted = false;
    monitor.check();
    scheduler.advance(10);
    EXPECT_EQ(shown, 0) << "onboarding asks for the permission itself";

    onboarding = false;
    scheduler.advance(60);
    EXPECT_EQ(shown, 0) << "no poll: the next announcement tells";
    monitor.check();
    scheduler.advance(PermissionRescueMonitor::kRestartGrace - 0.01);
    EXPECT_EQ(shown, 0) << "a window manager that was there may be restarting";
    scheduler.advance(0.05);
    EXPECT_EQ(shown, 1);
    monitor.check();
    scheduler.advance(10);
    EXPECT_EQ(shown, 1) << "a held window is not opened again";

    trusted = true;
    monitor.check();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(monitor.isHoldingWindow());
    trusted = false;
    monitor.check();
    scheduler.advance(PermissionRescueMonitor::kRestartGrace);
    EXPECT_EQ(shown, 2) << "a second loss opens it again";
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// A started monitor after onboarding, with the window manager there.
struct TrustedRescueMonitor {
    TrustedRescueMonitor() { monitor.start(); }
    test::ManualScheduler scheduler;
    bool trusted = true;
    int shown = 0;
    PermissionRescueMonitor monitor{{[] { return false; }, [this] { return trusted; }, [this] { ++shown; }, [] {}}};
};

// At login the window manager may come up after Orvo: absence from the start is "not yet".
TEST(PermissionRescueMonitorTest, AbsenceFromTheStartWaitsThirtySecondsAndALossAfterTrustDoesNot)
{
    struct Case {
        const char* name;
        std::optional<double> trustComesAt; // unset: never
        int shownAt30;
        int shownAt40;
    };
    for (const Case& c : {Case{"window manager after 5 s", 5.0, 0, 0}, Case{"after 29 s", 29.0, 0, 0},
                          Case{"never", std::nullopt, 1, 1}}) {
        test::ManualScheduler scheduler;
        bool trusted = false;
        int shown = 0;
        PermissionRescueMonitor monitor({[] { return false; }, [&] { return trusted; }, [&] { ++shown; }, [] {}});
        monitor.start();
        if (c.trustComesAt) {
            scheduler.advance(*c.trustComesAt - 0.5);
            trusted = true;
            monitor.check();
            scheduler.advance(30 - *c.trustComesAt + 0.5);
        } else {
            scheduler.advance(29.9);
            EXPECT_EQ(shown, 0) << c.name;
            scheduler.advance(0.1);
        }
        EXPECT_EQ(shown, c.shownAt30) << c.name;
        scheduler.advance(10);
        EXPECT_EQ(shown, c.shownAt40) << c.name;
    }

    // A window manager that was there and goes is missed once it has not come back within the
    // restart grace, however soon after the start.
    TrustedRescueMonitor rig;
    rig.scheduler.advance(1);
    rig.trusted = false;
    rig.monitor.check();
    rig.scheduler.advance(PermissionRescueMonitor::kRestartGrace + 0.5);
    EXPECT_EQ(rig.shown, 1);
}

// A window manager restarted while an Orvo window is active: the activation that follows finds it
// gone for a moment, which is a restart and shows nothing; one that stays away is missed once the
// grace has passed, by a one-shot check rather than a faster poll.
TEST(PermissionRescueMonitorTest, AWindowManagerThatComesBackWithinTheGraceIsARestart)
{
    TrustedRescueMonitor rig;
    auto& scheduler = rig.scheduler;
    auto& trusted = rig.trusted;
    auto& shown = rig.shown;
    auto& monitor = rig.monitor;
    scheduler.advance(40);
    for (int restart = 0; restart < 3; ++restart) {
        trusted = false;
        NotificationCenter::defaultCenter().post(ShellNotificationNames::applicationDidBecomeActive);
        scheduler.advance(0.3);
        trusted = true;
        scheduler.advance(PermissionRescueMonitor::kRestartGrace * 2);
    }
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(scheduler.repeatingTimers().empty()) << "nothing polls the permission";

    trusted = false;
    NotificationCenter::defaultCenter().post(ShellNotificationNames::applicationDidBecomeActive);
    scheduler.advance(PermissionRescueMonitor::kRestartGrace - 0.01);
    EXPECT_EQ(shown, 0);
    scheduler.advance(0.05);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(monitor.isHoldingWindow());
}

void becomeActive() { NotificationCenter::defaultCenter().post(ShellNotificationNames::applicationDidBecomeActive); }

TEST_F(OnboardingViewModelTest, BecomingActiveReadsThePermissionsAgainBetweenPolls)
{
    auto model = std::make_unique<OnboardingViewModel>(desk.desktop());
    walkTo(*model, Step::accessibility);
    scheduler.advance(0.1);
    desk.trusted = true;
    becomeActive();
    scheduler.runPending();
    EXPECT_TRUE(model->accessibilityGranted()) << "at once, not at the next one-second poll";

    walkTo(*model, Step::mentalLink);
    desk.answerAll(false);
    becomeActive();
    scheduler.runPending();
    ASSERT_EQ(desk.pendingAnswers.size(), 1u) << "the notification server is asked again";
    desk.answerAll(true);
    EXPECT_TRUE(model->notificationGranted());

    const int reads = desk.trustReads;
    model.reset();
    becomeActive();
    scheduler.runPending();
    EXPECT_EQ(desk.trustReads, reads) << "a model that is gone reads nothing";
}

TEST(PermissionRescueMonitorTest, BecomingActiveChecksAtOnceAndOnlyOnceStarted)
{
    test::ManualScheduler scheduler;
    bool trusted = false;
    int shown = 0;
    int closed = 0;
    auto monitor = std::make_unique<PermissionRescueMonitor>(
        PermissionRescueMonitor::Hooks{[] { return false; }, [&] { return trusted; }, [&] { ++shown; }, [&] { ++closed; }});
    becomeActive();
    scheduler.runPending();
    EXPECT_EQ(shown, 0) << "not before the services run";
    // Held at the start and lost since: missed once the restart grace has passed (absence from the
    // start waits longer, above).
    trusted = true;
    monitor->start();
    trusted = false;
    becomeActive();
    scheduler.runPending();
    EXPECT_EQ(shown, 0);
    scheduler.advance(PermissionRescueMonitor::kRestartGrace);
    EXPECT_EQ(shown, 1);
    trusted = true;
    scheduler.advance(0.5);
    becomeActive();
    scheduler.runPending();
    EXPECT_EQ(closed, 1) << "the permission is back: the window goes before the next poll";
    monitor.reset();
    trusted = false;
    becomeActive();
    scheduler.runPending();
    EXPECT_EQ(shown, 1);
}

} // namespace
} // namespace orvo
