#include "AutoQuitEngineTestSupport.h"

#include "autoquit/AutoQuitBackgroundThrottlePolicy.h"

using namespace orvo;
using namespace orvo::test;

namespace {

// Armed timers as (interval, tolerance).
using Timers = std::vector<std::pair<double, double>>;

class AutoQuitCadenceTest : public AutoQuitEngineFixture {
public:
    // Started with one idle candidate listed, so passes do not suspend the timer.
    void startWithCandidate()
    {
        addApp(10, kEditor);
        engine->start(attention);
        scheduler.runPending();
    }

    // Counts dock-windowless work; holds it while `dockHold` is set.
    void installDockProcessor()
    {
        engine->dockWindowlessProcessor = [this](std::vector<AppInfo>) -> QCoro::Task<void> {
            ++dockCalls;
            if (dockHold)
                co_await dockHold->wait();
        };
    }

    int dockCalls = 0;
    std::unique_ptr<PendingValue<bool>> dockHold;
};

} // namespace

TEST(AutoQuitBackgroundThrottlePolicyTest, IntervalTable)
{
    struct Case {
        double base;
        bool visible, dock, hasCandidate, locked, battery;
        double idle;
        double expected;
    };
    const Case cases[] = {
        {5, false, false, true, false, false, 0, 5},
        {1, true, false, true, true, true, 400, 1},   // an open interface keeps the base
        {5, false, true, false, true, false, 1000, 5}, // so does dock-windowless mode
        {5, false, false, true, true, true, 400, 60},
        {5, false, false, false, true, false, 0, 60},
        {5, false, false, true, false, false, 900, 30},
        {5, false, false, true, false, false, 899.9, 5},
        {5, false, false, true, false, true, 300, 30},
        {5, false, false, true, false, true, 299.9, 5},
        {5, false, false, true, false, false, 300, 5}, // on mains 300 s is not enough
        {5, false, false, false, false, false, 0, 30},
        {45, false, false, false, false, false, 0, 45},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutoQuitBackgroundThrottlePolicy::interval(c.base, c.visible, c.dock, c.hasCandidate, c.locked, c.battery, c.idle),
                  c.expected)
            << "base " << c.base << " visible " << c.visible << " dock " << c.dock << " candidate " << c.hasCandidate << " locked "
            << c.locked << " battery " << c.battery << " idle " << c.idle;

    // Asked lazily, the same answers; the idle time (an X round trip) and the power source only
    // when they could widen the interval, and the lock never while the interface is open.
    for (const Case& c : cases) {
        int lockAsked = 0, batteryAsked = 0, idleAsked = 0;
        const double interval = AutoQuitBackgroundThrottlePolicy::interval(
            c.base, c.visible, c.dock, c.hasCandidate, [&] { return ++lockAsked, c.locked; },
            [&] { return ++batteryAsked, c.battery; }, [&] { return ++idleAsked, c.idle; });
        EXPECT_EQ(interval, c.expected);
        const bool open = c.visible || c.dock;
        const bool idleMatters = !open && !c.locked && c.hasCandidate && c.base < 30;
        EXPECT_EQ(lockAsked, open ? 0 : 1) << "base " << c.base << " visible " << c.visible;
        EXPECT_EQ(idleAsked, idleMatters ? 1 : 0) << "base " << c.base << " locked " << c.locked << " candidate " << c.hasCandidate;
        EXPECT_LE(batteryAsked, idleAsked);
    }
}

