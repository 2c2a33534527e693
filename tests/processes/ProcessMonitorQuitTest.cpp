/*
 * Drives the process monitor's quit paths against a fake workspace, helper, notification center
 * and scheduler, and checks what each path asks, kills, records and counts. A test adds a fake
 * application, sets how it answers a quit request, fetches its row with listed() and passes that
 * row to a quit. The quit moves the scheduler's clock instead of waiting, so timings are exact
 * arithmetic on scheduler.now(). Results are read back from the shared fakes: requests in
 * workspace, kills in helper, entries in recorded or history, failures through failureCount().
 * Rules, quit behaviour and lease answers have to be in place before the quit starts.
 */
#include "ProcessMonitorTestSupport.h"

#include <QLoggingCategory>

namespace orvo {
namespace {

using test::FakeWorkspace;

class ProcessMonitorQuitTest : public test::ProcessMonitorQuitFixture {
protected:
    // Gives quitAll a bool result so that it fits TaskResult<bool>. The value says nothing about
    // which applications closed, only that the awaited quitAll has finished. The list is taken by
    // value because a coroutine keeps its parameters in its own frame, where they outlast the
    // caller's temporaries.
    QCoro::Task<bool> quitAll(std::vector<QString> excluded)
    {
        co_await monitor->quitAll(std::move(excluded));
        co_return true;
    }
};

// Several tests run more than one pid under this identifier, so a force rule set for it covers all
// of those instances.
const QString kQuitEditor = QStringLiteral("org.example.Editor");

TEST_F(ProcessMonitorQuitTest, GracefulQuitEndsAtTheFirstCheck)
{
    addApp(100, kQuitEditor, QStringLiteral("Editor"));
    const AppInfo app = listed(100);
    // Read after listed(), so that list reads made while fetching the row are not taken for the
    // refresh that follows the quit.
    const int before = workspace.runningApplicationsCalls;
    EXPECT_TRUE(quit(app, QuitSource::auto_));

    EXPECT_EQ(workspace.terminateRequests, (std::vector<pid_t>{100}));
    // An ASSERT, because the lines below look into the last event and need one to exist.
    ASSERT_EQ(recorded.size(), 1u);
    const Event& event = lastEvent();
    EXPECT_EQ(event.category, Event::Category::quit);
    EXPECT_EQ(event.action, Event::Action::quitSucceeded);
    EXPECT_EQ(event.outcome, Event::Outcome::success);
    EXPECT_EQ(event.reasonCode, Event::ReasonCode::idleTimeoutReached);
    EXPECT_EQ(event.source, Event::Source::autoQuit);
    EXPECT_EQ(event.message, QStringLiteral("Auto-quit closed Editor"));
    EXPECT_EQ(event.details, QStringLiteral("The app closed successfully."));
    EXPECT_TRUE(event.quitAttemptID.has_value());
    EXPECT_GT(workspace.runningApplicationsCalls, before) << "the list is refreshed";
    EXPECT_TRUE(monitor->runningApps->empty());
    EXPECT_FALSE(center.removedDeliveredCalls.empty()) << "quit-failure notifications of the app are cleared";
    EXPECT_TRUE(helper.terminateCalls.empty());
}

TEST_F(ProcessMonitorQuitTest, ManualQuitWithSourceOverrideNamesTheQuitPlainly)
{
    addApp(101, kQuitEditor, QStringLiteral("Editor"));
    // Calls quitApp directly to pass the last argument, the source override. It replaces the
    // source a manual quit is otherwise recorded with, which is manualQuit, while the wording
    // still follows QuitSource: "Closed Editor" here, "Auto-quit closed Editor" for an automatic
    // quit.
    EXPECT_TRUE(run(monitor->quitApp(listed(101), QuitSource::manual, Priority::active, false, Event::ReasonCode::manualRequest,
                                     Event::Source::windowList)));
    EXPECT_EQ(lastEvent().message, QStringLiteral("Closed Editor"));
    EXPECT_EQ(lastEvent().source, Event::Source::windowList);
    EXPECT_EQ(lastEvent().reasonCode, Event::ReasonCode::manualRequest);
}

TEST_F(ProcessMonitorQuitTest, RepeatedAutomaticFailuresNotifyThenPauseUntilActivation)
{
    // The tests that expect the monitor to react to a later activation or exit start the refresh
    // first, as here.
    monitor->startAdaptiveRefresh(orvo::test::adaptiveRefreshInputs(AppState::shared()));
    addApp(110, kQuitEditor, QStringLiteral("Editor"));
    workspace.setQuitBehaviour(110, {.refuses = true});
    const AppInfo app = listed(110);

    for (int attempt = 1; attempt <= 3; ++attempt) {
        // The quit itself moves the fake clock, so the start has to be noted before it. Fifteen
        // checks of 0.1 s make 1.5 s for each refused attempt, about 4.5 s for the three.
        const double started = scheduler.now();
        EXPECT_FALSE(quit(app, QuitSource::auto_));
        EXPECT_NEAR(scheduler.now() - started, 1.5, 0.05) << "fifteen checks, 100 ms apart";
        EXPECT_EQ(failureCount(110), attempt);
        EXPECT_EQ(lastEvent().action, Event::Action::quitFailed);
        EXPECT_EQ(lastEvent().message, QStringLiteral("Could not close Editor"));
        EXPECT_EQ(lastEvent().details, QStringLiteral("The app stayed open after Orvo finished its available quit steps."));
        EXPECT_EQ(center.added.size(), attempt < 3 ? 0u : 1u) << "only the third failure notifies";
        // A failed attempt stays pending under its pid with the identifier its history entry
        // carries. That link is what lets a later exit correct the right entry. The ASSERT guards
        // the at() below, which throws when the key is absent.
        ASSERT_TRUE(monitor->pendingQuitAttempts().count(110));
        EXPECT_EQ(monitor->pendingQuitAttempts().at(110).id, *lastEvent().quitAttemptID);
    }
    EXPECT_TRUE(monitor->isRetryPausedAfterFailures(app, false));
    // The same three failures do not pause the retry when the second argument is true.
    EXPECT_FALSE(monitor->isRetryPausedAfterFailures(app, true));

    // Paused: no request, the paused-retry event only once, a log line each time.
    test::LogCapture logs;
    // Baselines taken once the pause is in force. The later checks are relative to them: +0
    // requests for the two paused quits, +1 for the manual one, +2 after the automatic quit that
    // follows the activation.
    const auto requests = workspace.terminateRequests.size();
    const auto events = recorded.size();
    EXPECT_FALSE(quit(app, QuitSource::auto_));
    EXPECT_FALSE(quit(app, QuitSource::auto_));
    EXPECT_EQ(workspace.terminateRequests.size(), requests);
    ASSERT_EQ(recorded.size(), events + 1);
    EXPECT_EQ(lastEvent().action, Event::Action::autoQuitDeferred);
    EXPECT_EQ(lastEvent().reasonCode, Event::ReasonCode::repeatedQuitFailuresBackoff);
    // A deferred quit never became an attempt, so its entry carries no attempt identifier.
    EXPECT_FALSE(lastEvent().quitAttemptID.has_value());
    EXPECT_EQ(logs.messages(QStringLiteral("ProcessMonitor")).filter(QStringLiteral("[lazy_quit] skipping Editor (pid: 110) due to 3 recent failures")).size(), 2);

    // A manual attempt still runs, and its failure does not count.
    EXPECT_FALSE(quit(app, QuitSource::manual, false, Event::ReasonCode::manualRequest));
    EXPECT_EQ(workspace.terminateRequests.size(), requests + 1);
    // Still 3, neither 4 nor 0: a manual failure does not add to the count, and a manual attempt
    // does not lift the pause either.
    EXPECT_EQ(failureCount(110), 3);

    // The user comes back to the application (a while after our last request): automatic quits
    // try again.
    scheduler.advance(10);
    // The ten seconds before this matter. An activation right after a quit request is put down to
    // the request itself and leaves the count alone, as a later test shows.
    workspace.activateApp(110);
    scheduler.runPending();
    EXPECT_EQ(failureCount(110), 0);
    // The record that the pause was already reported goes too, so a new series of failures can be
    // reported again.
    EXPECT_FALSE(monitor->recordedBackoffPids().count(110));
    EXPECT_FALSE(quit(app, QuitSource::auto_));
    EXPECT_EQ(workspace.terminateRequests.size(), requests + 2);
    // 1 rather than 4: the activation cleared the old failures, and this one starts a new series.
    EXPECT_EQ(failureCount(110), 1);
}

// An application slower to close than the fifteen checks is recorded as not closed; when that same
// process ends soon after, the history says it closed, under the same attempt.
TEST_F(ProcessMonitorQuitTest, AFailedQuitIsCorrectedWhenItsProcessEndsSoonAfter)
{
    monitor->startAdaptiveRefresh(orvo::test::adaptiveRefreshInputs(AppState::shared()));
    // closesAfter runs from the request, not from the failure, which comes about 1.5 s later. The
    // processes therefore end about 1.5 s, 18.5 s and 38.5 s after their failures; the first two
    // fall within the correction window and the last one outside it.
    struct Case {
        const char* name;
        pid_t pid;
        QuitSource source;
        double closesAfter; // seconds after the quit request
        const char* closedMessage; // nullptr: the failure stands
    };
    const Case cases[] = {
        {"automatic, closes after 3 s", 130, QuitSource::auto_, 3.0, "Auto-quit closed Editor"},
        {"manual, closes after 20 s", 131, QuitSource::manual, 20.0, "Closed Editor"},
        {"closes long after", 132, QuitSource::auto_, 40.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addApp(c.pid, kQuitEditor, QStringLiteral("Editor"));
        workspace.setQuitBehaviour(c.pid, {.delay = c.closesAfter});
        const auto reason = c.source == QuitSource::auto_ ? Event::ReasonCode::idleTimeoutReached : Event::ReasonCode::manualRequest;
        // Noted before the quit, because the quit uses up about 1.5 s of the clock before it
        // fails.
        const double requested = scheduler.now();
        EXPECT_FALSE(quit(listed(c.pid), c.source, false, reason));
        // A copy, not a reference: the correction replaces the entry in the history, and the old
        // identifier and timestamp are still needed for comparison.
        const Event failed = lastEvent();
        ASSERT_EQ(failed.action, Event::Action::quitFailed);
        // Only the automatic failure counts towards the pause; the manual one is recorded but
        // leaves the count at 0.
        EXPECT_EQ(failureCount(c.pid), c.source == QuitSource::auto_ ? 1 : 0);

        // Advances by what is left of the delay. For the 3 s case that is requested + 3 -
        // (requested + 1.5), so 1.5 s, which lands on the moment the process ends.
        scheduler.advance(requested + c.closesAfter - scheduler.now());
        scheduler.runPending();
        ASSERT_TRUE(workspace.runningApplications(kQuitEditor).empty());
        // Gathers entries by attempt identifier instead of looking at the newest one. A correction
        // that added a success beside the failure would give two entries here and fail the size
        // check.
        std::vector<Event> shown;
        for (const Event& e : history->events.get())
            if (e.quitAttemptID == failed.quitAttemptID)
                shown.push_back(e);
        ASSERT_EQ(shown.size(), 1u) << "one entry per attempt";
        if (!c.closedMessage) {
            // Outside the window the original entry stays in place, recognisable by its unchanged
            // id.
            EXPECT_EQ(shown[0].id, failed.id);
            continue;
        }
        EXPECT_EQ(shown[0].action, Event::Action::quitSucceeded);
        EXPECT_EQ(shown[0].outcome, Event::Outcome::success);
        EXPECT_EQ(shown[0].reasonCode, reason);
        EXPECT_EQ(shown[0].message, QString::fromUtf8(c.closedMessage));
        EXPECT_EQ(shown[0].details, QStringLiteral("The app finished closing just after Orvo's main quit check completed."));
        // The corrected entry is dated later than the failure, not back to it.
        EXPECT_GT(shown[0].timestamp, failed.timestamp);
        // The correction takes the failure out of the count as well: 1 goes back to 0 for the
        // automatic case, while the manual case was at 0 all along.
        EXPECT_EQ(failureCount(c.pid), 0);
    }
}

// A process that ends within the window without anything telling of it (its windows were gone
// already) is found gone only by a later look; the 30-second refresh may come after the window
// has passed. Found gone, it ended within the window when the window's end still found it so.
TEST_F(ProcessMonitorQuitTest, AProcessThatEndsWithinTheWindowUnseenIsEnteredAsClosed)
{
    monitor->startAdaptiveRefresh(orvo::test::adaptiveRefreshInputs(AppState::shared()));
    addApp(133, kQuitEditor, QStringLiteral("Editor"));
    // Refusing means the quit request has no part in the later exit; the test ends the process
    // itself.
    workspace.setQuitBehaviour(133, {.refuses = true});
    // Fails just before the refresh at 30 s, so the next one comes after the window.
    scheduler.advance(28);
    EXPECT_FALSE(quit(listed(133), QuitSource::auto_));
    const Event failed = lastEvent();
    ASSERT_EQ(failed.action, Event::Action::quitFailed);
    // About 29.5 s: the 28 s of waiting plus the 1.5 s of checks. The refresh at 30 s still finds
    // the process running, and the next one is due at about 60 s.
    const double failedAt = scheduler.now();

    scheduler.advance(20);
    // Ends the process about 20 s after the failure, inside the window but between two refreshes.
    workspace.endApp(133, false);
    // Moves to 35 s after the failure, about 64.5 s on the clock, which is past the window's end
    // and past the refresh at 60 s. The entry must be corrected by then, whichever look came
    // first.
    scheduler.advance(failedAt + 35 - scheduler.now());
    std::vector<Event> shown;
    for (const Event& e : history->events.get())
        if (e.quitAttemptID == failed.quitAttemptID)
            shown.push_back(e);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].action, Event::Action::quitSucceeded) << "still recorded as not closed";
    EXPECT_EQ(failureCount(133), 0);
}

// The third failure in a row notifies; the process then ends after all, and the notice goes with
// the failure it told of. The failures before it, when the application stayed, stand.
TEST_F(ProcessMonitorQuitTest, ACorrectedFailureWithdrawsItsNotification)
{
    monitor->startAdaptiveRefresh(orvo::test::adaptiveRefreshInputs(AppState::shared()));
    addApp(140, kQuitEditor, QStringLiteral("Editor"));
    const AppInfo app = listed(140);
    workspace.setQuitBehaviour(140, {.refuses = true});
    EXPECT_FALSE(quit(app, QuitSource::auto_));
    EXPECT_FALSE(quit(app, QuitSource::auto_));
    // The first two attempts met a refusal and failed for good. This one fails at its 1.5 s limit
    // and the process ends at 2.0 s, half a second too late for the checks but well within the
    // window.
    workspace.setQuitBehaviour(140, {.delay = 2.0});
    EXPECT_FALSE(quit(app, QuitSource::auto_));
    // Lets queued work run so that the notification is delivered before it is looked for;
    // otherwise its later absence would prove nothing.
    scheduler.runPending();
    ASSERT_EQ(center.delivered.size(), 1u) << "the third failure notifies";

    // One second is enough to pass the remaining half second of the delay.
    scheduler.advance(1);
    scheduler.runPending();
    EXPECT_TRUE(center.delivered.empty());
    // The count falls from 3 to 0, not to 2, although the two earlier failures stay in the
    // history: the process is gone, so nothing is left to pause.
    EXPECT_EQ(failureCount(140), 0);
    EXPECT_FALSE(monitor->pendingQuitAttempts().count(140));
    const auto& shown = history->events.get();
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const Event& e) { return e.action == Event::Action::quitFailed; }), 2);
    // The newest entry comes first, so the front is the third attempt, now a success.
    EXPECT_EQ(shown.front().action, Event::Action::quitSucceeded);
}

