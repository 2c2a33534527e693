/*
 * Checks the decisions a single auto-quit pass makes: which listed applications it asks to quit,
 * which it keeps, and what it publishes and records about them. Most tests drive passes by hand
 * and move a simulated clock between them: one pass starts an application's idle clock, time runs
 * past the threshold, and a later pass decides. Fakes for the workspace, leases, disk, camera and
 * memory pressure supply the inputs. Setting a pending value on one of them holds a pass halfway,
 * so that settings, time or the engine itself can change before it goes on. The last tests cover
 * clearing state with the modes off, destroying the engine, and quitting everything at once.
 */
#include "AutoQuitEngineTestSupport.h"
#include "support/LogCapture.h"

using namespace orvo;
using namespace orvo::test;

namespace {

// Whatever a call leaves out stays an empty list or nullopt, so each case overrides just the part
// of the scene it is about.
SceneConfig scene(std::vector<QString> keepRunning, std::vector<QString> quitList = {},
                  std::optional<DefaultAppPolicy> policy = std::nullopt, std::optional<double> threshold = std::nullopt)
{
    SceneConfig s;
    s.name = QStringLiteral("Focus");
    s.whitelistAdditions = std::move(keepRunning);
    s.blacklistAdditions = std::move(quitList);
    s.strategyOverride = policy;
    s.autoQuitThreshold = threshold;
    return s;
}

// ---- which applications a pass quits ----

struct FilterCase {
    const char* name;
    QString bundleId;
    // Runs after the application is listed as pid 10 and before the first pass, so it can pin or
    // activate that pid. An empty function means the default settings are enough.
    std::function<void(AutoQuitEngineFixture&)> setup;
    // Whether the application has been asked to quit once it has been idle for 901 s.
    bool quit;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of a dump of the struct's bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class AutoQuitFilterTest : public AutoQuitEngineFixture, public ::testing::WithParamInterface<FilterCase> {};

void whitelist(AutoQuitEngineFixture& f, const QString& id) { f.settings->whitelist.modify([&](auto& l) { l.push_back(id); }); }
void blacklist(AutoQuitEngineFixture& f, const QString& id) { f.settings->blacklist.modify([&](auto& l) { l.push_back(id); }); }

} // namespace

// Runs each case through the same two passes. Even an application that will be quit must survive
// the first pass, because that pass only starts its clock.
TEST_P(AutoQuitFilterTest, QuitsOnlyWhatNoListRuleOrStateKeeps)
{
    const FilterCase& c = GetParam();
    addApp(10, c.bundleId);
    // Calling an empty std::function throws std::bad_function_call, hence the check.
    if (c.setup)
        c.setup(*this);

    pass(); // starts the clock
    EXPECT_FALSE(wasAskedToQuit(10)) << "quit in the pass that started its clock";
    // One second more than the default timeout of 900 s, so an application still running after the
    // next pass was kept by a rule or a state and not by lack of time.
    wait(901);
    pass();
    // The quit goes on after the pass has decided, so the clock has to move before the request is
    // looked for.
    wait(2);
    EXPECT_EQ(wasAskedToQuit(10), c.quit);
}

// The cases fix an order of precedence. A scene's quit list beats the whitelist, the whitelist
// beats the blacklist, and the blacklist or an instant task beats the keep-running policy. Pinning
// and being frontmost are states that spare an application which the default policy would
// otherwise quit.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoQuitFilterTest,
    ::testing::Values(
        FilterCase{"IdleApplication", kEditor, {}, true},
        FilterCase{"Whitelisted", kEditor, [](AutoQuitEngineFixture& f) { whitelist(f, kEditor); }, false},
        FilterCase{"VariantOfWhitelisted", kEditor + QStringLiteral("#work"), [](AutoQuitEngineFixture& f) { whitelist(f, kEditor); }, false},
        FilterCase{"StoreApplicationCountsAsWhitelisted", QStringLiteral("com.zevare.Notes"), {}, false},
        FilterCase{"WhitelistBeatsBlacklist", kEditor, [](AutoQuitEngineFixture& f) { whitelist(f, kEditor); blacklist(f, kEditor); }, false},
        FilterCase{"KeptBySceneKeepList", kEditor, [](AutoQuitEngineFixture& f) {
                       f.activateScene(scene({kEditor}));
                   }, false},
        FilterCase{"SceneIgnoredWithoutFocusIntegration", kEditor, [](AutoQuitEngineFixture& f) {
                       f.activateScene(scene({kEditor}));
                       // The scene stays active here. Turning the integration off is enough to
                       // make its keep list count for nothing.
                       f.settings->enableFocusIntegration = false;
                   }, true},
        FilterCase{"SceneQuitListBeatsWhitelist", kEditor, [](AutoQuitEngineFixture& f) {
                       whitelist(f, kEditor);
                       // The same identifier is on the user's whitelist and on the scene's quit
                       // list, and the scene wins.
                       f.activateScene(scene({}, {kEditor}));
                   }, true},
        FilterCase{"KeepRunningPolicySparesUnlisted", kEditor, [](AutoQuitEngineFixture& f) {
                       f.settings->defaultAppPolicy = DefaultAppPolicy::keepRunning;
                   }, false},
        FilterCase{"SceneOverridesPolicy", kEditor, [](AutoQuitEngineFixture& f) {
                       // The settings keep their own default policy, under which an unlisted
                       // application is quit, so the scene's override alone spares this one.
                       f.activateScene(scene({}, {}, DefaultAppPolicy::keepRunning));
                   }, false},
        FilterCase{"BlacklistedUnderKeepRunning", kEditor, [](AutoQuitEngineFixture& f) {
                       f.settings->defaultAppPolicy = DefaultAppPolicy::keepRunning;
                       blacklist(f, kEditor);
                   }, true},
        FilterCase{"InstantTaskUnderKeepRunning", kEditor, [](AutoQuitEngineFixture& f) {
                       f.settings->defaultAppPolicy = DefaultAppPolicy::keepRunning;
                       // Being an instant task is a reason to quit by itself, as being blacklisted
                       // is. The next case turns the mode off and the same entry no longer counts.
                       f.settings->instantTaskApps.modify([](auto& l) { l.push_back(kEditor); });
                   }, true},
        FilterCase{"InstantTaskModeOffUnderKeepRunning", kEditor, [](AutoQuitEngineFixture& f) {
                       f.settings->defaultAppPolicy = DefaultAppPolicy::keepRunning;
                       f.settings->instantTaskApps.modify([](auto& l) { l.push_back(kEditor); });
                       f.settings->enableInstantTask = false;
                   }, false},
        FilterCase{"Pinned", kEditor, [](AutoQuitEngineFixture& f) {
                       f.monitor->togglePin(10);
                   }, false},
        FilterCase{"Frontmost", kEditor, [](AutoQuitEngineFixture& f) {
                       f.workspace.activateApp(10);
                   }, false},
        FilterCase{"VariantOfFrontmost", kEditor + QStringLiteral("#work"), [](AutoQuitEngineFixture& f) {
                       f.addApp(11, kEditor);
                       // Pid 11 carries the plain identifier and is in front, while pid 10, the
                       // one judged, carries it with "#work" appended. The pair counts as one
                       // application.
                       f.workspace.activateApp(11);
                   }, false},
        FilterCase{"PrefixSharingNeighbourOfFrontmostIsNotSpared", kEditor + QStringLiteral("Pro"), [](AutoQuitEngineFixture& f) {
                       f.addApp(11, kEditor);
                       // "Pro" is appended without the "#" that marks a variant, so a plain prefix
                       // comparison would wrongly spare this application.
                       f.workspace.activateApp(11);
                   }, true},
        FilterCase{"RuleWithLongerTimeout", kEditor, [](AutoQuitEngineFixture& f) {
                       // After 901 s this rule still has 2699 s to run, although the global
                       // timeout has passed.
                       f.setRule(kEditor, [](AppConfig& c) { c.customTimeout = 3600; });
                   }, false},
        FilterCase{"RuleWithShorterTimeout", kEditor, [](AutoQuitEngineFixture& f) {
                       f.setRule(kEditor, [](AppConfig& c) { c.customTimeout = 60; });
                   }, true}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// ---- the idle clock as the decision keeps it ----

TEST_F(AutoQuitEngineFixture, FirstSightStartsTheClockAndTheShortestThresholdIsDueASecondLater)
{
    settings->quitTimeout = 1; // the shortest timeout the settings take
    addApp(10, kEditor);
    pass();
    EXPECT_TRUE(hasClock(kEditor));
    EXPECT_FALSE(wasAskedToQuit(10));
    // Zero means that a clock exists and has just started. An application without a clock gives
    // nullopt instead.
    EXPECT_EQ(engine->idleProgress(kEditor), 0.0);

    // Exactly the threshold and no more: an idle time equal to the timeout is already due.
    wait(1);
    pass();
    wait(1);
    EXPECT_TRUE(wasAskedToQuit(10));
    EXPECT_FALSE(hasClock(kEditor)) << "a successful quit clears the clock";
    const auto succeeded = eventsFor(kEditor, Event::ReasonCode::idleTimeoutReached);
    ASSERT_FALSE(succeeded.empty());
    EXPECT_EQ(succeeded.back().source, Event::Source::autoQuit);
}

// Applications that no desktop entry names (a script run by an interpreter, an executable) go by
// the identifier Orvo gives them: quit under the global timeout like any other, and under a rule
// kept under that identifier.
TEST_F(AutoQuitEngineFixture, ApplicationsWithoutADesktopEntryAreQuitUnderTheIdentifierOrvoGivesThem)
{
    settings->quitTimeout = 60;
    workspace.addApp({.pid = 30, .name = QStringLiteral("todo")});
    workspace.addApp({.pid = 31, .name = QStringLiteral("notes")});
    // Adding to the workspace announces no launch, so the applications are not listed until the
    // monitor refreshes.
    monitor->refreshApps();
    // The key is derived from the pid. The clock, the rule and the history all have to use this
    // same key, or the rule set below would not apply to pid 31.
    const QString todo = AppInfo::unknownApplicationKey(30);
    const QString notes = AppInfo::unknownApplicationKey(31);
    ASSERT_EQ(monitor->runningApps->size(), 2u);
    EXPECT_EQ(monitor->runningApps->front().bundleIdentifier, todo);
    setRule(notes, [](AppConfig& c) { c.customTimeout = 3600; });

    pass();
    EXPECT_TRUE(hasClock(todo));
    EXPECT_TRUE(hasClock(notes));
    wait(60);
    pass();
    wait(1);
    EXPECT_TRUE(wasAskedToQuit(30));
    EXPECT_FALSE(wasAskedToQuit(31)) << "its own rule gives it an hour";
    const auto quit = eventsFor(todo, Event::ReasonCode::idleTimeoutReached);
    ASSERT_FALSE(quit.empty());
    EXPECT_EQ(quit.back().appName, QStringLiteral("todo"));
}

// The application in front is never quit for idleness, whatever identifies it: here a script's
// window that no desktop entry names. Coming to the front restarts its clock, and leaving it
// starts a whole timeout.
TEST_F(AutoQuitEngineFixture, TheApplicationInFrontIsKeptWithOrWithoutADesktopEntry)
{
    settings->quitTimeout = 60;
    workspace.addApp({.pid = 30, .name = QStringLiteral("notes")});
    monitor->refreshApps();
    const QString notes = AppInfo::unknownApplicationKey(30);
    pass();
    ASSERT_TRUE(hasClock(notes));
    wait(30);
    workspace.activateApp(30);
    // The engine is not started in this test, so the activation is handed to its handler directly.
    engine->handleApplicationActivated(workspace.runningApplication(30));
    EXPECT_FALSE(hasClock(notes)) << "coming to the front restarts its clock";
    // Five passes 60 s apart add up to 300 s in front, five times the timeout. If the time in
    // front were counted, the quit would come within this loop.
    for (int i = 0; i < 5; ++i) {
        wait(60);
        pass();
    }
    wait(1);
    EXPECT_FALSE(wasAskedToQuit(30)) << "quit while in front";

    addApp(31, kEditor);
    workspace.activateApp(31);
    pass();
    EXPECT_TRUE(hasClock(notes)) << "its clock starts when it leaves the front";
    // The clock started with the pass above. This pass comes at 59 s and must do nothing, and the
    // one after the next two waits comes at 60.5 s and must quit.
    wait(59);
    pass();
    wait(0.5);
    EXPECT_FALSE(wasAskedToQuit(30));
    wait(1);
    pass();
    wait(1);
    EXPECT_TRUE(wasAskedToQuit(30));
}

// Brought to the front after the pass chose it: the quit is not made, and its clock starts again.
TEST_F(AutoQuitEngineFixture, AnApplicationBroughtToTheFrontAfterItWasChosenIsNotQuit)
{
    settings->quitTimeout = 60;
    workspace.addApp({.pid = 30, .name = QStringLiteral("notes")});
    monitor->refreshApps();
    const QString notes = AppInfo::unknownApplicationKey(30);
    pass();
    wait(60);
    // The engine publishes the identifiers it is about to quit before it asks them to. The
    // subscriber uses that moment to bring the application forward, between the choice and the
    // request.
    const auto chosen = engine->autoQuittingBundleIds.subscribe([&](const std::set<QString>& ids) {
        // The set is published again when the identifier leaves it, and the check on isActive
        // keeps the application from being activated more than once.
        if (ids.count(notes) && !workspace.runningApplication(30)->isActive())
            workspace.activateApp(30);
    });
    pass();
    wait(1);
    EXPECT_FALSE(wasAskedToQuit(30));
    // An abandoned quit must also leave this set, or the application would go on being shown as
    // quitting.
    EXPECT_FALSE(engine->autoQuittingBundleIds->count(notes));
    EXPECT_FALSE(hasClock(notes));
}

// A refused quit keeps a clock that falls due again after 30 s. The first attempt fails somewhere
// between 900 s and 903 s, so the retry is due between 930 s and 933 s. The pass at 927 s is too
// early for either end of that range and the one at 935 s is late enough for both.
TEST_F(AutoQuitEngineFixture, FailedQuitIsDueAgainThirtySecondsLaterUntilTheMonitorPausesRetries)
{
    addApp(10, kEditor);
    workspace.setQuitBehaviour(10, {.refuses = true});
    pass();
    wait(900);
    pass();
    wait(3); // the attempt polls and gives up
    ASSERT_EQ(quitRequests(10), 1);
    EXPECT_FALSE(engine->autoQuittingBundleIds->count(kEditor));
    ASSERT_TRUE(hasClock(kEditor));

    wait(24);
    pass();
    EXPECT_EQ(quitRequests(10), 1) << "retried before 30 s";
    wait(8);
    pass();
    wait(3);
    EXPECT_EQ(quitRequests(10), 2) << "not retried 30 s after the failure";

    // The second attempt was over by 938 s, so at 968 s its 30 s have passed and the third is
    // made.
    wait(30);
    pass();
    wait(3);
    ASSERT_EQ(quitRequests(10), 3);
    // Three failures: the process monitor pauses retries and the application is no candidate.
    wait(30);
    pass();
    wait(3);
    EXPECT_EQ(quitRequests(10), 3);
}

TEST_F(AutoQuitEngineFixture, OnWaylandAnApplicationWithoutAnX11WindowIsLeftToTheUser)
{
    using Policy = RunningApplication::ActivationPolicy;
    bool wayland = true;
    // The engine asks through this function, so the test can change the kind of session later by
    // changing the variable it captures.
    engine->isWaylandSession = [&] { return wayland; };
    settings->quitTimeout = 1;
    struct Case {
        pid_t pid;
        QString bundleId;
        Policy policy;
        bool quitOnWayland;
    };
    const std::vector<Case> cases = {
        {10, QStringLiteral("org.example.Windowed"), Policy::regular, true},
        {11, QStringLiteral("org.example.Background"), Policy::accessory, false},
        {12, QStringLiteral("org.example.Daemon"), Policy::prohibited, false},
    };
    // Listed while it had a taskbar window, which has gone since.
    std::vector<RunningApplicationRef> apps;
    // All three are listed as ordinary applications first, and their policies change afterwards.
    // Only then does the engine meet a listed application that no longer has a window.
    for (const Case& c : cases)
        apps.push_back(addApp(c.pid, c.bundleId));
    for (std::size_t i = 0; i < cases.size(); ++i)
        apps[i]->setActivationPolicy(cases[i].policy);
    test::LogCapture logs;
    // With a timeout of 1 s, the first pass starts the clocks and the second finds them due. The
    // third shows that the log line is not repeated for an application that stays due.
    for (int i = 0; i < 3; ++i) {
        pass();
        wait(1);
    }
    for (const Case& c : cases) {
        EXPECT_EQ(wasAskedToQuit(c.pid), c.quitOnWayland) << c.pid;
        const auto lines = logs.messages(QStringLiteral("AutoQuit")).filter(QStringLiteral("not quitting ") + c.bundleId);
        EXPECT_EQ(lines.size(), c.quitOnWayland ? 0 : 1) << c.pid << " is logged once";
    }

    // The user's own Quit still reaches it.
    TaskResult<bool> manual(monitor->quitApp(AppInfo(apps[1]), NotificationManager::QuitSource::manual,
                                             NotificationManager::NotificationPriority::active, false,
                                             Event::ReasonCode::idleTimeoutReached));
    wait(3);
    EXPECT_TRUE(wasAskedToQuit(11));

    // Not a Wayland session: no window to miss.
    wayland = false;
    addApp(20, QStringLiteral("org.example.Tray"))->setActivationPolicy(Policy::accessory);
    // Two passes suffice: one starts the clock and the next, a second later, quits. The same
    // policy kept pid 11 running in the Wayland session.
    for (int i = 0; i < 2; ++i) {
        pass();
        wait(1);
    }
    EXPECT_TRUE(wasAskedToQuit(20));
}

TEST_F(AutoQuitEngineFixture, OverlappingPassesQuitAnApplicationOnce)
{
    addApp(10, kEditor);
    pass();
    wait(901);

    // Holds both passes at the lease read, so that each is under way before the other has quit
    // anything. Run one after the other, they would not overlap and the test would prove nothing.
    leases.pending = std::make_unique<PendingValue<bool>>(true);
    TaskResult<bool> first(runPass());
    TaskResult<bool> second(runPass());
    scheduler.runPending();
    ASSERT_FALSE(first.isDone());
    leases.pending->resolve(true);
    scheduler.runPending();
    ASSERT_TRUE(first.isDone() && second.isDone());
    wait(2);
    // Both passes found the same application due, yet only one request may reach it.
    EXPECT_EQ(quitRequests(10), 1);
}

TEST_F(AutoQuitEngineFixture, WhitelistingDuringThePassSkipsTheQuitAndRecordsItOnce)
{
    addApp(10, kEditor);
    pass();
    wait(901);

    leases.pending = std::make_unique<PendingValue<bool>>(true);
    TaskResult<bool> running(runPass());
    scheduler.runPending();
    // The pass has begun but still waits for its leases, so it has to look at the whitelist again
    // after the wait and not rely on what it read at the start.
    settings->whitelist.modify([](auto& l) { l.push_back(kEditor); });
    leases.pending->resolve(true);
    scheduler.runPending();
    ASSERT_TRUE(running.isDone());
    wait(2);

    EXPECT_FALSE(wasAskedToQuit(10));
    EXPECT_FALSE(hasClock(kEditor));
    const auto events = eventsFor(kEditor, Event::ReasonCode::whitelistRule);
    // A skip is recorded only because the application had been due. The first pass, which just
    // started its clock, left no such event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].category, Event::Category::skipped);
    EXPECT_EQ(events[0].action, Event::Action::autoQuitDeferred);
    EXPECT_EQ(events[0].outcome, Event::Outcome::blocked);
    EXPECT_EQ(events[0].source, Event::Source::autoQuit);
    EXPECT_EQ(events[0].message, QStringLiteral("Did not close %1 because it is in Whitelist").arg(kEditor));
    EXPECT_EQ(events[0].details, QStringLiteral("Apps in Whitelist are kept running instead of being auto-closed."));
}

TEST_F(AutoQuitEngineFixture, SwitchingToKeepRunningDuringThePassSparesAnUnlistedApplication)
{
    addApp(10, kEditor);
    pass();
    wait(901);

    leases.pending = std::make_unique<PendingValue<bool>>(true);
    TaskResult<bool> running(runPass());
    scheduler.runPending();
    // The policy is read again after the wait as well. The application is on no list, so the
    // policy alone decides about it.
    settings->defaultAppPolicy = DefaultAppPolicy::keepRunning;
    leases.pending->resolve(true);
    scheduler.runPending();
    ASSERT_TRUE(running.isDone());
    wait(2);

    EXPECT_FALSE(wasAskedToQuit(10));
    EXPECT_FALSE(hasClock(kEditor));
}

// ---- protection ----

// The history and the log say so once per spell of protection, not at every pass.
TEST_F(AutoQuitEngineFixture, ProtectedApplicationIsSkippedAndRecordedOncePerSpellOfProtection)
{
    addApp(10, kEditor);
    setRule(kEditor, [](AppConfig& c) { c.enableCameraGuard = true; });
    pass();
    // The application is already overdue when the camera comes into use, so the protection is the
    // only thing that stops the quit.
    wait(901);
    test::LogCapture logs;
    const auto said = [&] { return logs.messages(QStringLiteral("AutoQuit")).filter(QStringLiteral("protected app: ")).size(); };
    resources->cameraInUse = true;
    for (int i = 0; i < 5; ++i) {
        pass();
        wait(1);
    }
    EXPECT_FALSE(wasAskedToQuit(10));
    // Protection drops the clock, so the 901 s of idle time from before do not count once the
    // camera closes. Without this the application would be quit in the first pass after it.
    EXPECT_FALSE(hasClock(kEditor));
    EXPECT_EQ(engine->protectedBundleIds.get(), std::set<QString>{kEditor});
    EXPECT_EQ(engine->protectionReasons->at(kEditor), ProtectionReasonSet{ProtectionReason::cameraInUse});
    auto events = eventsFor(kEditor, Event::ReasonCode::smartGuardProtection);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, QStringLiteral("Did not close %1 because it is currently protected").arg(kEditor));
    EXPECT_EQ(events[0].outcome, Event::Outcome::blocked);
    EXPECT_EQ(said(), 1);

    // The camera changes without any signal to the engine, so the cached reading has to age out
    // before a pass can see the new state.
    resources->cameraInUse = false;
    wait(1); // past the signal cache
    pass();
    EXPECT_TRUE(engine->protectedBundleIds->empty());
    EXPECT_TRUE(hasClock(kEditor)) << "an unprotected candidate starts a fresh clock";
    resources->cameraInUse = true;
    wait(1);
    pass();
    // The unprotected pass in between ended the first spell, so the same reason may be recorded
    // and logged once more.
    EXPECT_EQ(eventsFor(kEditor, Event::ReasonCode::smartGuardProtection).size(), 2u);
    EXPECT_EQ(said(), 2);
}

// A quit rests on traffic measured after the timeout ran out. A pass whose measurement began just
// before (a loaded machine made it answer a second later) measures again before it quits.
TEST_F(AutoQuitEngineFixture, AQuitRestsOnTrafficMeasuredAfterTheTimeoutRanOut)
{
    struct Case {
        const char* name;
        std::uint64_t rateOnceDue;
        bool quit;
    };
    const Case cases[] = {{"the download starts as the timeout runs out", 1'000'000, false}, {"still nothing", 0, true}};
    pid_t pid = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pid and identifier for each case keep the clock, rule and history of the one
        // before out of the count.
        const QString id = kEditor + QString::number(++pid);
        addApp(pid, id);
        setRule(id, [](AppConfig& r) { r.enableDownloadGuard = true; });
        pass();
        // Adding the 12 s of followed traffic gives 899.5 s, so the slow pass begins half a second
        // before the 900 s timeout. The later wait of 1 s carries it to 900.5 s while its
        // measurement is still unanswered.
        wait(887.5);
        followTraffic(12);
        disk->downloadRate[pid] = 0;
        disk->pending = std::make_unique<PendingValue<bool>>();
        // Each measurement asked for adds one entry here, so the size serves as a counter. The
        // pass must add two: the one held back and the fresh one made once due.
        const auto asked = disk->writeThresholds.size();
        TaskResult<bool> slowPass(runPass());
        wait(1);
        ASSERT_FALSE(slowPass.isDone());
        // What the window before the timeout saw; the traffic of the moment is the fresh answer.
        disk->downloadRate[pid] = c.rateOnceDue;
        // Moving the pending value out leaves none on the disk, so the second measurement answers
        // at once. Left in place, it could hold that one too.
        auto held = std::move(disk->pending);
        held->resolve(false);
        // The number of rounds is bounded, so a pass that never finishes fails the assertion below
        // instead of hanging the test.
        for (int i = 0; i < 100 && !slowPass.isDone(); ++i)
            scheduler.runPending();
        ASSERT_TRUE(slowPass.isDone());
        wait(2);
        EXPECT_EQ(disk->writeThresholds.size(), asked + 2) << "measured again once due";
        EXPECT_EQ(wasAskedToQuit(pid), c.quit);
        EXPECT_EQ(engine->protectedBundleIds->count(id), c.quit ? 0u : 1u);
        // Ends the application even where it was kept, so the next case starts with nothing
        // listed.
        workspace.endApp(pid);
        monitor->refreshApps();
    }
}