TEST_F(AutoQuitCadenceTest, EngineIntervalFollowsAttentionLockPowerAndIdleTime)
{
    startWithCandidate();
    EXPECT_EQ(engine->timerInterval(), 5);
    power.setOnBattery(true);
    idle->idleTime = 400;
    wait(400); // idle time only grows with the clock
    session.setScreenLocked(true);
    EXPECT_EQ(engine->timerInterval(), 60);
    session.setScreenLocked(false);
    EXPECT_EQ(engine->timerInterval(), 30);
    idle->idleTime = std::nullopt; // unmeasurable: a user at the keyboard
    EXPECT_EQ(engine->timerInterval(), 5);

    session.setScreenLocked(true);
    attention.isUserWatching = true;
    scheduler.runPending();
    EXPECT_EQ(engine->timerInterval(), 1);
    EXPECT_EQ(engine->timerCadenceState().interval, 1.0);
    EXPECT_DOUBLE_EQ(engine->currentTimerTolerance(), 0.2);

    attention.isUserWatching = false;
    settings->enableDockWindowlessAutoQuit = true;
    scheduler.runPending();
    EXPECT_EQ(engine->timerInterval(), 1) << "dock-windowless mode ignores the lock";
}

// Each reading is an X round trip; until the last one carried forward could reach a threshold, the
// pace is settled without one.
TEST_F(AutoQuitCadenceTest, TheIdleTimeIsAskedOnlyWhenItCouldReachAThreshold)
{
    startWithCandidate();
    const int atStart = idle->calls;
    EXPECT_GE(atStart, 1);
    wait(295); // 59 ticks
    EXPECT_EQ(idle->calls, atStart) << "a reading of 0 carried 295 s forward is below 300 s";
    wait(10);
    EXPECT_EQ(idle->calls, atStart + 1) << "asked once the bound passed 300 s; the user had typed";
    wait(290);
    EXPECT_EQ(idle->calls, atStart + 1);

    // A user away is asked after at each tick, and the pace widens once the idle time reaches 900 s.
    idle->idleTime = 900;
    wait(15);
    EXPECT_EQ(engine->timerCadenceState().interval, 30.0);
    const int away = idle->calls;
    wait(60);
    EXPECT_LE(idle->calls, away + 2) << "one question per 30 s tick";
    idle->idleTime = 0;
    wait(30);
    EXPECT_EQ(engine->timerCadenceState().interval, 5.0);
}

TEST_F(AutoQuitCadenceTest, TicksRequestFullPassesAtTheCadence)
{
    startWithCandidate();
    EXPECT_EQ(passCount(), 1u) << "start requests the first full pass";
    EXPECT_EQ(engine->timerCadenceState().interval, 5.0);
    EXPECT_TRUE(scheduler.repeatingTimers().empty()) << "out of sight the timer is a one-shot";
    wait(29.9);
    EXPECT_EQ(passCount(), 1u) << "no clock runs out within 30 s: the safety net comes first";
    wait(0.1);
    EXPECT_EQ(passCount(), 2u);

    // Opening the interface wakes a pass at once and speeds the timer up.
    attention.isUserWatching = true;
    scheduler.runPending();
    EXPECT_EQ(passCount(), 3u);
    EXPECT_EQ(scheduler.repeatingTimers(), (Timers{{1.0, 0.2}}));
    wait(3);
    EXPECT_EQ(passCount(), 6u);

    attention.isUserWatching = false;
    scheduler.runPending();
    EXPECT_EQ(engine->timerCadenceState().interval, 5.0);
    EXPECT_TRUE(scheduler.repeatingTimers().empty());
    wait(30);
    EXPECT_EQ(passCount(), 7u);
}

// Out of sight only a clock running out needs a pass: the timer wakes once at the earliest
// deadline (or at the 30-second safety net before it), and the quit comes at the deadline, not
// at the next 5-second tick after it. A clock set from outside re-arms it.
TEST_F(AutoQuitCadenceTest, OutOfSightPassesComeAtTheEarliestDeadline)
{
    settings->quitTimeout = 100;
    startWithCandidate();
    wait(99.9);
    EXPECT_EQ(passCount(), 4u) << "at 0, 30, 60 and 90 s, not every 5 s";
    EXPECT_FALSE(wasAskedToQuit(10));
    wait(0.2);
    EXPECT_TRUE(wasAskedToQuit(10));

    addApp(11, QStringLiteral("org.example.Other"));
    scheduler.runPending();
    engine->setIdleTime(QStringLiteral("org.example.Other"), scheduler.now() - 95);
    wait(4.9);
    EXPECT_FALSE(wasAskedToQuit(11));
    wait(0.2);
    EXPECT_TRUE(wasAskedToQuit(11)) << "the clock set from outside runs out 5 s later";
}