TEST_F(ProcessMonitorQuitTest, AnActivationCausedByOurOwnQuitRequestDoesNotRestartTheCount)
{
    monitor->startAdaptiveRefresh(orvo::test::adaptiveRefreshInputs(AppState::shared()));
    addApp(115, kQuitEditor, QStringLiteral("Editor"));
    workspace.setQuitBehaviour(115, {.refuses = true});
    // Like an editor that answers a close request with a focused "save changes?" window.
    workspace.onTerminateRequest = [&](RunningApplication& app) {
        const pid_t pid = app.processIdentifier();
        // Posted rather than called directly, so the activation arrives after the request has
        // returned, while the attempt is still checking. The pid is copied into the task because
        // this local is gone by the time the task runs.
        scheduler.post([&, pid] { workspace.activateApp(pid); });
    };
    const AppInfo app = listed(115);

    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_FALSE(quit(app, QuitSource::auto_));
    // Each of the three attempts set off an activation. Had any of them counted as the user's
    // return, the count would have started over and stayed below 3.
    EXPECT_EQ(failureCount(115), 3);
    EXPECT_TRUE(monitor->isRetryPausedAfterFailures(app, false));

    // The user's own activation, later, still starts afresh.
    workspace.onTerminateRequest = nullptr;
    // With the hook removed, ten seconds separate the last request from the next activation, so it
    // can no longer pass for an answer to that request.
    scheduler.advance(10);
    workspace.activateApp(115);
    scheduler.runPending();
    EXPECT_EQ(failureCount(115), 0);
}