// A traffic measurement that gives no answer in time proves nothing: the application is not quit
// on it, and the next pass that measures decides.
TEST_F(AutoQuitEngineFixture, TrafficThatCouldNotBeMeasuredInTimeQuitsNothing)
{
    addApp(10, kEditor);
    setRule(kEditor, [](AppConfig& c) { c.enableDownloadGuard = true; });
    pass();
    // With the 12 s of followed traffic this makes 901 s, so the application is already due when
    // the measurement goes unanswered.
    wait(889);
    followTraffic(12);
    disk->pending = std::make_unique<PendingValue<bool>>();
    TaskResult<bool> slowPass(runPass());
    wait(ProtectionDecision::kTrafficTimeout + 0.5);
    ASSERT_TRUE(slowPass.isDone());
    wait(2);
    EXPECT_FALSE(wasAskedToQuit(10));
    // The idle time is kept. What is missing is proof that there was no traffic, not time.
    EXPECT_TRUE(hasClock(kEditor));

    // The gap it left is followed over again before the quit.
    disk->pending.reset();
    // Measurements answer again, but one good answer does not cover the time that went unmeasured.
    // The quit has to wait until the traffic has been followed for a further 12 s.
    pass();
    EXPECT_FALSE(wasAskedToQuit(10));
    followTraffic(12);
    EXPECT_TRUE(wasAskedToQuit(10));
}