TEST_F(AutoQuitCadenceTest, NothingToQuitWithTheInterfaceHiddenStopsTheTimerUntilAnEventWakesIt)
{
    engine->start(attention);
    scheduler.runPending();
    EXPECT_EQ(passCount(), 1u);
    EXPECT_TRUE(engine->fullScanSuspended());
    EXPECT_FALSE(engine->hasTimer());
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "no scheduled work left";
    wait(600);
    EXPECT_EQ(passCount(), 1u);

    // Waking from sleep and the session coming back each run a pass (which finds nothing again).
    session.wake();
    scheduler.runPending();
    EXPECT_EQ(passCount(), 2u);
    session.setSessionActive(false);
    scheduler.runPending();
    EXPECT_EQ(passCount(), 2u);
    session.setSessionActive(true);
    scheduler.runPending();
    EXPECT_EQ(passCount(), 3u);
    EXPECT_FALSE(engine->hasTimer());

    workspace.launch({.pid = 20, .bundleIdentifier = kEditor});
    monitor->refreshApps();
    scheduler.runPending();
    EXPECT_EQ(passCount(), 4u);
    EXPECT_TRUE(engine->hasTimer());
}

// With the monitor's own 30-second refresh running, as in the application.
TEST_F(AutoQuitCadenceTest, AStoppedTimerSleepsThroughListingRefreshesAndWakesOnRealChangesOnly)
{
    std::vector<QString> kept;
    for (int i = 0; i < 6; ++i)
        kept.push_back(QStringLiteral("org.example.Kept%1").arg(i));
    settings->whitelist = kept;
    for (int i = 0; i < 5; ++i)
        addApp(100 + i, kept[i]);
    auto& root = AppState::shared();
    monitor->startAdaptiveRefresh({false, root.isMenuBarVisible, root.settings});
    engine->start(root.attentionSkill);
    scheduler.runPending();
    EXPECT_EQ(passCount(), 1u);
    EXPECT_FALSE(engine->hasTimer());

    wait(600);
    EXPECT_EQ(passCount(), 1u) << "the hidden listing refreshes found the same five applications";

    // New resource figures are no reason to look again; a pin is.
    monitor->runningApps.modify([](std::vector<AppInfo>& apps) {
        apps[0].cpuUsage = 40;
        apps[0].memoryUsage = 512;
        apps[0].relatedPids = {900};
    });
    scheduler.runPending();
    EXPECT_EQ(passCount(), 1u);
    monitor->togglePin(101);
    scheduler.runPending();
    EXPECT_EQ(passCount(), 2u);

    // A launch wakes it at once, and the listing that follows half a second later once more.
    workspace.launch({.pid = 105, .bundleIdentifier = kept[5]});
    scheduler.runPending();
    EXPECT_EQ(passCount(), 3u);
    wait(0.5);
    EXPECT_EQ(passCount(), 4u);
    wait(60);
    EXPECT_EQ(passCount(), 4u);
    EXPECT_FALSE(engine->hasTimer());

    // An application that only the listing notices (no launch announced) wakes it too.
    workspace.addApp({.pid = 106, .bundleIdentifier = kEditor});
    wait(30);
    EXPECT_EQ(passCount(), 5u);
    EXPECT_TRUE(engine->hasTimer()) << "a candidate keeps the timer running";
}