TEST_F(ProcessMonitorQuitTest, AVariantWithoutARuleOfItsOwnFollowsItsBaseForceRule)
{
    const QString variant = kQuitEditor + QStringLiteral("#work");
    addApp(121, variant, QStringLiteral("Editor Work"));
    workspace.setQuitBehaviour(121, {.refuses = true});
    // The rule is set for the base identifier alone, while the application runs as the same
    // identifier with "#work" appended. The kill below can only come from the base rule.
    setForceRule(kQuitEditor, true);
    EXPECT_TRUE(quit(listed(121), QuitSource::auto_));
    ASSERT_EQ(helper.terminateCalls.size(), 1u);
    EXPECT_EQ(helper.terminateCalls[0].pid, 121);
}

TEST_F(ProcessMonitorQuitTest, ForceRuleKillsAnApplicationThatRefuses)
{
    addApp(120, kQuitEditor, QStringLiteral("Editor"));
    workspace.setQuitBehaviour(120, {.refuses = true});
    setForceRule(kQuitEditor, true);
    // The strategy line is a debug message, so its category has to be enabled before the quit.
    // Filter rules hold for the whole process, which is why they are reset right after the quit
    // and not left to other tests.
    QLoggingCategory::setFilterRules(QStringLiteral("com.brumix.Orvo.ProcessMonitor.debug=true"));
    test::LogCapture logs;
    EXPECT_TRUE(quit(listed(120), QuitSource::auto_));
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(logs.contains(QStringLiteral("[quit] check strategy for Editor: force_enabled=true")));

    ASSERT_EQ(helper.terminateCalls.size(), 1u);
    EXPECT_EQ(helper.terminateCalls[0].pid, 120);
    // The kill names the process by pid and start time together, since the system can give a pid
    // on its own to a new process.
    EXPECT_EQ(helper.terminateCalls[0].startTime, FakeWorkspace::defaultStartTime(120));
    EXPECT_TRUE(helper.terminateCalls[0].force);
    EXPECT_EQ(lastEvent().action, Event::Action::forceQuitSucceeded);
    EXPECT_EQ(lastEvent().details, QStringLiteral("The normal quit path did not finish, so Orvo force closed the app."));
    EXPECT_EQ(failureCount(120), 0);
}