TEST_F(AutoQuitEngineFixture, LeasesThatHoldAnApplicationProtectItAsAIInUse)
{
    addApp(10, QStringLiteral("org.example.Active"));
    addApp(11, QStringLiteral("org.example.Grace"));
    addApp(12, QStringLiteral("org.example.Expired"));
    leases.statuses = {{QStringLiteral("org.example.Active"), LeaseStatus::active},
                       {QStringLiteral("org.example.Grace"), LeaseStatus::grace},
                       {QStringLiteral("org.example.Expired"), LeaseStatus::expired}};
    pass();
    wait(901);
    pass();
    wait(2);

    // Each pass takes one snapshot and asks for all the candidates together, including the one
    // whose lease has expired.
    ASSERT_EQ(leases.snapshotRequests.size(), 2u);
    EXPECT_EQ(leases.snapshotRequests.back(), (std::set<QString>{QStringLiteral("org.example.Active"),
                                                                QStringLiteral("org.example.Expired"),
                                                                QStringLiteral("org.example.Grace")}));
    // The expired lease is not published, since it no longer holds anything. Grace counts the same
    // as active, both here and as a reason for protection.
    EXPECT_EQ(engine->aiLeaseStatusByBundleId.get(),
              (std::map<QString, LeaseStatus>{{QStringLiteral("org.example.Active"), LeaseStatus::active},
                                              {QStringLiteral("org.example.Grace"), LeaseStatus::grace}}));
    EXPECT_EQ(engine->protectionReasons->at(QStringLiteral("org.example.Grace")), ProtectionReasonSet{ProtectionReason::aiInUse});
    EXPECT_EQ(engine->protectedBundleIds->count(QStringLiteral("org.example.Expired")), 0u);
    EXPECT_FALSE(wasAskedToQuit(10));
    EXPECT_FALSE(wasAskedToQuit(11));
    EXPECT_TRUE(wasAskedToQuit(12));
}