TEST_F(AutoQuitCadenceTest, UnchangedIntervalKeepsTheTimerAndAChangedOneReArmsIt)
{
    startWithCandidate();
    wait(3);
    engine->applyTimerCadence();
    wait(27);
    EXPECT_EQ(passCount(), 2u) << "the one-shot at 30 s was not moved";

    wait(1);
    session.setScreenLocked(true);
    scheduler.runPending();
    EXPECT_EQ(engine->timerCadenceState().interval, 60.0);
    EXPECT_EQ(scheduler.repeatingTimers(), (Timers{{60.0, 1.0}}));
    wait(59);
    EXPECT_EQ(passCount(), 2u);
    wait(1);
    EXPECT_EQ(passCount(), 3u);
}

TEST_F(AutoQuitCadenceTest, WithBothModesOffThereIsNoTimerAndABurstOfChangesReconcilesOnce)
{
    settings->enableAutoQuit = false;
    addApp(10, kEditor);
    engine->start(attention);
    scheduler.runPending();
    EXPECT_FALSE(engine->hasTimer());
    EXPECT_EQ(passCount(), 0u);

    settings->enableAutoQuit = true;
    settings->quitTimeout = 600;
    settings->blacklist.modify([](auto& l) { l.push_back(QStringLiteral("org.example.Other")); });
    scheduler.runPending();
    EXPECT_TRUE(engine->hasTimer());
    EXPECT_EQ(passCount(), 1u);
}

TEST_F(AutoQuitCadenceTest, ReplacedSettingsCarryTheSubscriptions)
{
    startWithCandidate();
    auto previous = settings;
    auto replacement = std::make_shared<UserSettings>();
    engine->settings = replacement;
    scheduler.runPending();
    const auto before = passCount();

    previous->enableAutoQuit = false;
    scheduler.runPending();
    EXPECT_EQ(passCount(), before) << "the old settings object still drives the engine";
    EXPECT_TRUE(engine->hasTimer());

    replacement->enableAutoQuit = false;
    scheduler.runPending();
    EXPECT_FALSE(engine->hasTimer());
}

TEST_F(AutoQuitCadenceTest, ARunningFullPassAbsorbsRequestsAndADockPassQueuesOne)
{
    addApp(10, kEditor);
    installDockProcessor();
    leases.pending = std::make_unique<PendingValue<bool>>(true);
    engine->requestScan(AutoQuitScanKind::full);
    scheduler.runPending();
    ASSERT_EQ(passCount(), 1u);
    engine->requestScan(AutoQuitScanKind::full);
    engine->requestScan(AutoQuitScanKind::dockWindowless);
    EXPECT_EQ(engine->refreshState(), (AutoQuitRefreshState{AutoQuitScanKind::full, std::nullopt}));
    leases.pending.reset();
    scheduler.runPending();
    EXPECT_EQ(passCount(), 1u);
    EXPECT_EQ(engine->refreshState(), AutoQuitRefreshState{});

    settings->enableDockWindowlessAutoQuit = true;
    dockHold = std::make_unique<PendingValue<bool>>(true);
    engine->requestScan(AutoQuitScanKind::dockWindowless);
    scheduler.runPending();
    ASSERT_EQ(dockCalls, 1);
    engine->requestScan(AutoQuitScanKind::dockWindowless);
    engine->requestScan(AutoQuitScanKind::full);
    EXPECT_EQ(engine->refreshState(), (AutoQuitRefreshState{AutoQuitScanKind::dockWindowless, AutoQuitScanKind::full}));
    dockHold.reset();
    scheduler.runPending();
    EXPECT_EQ(passCount(), 2u) << "the queued full pass runs right after";
    EXPECT_EQ(dockCalls, 2) << "inside the full pass only";
    EXPECT_EQ(engine->refreshState(), AutoQuitRefreshState{});
}