// When the program stops, a quit still waiting on its application ends there: left suspended, its
// coroutine and all it holds would never be freed. It leaves no entry and kills nothing, and no
// quit starts afterwards.
TEST_F(ProcessMonitorQuitTest, StoppingEndsTheQuitsInFlightAndStartsNoOther)
{
    addApp(122, kQuitEditor, QStringLiteral("Editor"));
    workspace.setQuitBehaviour(122, {.refuses = true});
    // With this rule an attempt that kept running would end in a kill, so an empty terminateCalls
    // at the end shows that stopping really cut it short.
    setForceRule(kQuitEditor, true);
    addApp(123, QStringLiteral("org.example.Viewer"), QStringLiteral("Viewer"));
    const AppInfo editor = listed(122);
    const AppInfo viewer = listed(123);

    // Held in a TaskResult instead of run to its end, because the attempt must still be suspended
    // when stop() is called.
    test::TaskResult<bool> inFlight(monitor->quitApp(editor, QuitSource::auto_, Priority::active, false, Event::ReasonCode::idleTimeoutReached));
    // 0.35 s covers three of the 100 ms checks, far from the fifteen that would end the attempt.
    scheduler.advance(0.35);
    ASSERT_FALSE(inFlight.isDone()) << "the attempt waits on the application";
    const auto requests = workspace.terminateRequests;

    monitor->stop();
    // The clock has not moved since stop(), so stop() itself must have resumed the coroutine and
    // let it finish.
    EXPECT_TRUE(inFlight.isDone());
    EXPECT_FALSE(inFlight.isDone() && inFlight.value());
    // A manual, forced quit, the kind that passes the pause and the lease check, is turned away as
    // well. Both calls finish without the clock moving.
    test::TaskResult<bool> later(monitor->quitApp(viewer, QuitSource::manual, Priority::active, true, Event::ReasonCode::manualRequest));
    test::TaskResult<bool> all(quitAll({}));
    EXPECT_TRUE(later.isDone() && all.isDone());
    // Gives any timer left behind ample time to fire before the fakes are checked for new
    // activity.
    scheduler.advance(60);

    EXPECT_EQ(workspace.terminateRequests, requests);
    EXPECT_TRUE(helper.terminateCalls.empty()) << "nothing is force-quit";
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(failureCount(122), 0);
}

TEST_F(ProcessMonitorQuitTest, ForceRuleWithAHelperThatCannotKillIsAForceFailure)
{
    addApp(121, kQuitEditor, QStringLiteral("Editor"));
    workspace.setQuitBehaviour(121, {.refuses = true});
    setForceRule(kQuitEditor, true);
    helper.terminateDefault = test::FakeHelperToolClient::failingNotInstalled();
    EXPECT_FALSE(quit(listed(121), QuitSource::auto_));
    EXPECT_EQ(lastEvent().action, Event::Action::forceQuitFailed);
    EXPECT_EQ(lastEvent().message, QStringLiteral("Could not force close Editor"));
    // A force quit that fails after an automatic request counts like any other automatic failure.
    EXPECT_EQ(failureCount(121), 1);
}

TEST_F(ProcessMonitorQuitTest, ForceRuleWaitsForResurrectionBeforeCountingASuccess)
{
    setForceRule(kQuitEditor, true);

    // Ends cleanly and stays gone: success only after the half-second check.
    addApp(130, kQuitEditor, QStringLiteral("Editor"));
    const double started = scheduler.now();
    EXPECT_TRUE(quit(listed(130), QuitSource::auto_));
    // 0.6 s is the first check at 0.1 s, which finds the process gone, plus the half second spent
    // watching for its return.
    EXPECT_GE(scheduler.now() - started, 0.6);
    EXPECT_EQ(lastEvent().action, Event::Action::quitSucceeded);
    EXPECT_EQ(lastEvent().details, QStringLiteral("The app closed cleanly before force quit was needed."));
    EXPECT_TRUE(helper.terminateCalls.empty());

    // Comes back within the half second: the new instance is force-quit.
    addApp(131, kQuitEditor, QStringLiteral("Editor"));
    workspace.onTerminateRequest = [this](RunningApplication&) {
        // The new instance appears 0.3 s after the request, between the first check at 0.1 s and
        // the end of the watch at 0.6 s. Coming later than that, it would no longer revoke the
        // success.
        scheduler.after(0.3, [this] { addApp(132, kQuitEditor, QStringLiteral("Editor")); });
    };
    test::LogCapture logs;
    EXPECT_TRUE(quit(listed(131), QuitSource::auto_));
    EXPECT_TRUE(logs.contains(QStringLiteral("[quit] app Editor resurrected! (count: 1). revoking success status.")));
    // A set, since the test asks only whether the new pid was among those killed, not how many
    // calls were made or in what order.
    std::set<pid_t> killed;
    for (const auto& call : helper.terminateCalls)
        killed.insert(call.pid);
    EXPECT_TRUE(killed.count(132));
    EXPECT_FALSE(workspace.isProcessAlive(132));
}