TEST_F(AutoQuitEngineFixture, LeaseReadThatNeverAnswersEndsAsNoLeases)
{
    addApp(10, kEditor);
    leases.pending = std::make_unique<PendingValue<bool>>(true);
    TaskResult<bool> running(runPass());
    scheduler.runPending();
    ASSERT_FALSE(running.isDone());
    // Nothing resolves the pending value. The pass ends because its own time limit runs out, and
    // it still starts the clock as if no lease existed.
    wait(AutoQuitEngine::leaseSnapshotTimeout);
    EXPECT_TRUE(running.isDone());
    EXPECT_TRUE(hasClock(kEditor));
}

TEST_F(AutoQuitEngineFixture, WithTheInterfaceOpenEveryApplicationGetsItsBadgeButOnlyCandidatesLeaveHistory)
{
    attention.isUserWatching = true;
    addApp(10, kEditor);
    // Whitelisted, so it is no candidate for quitting. It is judged for protection only because
    // the interface is open.
    whitelist(*this, kEditor);
    setRule(kEditor, [](AppConfig& c) { c.enableCameraGuard = true; });
    resources->cameraInUse = true;
    engine->start(attention);
    scheduler.runPending();
    wait(0.1);

    EXPECT_EQ(engine->protectionReasons->at(kEditor), ProtectionReasonSet{ProtectionReason::cameraInUse});
    EXPECT_FALSE(engine->fullScanSuspended()) << "no candidate, but the interface is open";
    EXPECT_TRUE(engine->hasTimer());
    EXPECT_TRUE(eventsFor(kEditor).empty());
}