TEST_F(AutoQuitCadenceTest, DockWindowlessModeRunsAFullPassAtMostEveryFiveSeconds)
{
    settings->enableDockWindowlessAutoQuit = true;
    installDockProcessor();
    startWithCandidate();
    EXPECT_EQ(engine->timerCadenceState().interval, 1.0);
    EXPECT_EQ(passCount(), 1u);
    wait(4);
    EXPECT_EQ(passCount(), 1u);
    EXPECT_EQ(dockCalls, 5) << "one inside the full pass, four on the ticks between";
    wait(1);
    EXPECT_EQ(passCount(), 2u);

    // A wake is always a full pass.
    wait(1);
    workspace.launch({.pid = 20, .bundleIdentifier = QStringLiteral("org.example.New")});
    scheduler.runPending();
    EXPECT_EQ(passCount(), 3u);
}

TEST_F(AutoQuitCadenceTest, PauseHoldsUntilResume)
{
    startWithCandidate();
    engine->pause();
    EXPECT_FALSE(engine->hasTimer());
    wait(60);
    workspace.launch({.pid = 20, .bundleIdentifier = QStringLiteral("org.example.New")});
    monitor->refreshApps();
    attention.isUserWatching = true;
    settings->quitTimeout = 60;
    engine->requestScan(AutoQuitScanKind::full);
    scheduler.runPending();
    wait(60);
    EXPECT_EQ(passCount(), 1u);
    EXPECT_FALSE(engine->hasTimer());

    engine->resume();
    scheduler.runPending();
    EXPECT_EQ(passCount(), 2u);
    EXPECT_TRUE(engine->hasTimer());
}

TEST_F(AutoQuitCadenceTest, APassThatSpansAPauseNeitherQuitsNorFreesTheSchedulerOfALaterPass)
{
    addApp(10, kEditor);
    pass();
    wait(901);

    auto first = std::make_unique<PendingValue<bool>>(true);
    leases.pending = std::make_unique<PendingValue<bool>>(true);
    engine->start(attention);
    scheduler.runPending();
    ASSERT_EQ(passCount(), 2u);
    std::swap(first, leases.pending); // the running pass waits on `first`

    engine->pause();
    engine->resume();
    scheduler.runPending();
    ASSERT_EQ(passCount(), 3u);

    first->resolve(true);
    scheduler.runPending();
    wait(0.5);
    EXPECT_FALSE(wasAskedToQuit(10)) << "the paused pass carried out its decision";
    EXPECT_TRUE(engine->autoQuittingBundleIds->empty());
    EXPECT_EQ(engine->refreshState().runningKind, AutoQuitScanKind::full);
    engine->requestScan(AutoQuitScanKind::full);
    scheduler.runPending();
    EXPECT_EQ(passCount(), 3u) << "a third pass started beside the running one";

    leases.pending->resolve(true);
    scheduler.runPending();
    wait(2);
    EXPECT_EQ(quitRequests(10), 1);
}

TEST_F(AutoQuitCadenceTest, StartedFromTheRootObjectFollowsItsMenuBarVisibility)
{
    addApp(10, kEditor);
    engine->start(AppState::shared().attentionSkill);
    scheduler.runPending();
    EXPECT_EQ(engine->timerCadenceState().interval, 5.0);
    AppState::shared().isMenuBarVisible = true;
    scheduler.runPending();
    EXPECT_TRUE(engine->isMenuBarVisible());
    EXPECT_EQ(engine->timerCadenceState().interval, 1.0);
}

TEST_F(AutoQuitCadenceTest, SecondStartOnlyResumes)
{
    startWithCandidate();
    const auto subscribers = workspace.didLaunchApplication.subscriberCount();
    engine->pause();
    engine->start(attention);
    scheduler.runPending();
    EXPECT_TRUE(engine->hasTimer());
    EXPECT_EQ(workspace.didLaunchApplication.subscriberCount(), subscribers);
    EXPECT_EQ(passCount(), 2u);
}

TEST_F(AutoQuitCadenceTest, ActivationRestartsTheClocksOfTheApplicationAndItsVariantsAndWakes)
{
    startWithCandidate();
    const QString variant = kEditor + QStringLiteral("#work");
    const QString neighbour = kEditor + QStringLiteral("Pro");
    for (const QString& id : {kEditor, variant, neighbour})
        engine->setIdleTime(id, 0);
    const auto before = passCount();
    workspace.activateApp(10);
    scheduler.runPending();
    EXPECT_FALSE(hasClock(variant));
    EXPECT_TRUE(hasClock(neighbour));
    EXPECT_EQ(passCount(), before + 1);
    EXPECT_FALSE(hasClock(kEditor)) << "frontmost now, so no clock is started for it";
}