TEST_F(ProcessMonitorQuitTest, LivingRelatedProcessesKeepTheAttemptGoing)
{
    setForceRule(kQuitEditor, true);
    addApp(135, kQuitEditor, QStringLiteral("Editor"));
    const AppInfo app = withChild(135, 136);
    // The row has to list the child before the quit starts, because the attempt follows the
    // related pids the row carries.
    ASSERT_EQ(app.relatedPids, (std::vector<std::int32_t>{136}));
    EXPECT_TRUE(quit(app, QuitSource::auto_));
    EXPECT_EQ(lastEvent().action, Event::Action::forceQuitSucceeded) << "the helper process kept it alive until the force quit";
    EXPECT_FALSE(workspace.isProcessAlive(136));
}

TEST_F(ProcessMonitorQuitTest, RequestedForceQuit)
{
    addApp(140, kQuitEditor, QStringLiteral("Editor"));
    // The third argument requests the force quit. It goes to the helper first and needs no force
    // rule, unlike the automatic quits above.
    EXPECT_TRUE(quit(listed(140), QuitSource::manual, true, Event::ReasonCode::manualRequest));
    EXPECT_TRUE(workspace.terminateRequests.empty()) << "no graceful request when the kill works";
    EXPECT_EQ(lastEvent().action, Event::Action::forceQuitSucceeded);
    EXPECT_EQ(lastEvent().details, QStringLiteral("Orvo used force quit to close the app."));
    EXPECT_EQ(lastEvent().source, Event::Source::manualQuit);
}

TEST_F(ProcessMonitorQuitTest, RequestedForceQuitFallsBackToAGracefulQuitWhenTheHelperFails)
{
    helper.terminateDefault = test::FakeHelperToolClient::failingNotInstalled();
    addApp(141, kQuitEditor, QStringLiteral("Editor"));
    workspace.setQuitBehaviour(141, {.refuses = true});
    EXPECT_FALSE(quit(listed(141), QuitSource::manual, true, Event::ReasonCode::manualRequest));
    // The failed kill is followed by one ordinary request, so the two paths run in the reverse of
    // the order a force rule gives.
    EXPECT_EQ(workspace.terminateRequests, (std::vector<pid_t>{141}));
    EXPECT_EQ(lastEvent().action, Event::Action::forceQuitFailed);
    EXPECT_EQ(lastEvent().details,
              QStringLiteral("Orvo tried a stronger quit after the normal quit path did not finish, but the app still stayed open."));
    EXPECT_FALSE(monitor->pendingQuitAttempts().count(141)) << "a failed requested force quit leaves no pending attempt";
    EXPECT_EQ(failureCount(141), 0) << "manual failures do not count";

    // The same with an application that does end on the graceful request.
    addApp(142, kQuitEditor, QStringLiteral("Editor"));
    EXPECT_TRUE(quit(listed(142), QuitSource::manual, true, Event::ReasonCode::manualRequest));
    // The helper still fails here, so the graceful request did the work and the entry is a plain
    // quitSucceeded, not a forced one.
    EXPECT_EQ(lastEvent().action, Event::Action::quitSucceeded);
}

TEST_F(ProcessMonitorQuitTest, ForceQuitSoonAfterAFailureSharesItsAttemptIdentifier)
{
    addApp(150, kQuitEditor, QStringLiteral("Editor"));
    workspace.setQuitBehaviour(150, {.refuses = true});
    helper.terminateDefault = test::FakeHelperToolClient::failingNotInstalled();
    const AppInfo app = listed(150);

    EXPECT_FALSE(quit(app, QuitSource::manual, false, Event::ReasonCode::manualRequest));
    const QUuid failed = *lastEvent().quitAttemptID;
    // The normal failure just before left a pending attempt, and the forced quit takes over its
    // identifier, so the history can treat the two as one attempt.
    EXPECT_FALSE(quit(app, QuitSource::manual, true, Event::ReasonCode::manualRequest));
    EXPECT_EQ(*lastEvent().quitAttemptID, failed);

    EXPECT_FALSE(quit(app, QuitSource::manual, false, Event::ReasonCode::manualRequest));
    const QUuid second = *lastEvent().quitAttemptID;
    // A new normal quit begins an attempt of its own, even this soon after the last one. Only a
    // forced quit continues an earlier attempt.
    EXPECT_NE(second, failed);
    scheduler.advance(31);
    EXPECT_FALSE(quit(app, QuitSource::manual, true, Event::ReasonCode::manualRequest));
    EXPECT_NE(*lastEvent().quitAttemptID, second) << "after 30 s a new attempt begins";
}

class FixedLeaseManager final : public AutoQuitLeasePreflight {
public:
    AutoQuitLeasePreflightOutcome outcome = AutoQuitLeasePreflightOutcome::proceed();
    std::vector<QString> asked;
    QCoro::Task<AutoQuitLeasePreflightOutcome> preflightForAutoQuit(QString appKey) override
    {
        asked.push_back(appKey);
        co_return outcome;
    }
};