// ---- what the quits carry ----

TEST_F(AutoQuitEngineFixture, QuitsCarryTheirReasonAndSource)
{
    const QString instant = QStringLiteral("org.example.Picker");
    settings->instantTaskApps.modify([&](auto& l) { l.push_back(instant); });
    settings->enableMemoryPressureBoost = true;
    pressure->sample = MemoryPressureSnapshot{90.0, 0};
    addApp(10, kEditor);
    addApp(11, instant);
    // Takes the pressure sample as well as starting both clocks. The boost cuts the 900 s
    // threshold to a fifth, 180 s.
    pass();
    EXPECT_TRUE(engine->memoryPressureBoostActive());
    EXPECT_EQ(engine->effectiveThreshold(kEditor), 180.0);

    // Long enough for the instant task and far short of the editor's 180 s, so only the instant
    // task is quit.
    wait(31);
    pass();
    wait(2);
    EXPECT_TRUE(wasAskedToQuit(11));
    EXPECT_FALSE(wasAskedToQuit(10));
    const auto instantQuit = eventsFor(instant, Event::ReasonCode::idleTimeoutReached);
    ASSERT_FALSE(instantQuit.empty());
    EXPECT_EQ(instantQuit.back().source, Event::Source::instantTask);

    // The editor has now been idle for 31 + 2 + 150 = 183 s. That is past the shortened threshold
    // but nowhere near 900 s, so the quit carries the pressure as its reason.
    wait(150);
    pass();
    wait(2);
    EXPECT_TRUE(wasAskedToQuit(10)) << "900 s shortened to 180 s under pressure";
    const auto pressured = eventsFor(kEditor, Event::ReasonCode::memoryPressureBoost);
    ASSERT_FALSE(pressured.empty());
    EXPECT_EQ(pressured.back().source, Event::Source::autoQuit);
}