TEST_F(AutoQuitCadenceTest, TicksAfterTheEngineIsGoneDoNothing)
{
    startWithCandidate();
    ASSERT_TRUE(engine->hasTimer());
    const auto passes = passCount();
    engine.reset();
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "the engine's timer stays armed";
    wait(60);
    EXPECT_EQ(passCount(), passes);
    EXPECT_TRUE(workspace.terminateRequests.empty());
}

// ---- the end of a protection ----

namespace {

struct ProtectionEnd {
    const char* name;
    // Protects the editor before the engine starts.
    std::function<void(AutoQuitEngineFixture&)> protect;
    // Seconds after the start at which the protection ends, and how.
    double after;
    std::function<void(AutoQuitEngineFixture&)> end;
};

void PrintTo(const ProtectionEnd& c, std::ostream* os) { *os << c.name; }

class ProtectionEndTest : public AutoQuitCadenceTest, public ::testing::WithParamInterface<ProtectionEnd> {};

void protectByCamera(AutoQuitEngineFixture& f)
{
    f.setRule(kEditor, [](AppConfig& c) { c.enableCameraGuard = true; });
    f.resources->cameraInUse = true;
}

} // namespace

// Out of sight, with only the 30-second safety net left to pace passes, the end of a protection
// brings the pass that starts the idle clock: the quit follows the timeout from the end.
TEST_P(ProtectionEndTest, TheQuitFollowsTheTimeoutFromTheEnd)
{
    const ProtectionEnd& c = GetParam();
    settings->quitTimeout = 5;
    c.protect(*this);
    startWithCandidate();
    ASSERT_EQ(engine->protectedBundleIds.get(), std::set<QString>{kEditor});
    wait(c.after);
    c.end(*this);
    wait(4.9);
    EXPECT_FALSE(wasAskedToQuit(10)) << "the idle clock starts when the protection ends";
    wait(0.2);
    EXPECT_TRUE(wasAskedToQuit(10));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtectionEndTest,
    ::testing::Values(
        // Within the camera reading's cache period, which the change empties.
        ProtectionEnd{"ASourceChanges", protectByCamera, 0.2, [](AutoQuitEngineFixture& f) {
                          f.resources->cameraInUse = false;
                          f.decision.sourceChanged();
                      }},
        ProtectionEnd{"ALeaseIsEnded", [](AutoQuitEngineFixture& f) { f.leases.statuses[kEditor] = AIAppLeaseManager::LeaseStatus::active; },
                      0.2, [](AutoQuitEngineFixture& f) {
                          f.leases.statuses.erase(kEditor);
                          f.leases.leaseEnded.emit(kEditor);
                      }},
        // Nothing tells of it: the pass comes at the end its snapshot named.
        ProtectionEnd{"ALeaseRunsOut", [](AutoQuitEngineFixture& f) {
                          f.leases.statuses[kEditor] = AIAppLeaseManager::LeaseStatus::active;
                          f.leases.graceEnds[kEditor] = f.scheduler.wallNow().addingSeconds(12);
                      },
                      12, [](AutoQuitEngineFixture& f) { f.leases.statuses[kEditor] = AIAppLeaseManager::LeaseStatus::expired; }}),
    [](const ::testing::TestParamInfo<ProtectionEnd>& info) { return std::string(info.param.name); });