TEST_F(ProcessMonitorQuitTest, LeasePreflightBlocksAutomaticQuits)
{
    FixedLeaseManager lease;
    std::vector<AIAppCloseCheckRequest> closeChecks;
    // The lease is passed by pointer and stays owned by the test; the callback collects the close
    // checks the monitor hands out.
    monitor->configureAILeaseIntegration(&lease, [&](const AIAppCloseCheckRequest& request) { closeChecks.push_back(request); });
    addApp(160, kQuitEditor, QStringLiteral("Editor"));
    const AppInfo app = listed(160);
    const AIAppCloseCheckRequest request{QStringLiteral("R-1"), kQuitEditor, QStringLiteral("agent"), 3};

    struct Case {
        AutoQuitLeasePreflightOutcome outcome;
        Event::Action action;
        Event::ReasonCode reason;
        const char* message;
    };
    const std::vector<Case> cases = {
        {AutoQuitLeasePreflightOutcome::blockActiveLease(), Event::Action::protectionBecameActive, Event::ReasonCode::aiLeaseActive,
         "Did not close Editor because AI is still using it"},
        {AutoQuitLeasePreflightOutcome::waitingForCloseCheck(), Event::Action::aiCloseCheckWaiting, Event::ReasonCode::aiCloseCheckPending,
         "Did not close Editor because Orvo is still waiting for confirmation"},
        {AutoQuitLeasePreflightOutcome::blockLeaseExtended(), Event::Action::protectionBecameActive, Event::ReasonCode::aiLeaseExtended,
         "Did not close Editor because AI extended its protection"},
        {AutoQuitLeasePreflightOutcome::issueCloseCheck(request), Event::Action::aiCloseCheckWaiting, Event::ReasonCode::aiCloseCheckPending,
         "Did not close Editor because Orvo is still waiting for confirmation"},
    };
    for (const auto& c : cases) {
        scheduler.advance(3); // the history folds equal events less than 2 s apart
        lease.outcome = c.outcome;
        EXPECT_FALSE(quit(app, QuitSource::auto_));
        EXPECT_EQ(lastEvent().category, Event::Category::skipped);
        EXPECT_EQ(lastEvent().outcome, Event::Outcome::blocked);
        EXPECT_EQ(lastEvent().action, c.action);
        EXPECT_EQ(lastEvent().reasonCode, c.reason);
        EXPECT_EQ(lastEvent().message, QString::fromUtf8(c.message));
        EXPECT_FALSE(lastEvent().quitAttemptID.has_value());
    }
    // Two cases are recorded as aiCloseCheckWaiting, but only issueCloseCheck carries a request to
    // pass on. Waiting for a check already under way must not send another.
    EXPECT_EQ(closeChecks, (std::vector<AIAppCloseCheckRequest>{request}));
    EXPECT_TRUE(workspace.terminateRequests.empty());
    // A blocked quit is not a failure, so four of them bring the application no nearer to the
    // pause after three.
    EXPECT_EQ(failureCount(160), 0);

    // Without a callback the close check is still recorded.
    monitor->configureAILeaseIntegration(&lease, {});
    // The entry expected next equals the one the last case left, so without this gap the history
    // would fold the two.
    scheduler.advance(3);
    EXPECT_FALSE(quit(app, QuitSource::auto_));
    EXPECT_EQ(lastEvent().action, Event::Action::aiCloseCheckWaiting);

    // Manual quits and forced automatic quits are not asked about.
    const auto asked = lease.asked.size();
    // The lease would still answer with a close check here, so the quit can only succeed because
    // it is not asked.
    EXPECT_TRUE(quit(app, QuitSource::manual, false, Event::ReasonCode::manualRequest));
    addApp(161, kQuitEditor, QStringLiteral("Editor"));
    EXPECT_TRUE(quit(listed(161), QuitSource::auto_, true));
    EXPECT_EQ(lease.asked.size(), asked);
    EXPECT_EQ(lease.asked.front(), kQuitEditor);
}

// One that no desktop entry names goes by the identifier Orvo gives it, under which the lease side
// is asked as for any other, and it is quit by its pid.
TEST_F(ProcessMonitorQuitTest, ApplicationWithoutADesktopEntryIsAskedAboutUnderItsIdentifierAndQuitByPid)
{
    FixedLeaseManager lease;
    lease.outcome = AutoQuitLeasePreflightOutcome::proceed();
    monitor->configureAILeaseIntegration(&lease, {});
    workspace.addApp({.pid = 170, .name = QStringLiteral("Tool")});
    // Without a desktop entry the identifier is made from the pid, and the same key serves the
    // lease question and the history entry.
    const QString key = AppInfo::unknownApplicationKey(170);
    EXPECT_TRUE(quit(listed(170), QuitSource::auto_));
    EXPECT_EQ(lease.asked, std::vector<QString>{key});
    EXPECT_EQ(workspace.terminateRequests, std::vector<pid_t>{170});
    EXPECT_EQ(lastEvent().action, Event::Action::quitSucceeded);
    EXPECT_EQ(lastEvent().bundleId, key);
}

TEST_F(ProcessMonitorQuitTest, EveryInstanceOfAGroupedEntryIsAskedBeforeAnyForceQuit)
{
    const QString chrome = QStringLiteral("com.google.Chrome");
    setForceRule(chrome, true);
    for (pid_t pid : {180, 181, 182}) {
        addApp(pid, chrome, QStringLiteral("Chrome"));
        workspace.setQuitBehaviour(pid, {.refuses = true});
    }
    std::vector<std::size_t> gracefulCountAtKill;
    helper.onTerminate = [&](pid_t pid) {
        // Notes how many graceful requests had gone out when each kill came. The hook then ends
        // the fake process itself, which the attempt needs in order to succeed.
        gracefulCountAtKill.push_back(workspace.terminateRequests.size());
        killFake(pid);
    };
    const AppInfo entry = listed(180);
    // The three processes share one row: 180 is its main pid and the other two are secondary, so
    // one quit has to reach all of them.
    ASSERT_EQ(entry.secondaryPids, (std::set<std::int32_t>{181, 182}));
    EXPECT_TRUE(quit(entry, QuitSource::auto_));
    EXPECT_EQ(std::set<pid_t>(workspace.terminateRequests.begin(), workspace.terminateRequests.end()), (std::set<pid_t>{180, 181, 182}));
    ASSERT_EQ(gracefulCountAtKill.size(), 3u);
    // 3 means that all the instances had been asked before the first kill. Handling them one at a
    // time would give 1 here.
    EXPECT_EQ(gracefulCountAtKill.front(), 3u);
}