// ---- modes and lifetime ----

TEST_F(AutoQuitEngineFixture, WithBothModesOffAPassEmptiesEverythingItPublished)
{
    addApp(10, kEditor);
    addApp(11, QStringLiteral("org.example.Leased"));
    leases.statuses = {{QStringLiteral("org.example.Leased"), LeaseStatus::active}};
    // Set by hand so that the pass with the modes off has an entry to clear here too.
    engine->dockWindowlessSince[kEditor] = 1;
    pass();
    ASSERT_TRUE(hasClock(kEditor));
    ASSERT_FALSE(engine->protectedBundleIds->empty());
    // The leased application was blocked in this pass, which left a key in the gate that limits
    // the history to one entry per spell. The key has to go when the modes are off, or a later
    // spell could go unrecorded.
    ASSERT_FALSE(engine->blockedActivityHistoryGate().activeKeys.empty());

    settings->enableAutoQuit = false;
    pass();
    EXPECT_TRUE(engine->idleTimes->empty());
    EXPECT_TRUE(engine->protectedBundleIds->empty());
    EXPECT_TRUE(engine->protectionReasons->empty());
    EXPECT_TRUE(engine->aiLeaseStatusByBundleId->empty());
    EXPECT_TRUE(engine->blockedActivityHistoryGate().activeKeys.empty());
    EXPECT_TRUE(engine->dockWindowlessSince.empty());
    EXPECT_TRUE(engine->fullScanSuspended());
    EXPECT_EQ(engine->idleProgress(kEditor), std::nullopt);
}