// A traffic hold ends with nothing to tell of it: out of sight the pass that starts the idle clock
// comes when it ends, not at the 30-second safety net, and the quit follows the timeout from there.
TEST_F(AutoQuitCadenceTest, AHoldThatRunsOutBringsThePassThatStartsTheClock)
{
    settings->quitTimeout = 5;
    setRule(kEditor, [](AppConfig& c) { c.enableDownloadGuard = true; });
    disk->downloadRate[10] = 1'000'000;
    startWithCandidate();
    ASSERT_EQ(engine->protectedBundleIds.get(), std::set<QString>{kEditor});
    const double seen = scheduler.now();
    wait(0.2);
    disk->downloadRate[10] = 0;
    wait(ProtectionDecision::HYSTERESIS_DURATION - 0.2 + 0.1);
    EXPECT_TRUE(engine->protectedBundleIds->empty()) << "judged again when the hold ran out";
    EXPECT_NEAR(engine->idleTimes->at(kEditor), seen + ProtectionDecision::HYSTERESIS_DURATION, 0.1);
    wait(4.8);
    EXPECT_FALSE(wasAskedToQuit(10));
    wait(0.3);
    EXPECT_TRUE(wasAskedToQuit(10));
}

// A camera closes with nothing to tell of it: while it keeps an application, out of sight the
// engine looks at it again at the camera's own pace, not at the 30-second safety net.
TEST_F(AutoQuitCadenceTest, ACameraThatClosesUntoldIsSeenAtItsOwnPace)
{
    settings->quitTimeout = 5;
    setRule(kEditor, [](AppConfig& c) { c.enableCameraGuard = true; });
    resources->cameraInUse = true;
    startWithCandidate();
    ASSERT_EQ(engine->protectedBundleIds.get(), std::set<QString>{kEditor});
    wait(1);
    resources->cameraInUse = false;
    wait(ProtectionDecision::kCameraRecheckInterval);
    EXPECT_TRUE(engine->protectedBundleIds->empty());
    EXPECT_TRUE(hasClock(kEditor));
    wait(5.1);
    EXPECT_TRUE(wasAskedToQuit(10));
}

// With nothing protected and no guarded clock running a change of a source costs no pass. One
// that comes while a pass runs may have been read before it changed: one more pass follows,
// however many changes came.
TEST_F(AutoQuitCadenceTest, ASourceChangeWakesNoPassUnlessSomethingIsProtectedAndFollowsAPassUnderWay)
{
    startWithCandidate();
    const auto armed = scheduler.pending();
    decision.sourceChanged();
    leases.leaseEnded.emit(kEditor);
    scheduler.runPending();
    EXPECT_EQ(passCount(), 1u);
    EXPECT_EQ(scheduler.pending(), armed) << "the timer keeps its time";

    leases.pending = std::make_unique<PendingValue<bool>>(true);
    session.wake();
    scheduler.runPending();
    ASSERT_EQ(passCount(), 2u) << "a pass waits for the leases";
    decision.sourceChanged();
    decision.sourceChanged();
    scheduler.runPending();
    leases.pending->resolve(true);
    scheduler.runPending();
    EXPECT_EQ(passCount(), 3u);
    scheduler.runPending();
    EXPECT_EQ(passCount(), 3u);
}

// A traffic measurement that gives no answer in time at the deadline proves nothing either way:
// out of sight it is asked again at the guard's pace, not at the 30-second safety net, and the
// gap it left is followed again before the quit.
TEST_F(AutoQuitCadenceTest, ATrafficMeasurementLeftUnansweredIsAskedAgainAtTheGuardsPace)
{
    settings->quitTimeout = 5;
    setRule(kEditor, [](AppConfig& c) { c.enableDownloadGuard = true; });
    startWithCandidate();
    ASSERT_TRUE(hasClock(kEditor));
    wait(4.5);
    disk->pending = std::make_unique<PendingValue<bool>>();
    wait(1 + ProtectionDecision::kTrafficTimeout);
    EXPECT_FALSE(wasAskedToQuit(10));
    disk->pending.reset();
    wait(2 * ProtectionDecision::kTrafficRecheckInterval + 5 + 1);
    EXPECT_TRUE(wasAskedToQuit(10));
}