TEST_F(ProcessMonitorQuitTest, SampleRowsAreNeverSignalled)
{
    // Built directly from pid, identifier and name instead of being fetched with listed(); this is
    // what makes it a sample row. The real process added under the same pid would be hit if the
    // monitor acted on the number alone.
    const AppInfo sample(4242, kQuitEditor, QStringLiteral("Sample"));
    addApp(4242, kQuitEditor, QStringLiteral("Real process with the sample's pid"));
    setForceRule(kQuitEditor, true);
    EXPECT_FALSE(quit(sample, QuitSource::auto_));
    EXPECT_FALSE(quit(sample, QuitSource::manual, true));
    EXPECT_TRUE(workspace.terminateRequests.empty());
    EXPECT_TRUE(helper.terminateCalls.empty());
    EXPECT_TRUE(workspace.isProcessAlive(4242));
    EXPECT_TRUE(recorded.empty());
}

TEST_F(ProcessMonitorQuitTest, QuitAllSkipsPinnedExcludedAndUnidentifiedApplications)
{
    addApp(190, QStringLiteral("org.example.A"));
    addApp(191, QStringLiteral("org.example.B"));
    addApp(192, QStringLiteral("org.example.C"));
    workspace.addApp({.pid = 193, .name = QStringLiteral("No id")});
    monitor->refreshApps();
    monitor->togglePin(191);

    // A and C are excluded, B is pinned and 193 has no identifier, which leaves nobody to ask. The
    // call must then finish without waiting for the clock.
    test::TaskResult<bool> nothing(quitAll({QStringLiteral("org.example.A"), QStringLiteral("org.example.C")}));
    EXPECT_TRUE(nothing.isDone()) << "nothing to ask: returns at once";
    EXPECT_TRUE(workspace.terminateRequests.empty());

    // Puts a sample row into the published list, where quitAll would come across it. It must not
    // be asked, although it has an identifier and is neither pinned nor excluded.
    monitor->runningApps.modify([](std::vector<AppInfo>& apps) { apps.push_back(AppInfo(9000, QStringLiteral("org.example.Sample"), QStringLiteral("Sample"))); });
    const int before = workspace.runningApplicationsCalls;
    test::TaskResult<bool> all(quitAll({QStringLiteral("org.example.C")}));
    // The request goes out before the clock moves; the time that follows is spent only on
    // refreshing the list.
    EXPECT_EQ(workspace.terminateRequests, (std::vector<pid_t>{190}));
    scheduler.advance(0.5);
    EXPECT_TRUE(all.isDone());
    // The list is read twice after the requests: once by 0.5 s, when the task is done, and again
    // within the next second, after the task has finished. An application slow to close is thus
    // still dropped from the list.
    EXPECT_EQ(workspace.runningApplicationsCalls, before + 1);
    scheduler.advance(1.0);
    EXPECT_EQ(workspace.runningApplicationsCalls, before + 2);
    EXPECT_TRUE(recorded.empty());
}

// Quit All asks the lease side as the engine's quits do: the application an agent holds stays open,
// and the history says why.
TEST_F(ProcessMonitorQuitTest, QuitAllSparesAnApplicationAnAgentHolds)
{
    class OneLease final : public AutoQuitLeasePreflight {
    public:
        QCoro::Task<AutoQuitLeasePreflightOutcome> preflightForAutoQuit(QString appKey) override
        {
            // Answers by key, so that one bulk quit meets a held application and a free one in the
            // same pass.
            co_return appKey == QStringLiteral("org.example.Leased") ? AutoQuitLeasePreflightOutcome::blockActiveLease()
                                                                     : AutoQuitLeasePreflightOutcome::proceed();
        }
    } lease;
    monitor->configureAILeaseIntegration(&lease, {});
    addApp(195, QStringLiteral("org.example.Free"), QStringLiteral("Free"));
    addApp(196, QStringLiteral("org.example.Leased"), QStringLiteral("Leased"));
    monitor->refreshApps();

    test::TaskResult<bool> all(quitAll({}));
    EXPECT_EQ(workspace.terminateRequests, (std::vector<pid_t>{195}));
    // Just the spared application gets an entry; the one that was asked to quit is not recorded by
    // the bulk quit.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(lastEvent().bundleId, QStringLiteral("org.example.Leased"));
    EXPECT_EQ(lastEvent().category, Event::Category::skipped);
    EXPECT_EQ(lastEvent().reasonCode, Event::ReasonCode::aiLeaseActive);
    // Quit All is the user's action, so a skip is put down to manualQuit even though the lease
    // decided it.
    EXPECT_EQ(lastEvent().source, Event::Source::manualQuit);
    EXPECT_EQ(lastEvent().message, QStringLiteral("Did not close Leased because AI is still using it"));
    scheduler.advance(0.5);
    EXPECT_TRUE(all.isDone());
}