TEST_F(AutoQuitEngineFixture, EngineGoneWhileAPassWaitsIsHarmless)
{
    addApp(10, kEditor);
    leases.pending = std::make_unique<PendingValue<bool>>(true);
    TaskResult<bool> running(runPass());
    scheduler.runPending();
    // The pass is suspended at the lease read when the engine is destroyed. Resolving the value
    // afterwards resumes it, and it must finish without touching the engine's members.
    engine.reset();
    leases.pending->resolve(true);
    scheduler.runPending();
    EXPECT_TRUE(running.isDone());
}

TEST_F(AutoQuitEngineFixture, QuitAllNowSparesWhatTheWhitelistRuleProtectsAndOrvoItself)
{
    whitelist(*this, kEditor);
    activateScene(scene({QStringLiteral("org.example.Music")}));
    addApp(10, kEditor);
    addApp(11, kEditor + QStringLiteral("#work"));
    addApp(12, QStringLiteral("com.zevare.Notes"));
    addApp(13, QStringLiteral("org.example.Music"));
    addApp(14, QStringLiteral("com.brumix.Orvo"));
    addApp(15, QStringLiteral("org.example.Other"));

    // Wraps the call in a task that returns a value, which TaskResult can hold. The engine is
    // passed as a parameter and not captured, because a coroutine's parameters live in its frame
    // while captures would die with the temporary lambda.
    TaskResult<bool> done([](AutoQuitEngine& e) -> QCoro::Task<bool> {
        co_await e.quitAllNow();
        co_return true;
    }(*engine));
    wait(2);
    ASSERT_TRUE(done.isDone());
    // No idle time has passed, since this quit does not wait for clocks. Comparing the whole list
    // also shows that none of the other five was asked.
    EXPECT_EQ(workspace.terminateRequests, std::vector<pid_t>{15});
}

TEST_F(AutoQuitEngineFixture, WithTheInterfaceOpenAPinnedInstanceDoesNotStandInForItsQuitCandidate)
{
    // Two instances under one identifier: the earlier passes the filter, the later is pinned.
    attention.isUserWatching = true;
    addApp(10, kEditor);
    addApp(11, kEditor);
    monitor->togglePin(11);
    engine->start(attention); // passes every second
    // The first pass starts the clock at once and the quit is due at 900 s, which leaves 3 s to
    // carry it out.
    wait(903);
    EXPECT_FALSE(wasAskedToQuit(11)) << "the pinned instance was quit";
    EXPECT_TRUE(wasAskedToQuit(10));
}