// A terminal whose job its close would end stays open through every quit Orvo decides on, an
// automatic one or Quit All, and the history says why; at its prompt it is quit as any application,
// and the user may still quit it by hand.
TEST_F(ProcessMonitorQuitTest, ATerminalThatRunsAJobIsLeftByAutomaticQuitsAndQuitAll)
{
    const QString xterm = QStringLiteral("/usr/bin/xterm");
    workspace.addApp({.pid = 197, .bundleIdentifier = QStringLiteral("org.example.Busy"), .name = QStringLiteral("Busy"), .executableURL = xterm});
    workspace.addApp({.pid = 198, .bundleIdentifier = QStringLiteral("org.example.Prompt"), .name = QStringLiteral("Prompt"), .executableURL = xterm});
    table.addTerminal(197, 297, FakeWorkspace::defaultStartTime(197));
    // The job hangs on 297, the process added with terminal 197. Terminal 198 has 298 and no job,
    // so it counts as being at its prompt. Both run the same executable, which leaves the job as
    // the difference that matters.
    table.addJob(397, 297, QStringLiteral("sleep"));
    table.addTerminal(198, 298, FakeWorkspace::defaultStartTime(198));
    monitor->refreshApps();

    EXPECT_FALSE(quit(listed(197), QuitSource::auto_));
    EXPECT_TRUE(workspace.terminateRequests.empty());
    EXPECT_EQ(failureCount(197), 0) << "kept, not failed";
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(lastEvent().category, Event::Category::skipped);
    EXPECT_EQ(lastEvent().outcome, Event::Outcome::blocked);
    EXPECT_EQ(lastEvent().reasonCode, Event::ReasonCode::smartGuardProtection);
    EXPECT_EQ(lastEvent().source, Event::Source::autoQuit);
    EXPECT_EQ(lastEvent().message, QStringLiteral("Did not close Busy because it is running a job"));
    EXPECT_EQ(lastEvent().details, QStringLiteral("Closing the terminal would end the job running in it."));

    scheduler.advance(3); // past the history's window for repeated entries
    test::TaskResult<bool> all(quitAll({}));
    EXPECT_EQ(workspace.terminateRequests, (std::vector<pid_t>{198})) << "the terminal at its prompt is quit";
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(lastEvent().bundleId, QStringLiteral("org.example.Busy"));
    // The same protection is recorded under the source that met it: autoQuit above, manualQuit for
    // the bulk quit.
    EXPECT_EQ(lastEvent().source, Event::Source::manualQuit);
    EXPECT_EQ(lastEvent().message, QStringLiteral("Did not close Busy because it is running a job"));
    scheduler.advance(1.5);
    EXPECT_TRUE(all.isDone());

    EXPECT_TRUE(quit(listed(197), QuitSource::manual)) << "the user's own quit";
    // The order shows that 197 was asked only now, by the manual quit, and not during Quit All.
    EXPECT_EQ(workspace.terminateRequests, (std::vector<pid_t>{198, 197}));
}

// The desktop's own components, as the desktop shows them: a panel and the desktop by the type of
// their windows, the tray host and the notification server as service processes. None is listed
// with the background applications, each is listed with the system applications, and neither the
// engine nor a bulk quit ever asks one to quit; the user still may, by hand.
TEST_F(ProcessMonitorQuitTest, TheDesktopsOwnComponentsAreSystemApplicationsThatOnlyTheUserQuits)
{
    using Kind = WorkspaceWindow::Kind;
    // byWindow selects how a component is recognised: by a window marked desktopComponent, or by
    // its pid being among the service processes. The kind matters only for those with a window.
    struct Component {
        const char* what;
        pid_t pid;
        const char* id;
        bool byWindow;
        Kind kind;
    };
    const std::vector<Component> components = {
        {"a panel (dock window)", 71, "tint2", true, Kind::other},
        {"the desktop window", 72, "pcmanfm-desktop", true, Kind::other},
        {"the system tray host", 73, "stalonetray", false, Kind::normal},
        {"the notification server", 74, "dunst", false, Kind::normal},
    };
    std::vector<WorkspaceWindow> windows;
    for (const auto& c : components) {
        // The components get the same accessory policy and the same sort of desktop file path as
        // the ordinary application below, so neither of these can be what tells them apart.
        workspace.addApp({.pid = c.pid, .bundleIdentifier = QString::fromLatin1(c.id), .name = QString::fromLatin1(c.what),
                          .bundleURL = QStringLiteral("/usr/share/applications/%1.desktop").arg(QLatin1String(c.id)),
                          .policy = RunningApplication::ActivationPolicy::accessory});
        if (c.byWindow)
            windows.push_back({.id = std::uint32_t(c.pid), .pid = c.pid, .kind = c.kind, .desktopComponent = true});
        else
            workspace.servicePids.push_back(c.pid);
    }
    // The control: an ordinary background application with no window and no service entry, which
    // must stay listed and must be quit by Quit All.
    workspace.addApp({.pid = 75, .bundleIdentifier = QStringLiteral("org.example.Sync"), .name = QStringLiteral("Sync"),
                      .bundleURL = QStringLiteral("/usr/share/applications/org.example.Sync.desktop"),
                      .policy = RunningApplication::ActivationPolicy::accessory});
    workspace.setWindows(windows);

    // Background applications are shown while system applications are still off, so a component
    // wrongly taken for a background application would turn up in the list.
    settings->showBackgroundApps = true;
    monitor->startAdaptiveRefresh(test::adaptiveRefreshInputs(AppState::shared()));
    scheduler.runPending();
    monitor->refreshApps();
    std::vector<std::int32_t> ids;
    for (const auto& app : monitor->runningApps.get())
        ids.push_back(app.id);
    EXPECT_EQ(ids, std::vector<std::int32_t>{75}) << "only the ordinary background application";

    // Turned on now so that listed() can find the components as rows.
    settings->showSystemApps = true;
    for (const auto& c : components) {
        SCOPED_TRACE(c.what);
        const AppInfo app = listed(c.pid);
        EXPECT_TRUE(app.isDesktopComponent);
        EXPECT_TRUE(app.isSystemApp());
        EXPECT_FALSE(quit(app, QuitSource::auto_)) << "the engine never quits it";
        // Counted by pid, because the return value alone would not tell a quit that was never
        // tried from one that was asked and failed.
        EXPECT_EQ(std::count(workspace.terminateRequests.begin(), workspace.terminateRequests.end(), c.pid), 0);
    }
    EXPECT_FALSE(listed(75).isDesktopComponent);

    // The monitor is passed as a parameter instead of being captured: a coroutine keeps its
    // parameters in its frame, while captures live in the lambda object, which can be gone before
    // the coroutine resumes.
    run([](ProcessMonitor& m) -> QCoro::Task<bool> {
        co_await m.quitAll({});
        co_return true;
    }(*monitor));
    // Earlier in the test no component received a request either, so 75 is the single pid asked so
    // far, even with the components now in the list.
    EXPECT_EQ(workspace.terminateRequests, std::vector<pid_t>{75}) << "quit all leaves the desktop alone";

    EXPECT_TRUE(quit(listed(71), QuitSource::manual, false, Event::ReasonCode::manualRequest)) << "the user may quit a panel by hand";
}

} // namespace
} // namespace orvo
