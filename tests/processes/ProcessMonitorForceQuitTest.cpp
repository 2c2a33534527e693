/*
 * Checks which processes a force quit targets, how each is killed and what the attempt answers. A
 * test describes applications and their children in the fake workspace and process table, lets the
 * monitor list and sample them, runs the attempt, then reads the requests to the fake helper, the
 * processes still alive and the log. Sampling has to come before the attempt, because a related
 * process becomes a target only if its start time was seen. Waits pass on the manual scheduler's
 * clock. One test forks real children to try the monitor's own signal.
 */
#include "ProcessMonitorTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace orvo {
namespace {

using test::FakeHelperToolClient;
using test::FakeWorkspace;

class ProcessMonitorForceQuitTest : public test::ProcessMonitorQuitFixture {
protected:
    bool nuke(const AppInfo& app, std::int32_t pid) { return run(monitor->runNukeStrategy(app, pid)); }

    // Pids in the order the helper was asked, one per request, so a repeated request shows twice.
    // Kills the monitor makes itself do not appear here.
    std::vector<pid_t> helperTargets() const
    {
        std::vector<pid_t> pids;
        for (const auto& call : helper.terminateCalls)
            pids.push_back(call.pid);
        return pids;
    }

    // The helper confirms at once; the process goes `delay` seconds later.
    FakeHelperToolClient::Behaviour killedAfter(double delay)
    {
        // The answer and the end of the process are separate events, so a test can tell whether
        // the result follows the helper's word or the actual exit.
        return {FakeHelperToolClient::Mode::custom, nullptr, [this, delay](pid_t pid, std::optional<std::uint64_t>) {
                    scheduler.after(delay, [this, pid] { killFake(pid); });
                    return true;
                }};
    }
};

const QString kPlayer = QStringLiteral("org.example.Player");

TEST_F(ProcessMonitorForceQuitTest, PidRecoveryAndTheEmptyTargetSet)
{
    addApp(300, kPlayer);
    addApp(301, kPlayer);
    test::LogCapture logs;
    EXPECT_EQ(monitor->resolvedPid(AppInfo(0, kPlayer, QStringLiteral("Player"))), 300);
    EXPECT_TRUE(logs.contains(QStringLiteral("PID was 0, recovered PID 300 for org.example.Player")));
    EXPECT_EQ(monitor->resolvedPid(AppInfo(0, std::nullopt, QStringLiteral("Player"))), 0);
    EXPECT_EQ(monitor->resolvedPid(AppInfo(0, QStringLiteral("org.example.Absent"), QStringLiteral("Player"))), 0);

    // Nothing to kill: no helper request, false.
    const AppInfo unidentified(workspace.addApp({.pid = 0, .name = QStringLiteral("Ghost")}));
    EXPECT_FALSE(nuke(unidentified, 0));
    EXPECT_TRUE(helper.terminateCalls.empty());
    EXPECT_TRUE(logs.contains(QStringLiteral("[force quit] nuke strategy (pid only). targets: []")));
}

TEST_F(ProcessMonitorForceQuitTest, EveryProcessOfTheApplicationIsATargetWithItsStartTime)
{
    addApp(310, kPlayer);
    addApp(311, kPlayer);
    AppInfo app = withChild(310, 312);
    // Never pid 1 or this program; never a related pid whose start time was not seen.
    workspace.setProcessAlive(313, true);
    // Of the related pids, only 312 may pass the filter. 313 is alive, so what keeps it out is the
    // missing start time and not that it has ended.
    app.relatedPids.insert(app.relatedPids.end(), {1, ::getpid(), 313});
    test::LogCapture logs;
    EXPECT_TRUE(nuke(app, 310));

    const auto targets = helperTargets();
    EXPECT_EQ(std::set<pid_t>(targets.begin(), targets.end()), (std::set<pid_t>{310, 311, 312}));
    for (const auto& call : helper.terminateCalls) {
        EXPECT_TRUE(call.force);
        // A pid alone can be reused, so the start time goes with it to say which process is meant.
        EXPECT_EQ(call.startTime, call.pid == 312 ? 9312u : FakeWorkspace::defaultStartTime(call.pid));
    }
    EXPECT_TRUE(workspace.isProcessAlive(313));
    EXPECT_TRUE(logs.contains(QStringLiteral("[force quit] nuke strategy for org.example.Player. targets: [310, 311, 312]")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[force quit] killed pid: 311")));
}

TEST_F(ProcessMonitorForceQuitTest, ARelatedPidNowHeldByAnotherApplicationIsLeftAlone)
{
    // The entry names a related process the sample never timed (it ended before its start time
    // was read); its pid now belongs to an unrelated application.
    addApp(315, kPlayer);
    AppInfo app = listed(315);
    app.relatedPids = {316};
    addApp(316, QStringLiteral("org.example.Unrelated"));
    EXPECT_TRUE(nuke(app, 315));
    EXPECT_EQ(helperTargets(), (std::vector<pid_t>{315}));
    EXPECT_TRUE(workspace.isProcessAlive(316));
}

TEST_F(ProcessMonitorForceQuitTest, ReachesNoOtherApplicationAndNoOtherUnit)
{
    // The two paths agree down to `app.slice` and differ in the scope below it. That scope sets
    // the units apart, while a deeper group such as `/workers` still belongs to its scope.
    const QString unit = QStringLiteral("/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.example.Player-4.scope");
    const QString otherUnit = QStringLiteral("/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.example.Tool-5.scope");
    struct Child {
        pid_t pid;
        QString cgroup;
        bool killed;
    };
    const std::vector<Child> children = {
        {351, unit, true},
        {352, unit, false}, // listed as an application of its own
        {353, otherUnit, false},
        {354, unit + QStringLiteral("/workers"), true}, // a group the unit made for itself
    };
    addApp(350, kPlayer);
    addApp(352, QStringLiteral("org.example.Editor"));
    table.processes[350] = {.startTime = FakeWorkspace::defaultStartTime(350), .cgroup = unit};
    for (const Child& c : children) {
        table.processes[c.pid] = {.ppid = 350, .startTime = 9000u + std::uint64_t(c.pid), .cgroup = c.cgroup};
        if (c.pid != 352)
            workspace.setProcessAlive(c.pid, true, 9000u + std::uint64_t(c.pid));
    }
    monitor->refreshApps();
    monitor->refreshResourceUsage(false);
    scheduler.runPending();
    const AppInfo app = listed(350);
    // All four children are related to 350 at this point, so what spares 352 and 353 below is the
    // choice of targets, not a gap in the sample.
    ASSERT_EQ(app.relatedPids, (std::vector<std::int32_t>{351, 352, 353, 354}));

    test::LogCapture logs;
    EXPECT_TRUE(nuke(app, 350));
    const auto targets = helperTargets();
    EXPECT_EQ(std::set<pid_t>(targets.begin(), targets.end()), (std::set<pid_t>{350, 351, 354}));
    for (const Child& c : children)
        EXPECT_EQ(workspace.isProcessAlive(c.pid), !c.killed) << c.pid;
    EXPECT_TRUE(logs.contains(QStringLiteral("[force quit] leaving related pid 352 alone: it is listed as another application")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[force quit] leaving related pid 353 alone: it runs in another systemd unit")));
}

TEST_F(ProcessMonitorForceQuitTest, ADesktopComponentReachesOnlyItsOwnTree)
{
    // Both have a helper outside their process tree, found by their folder; only the desktop's own
    // component (a system application) leaves it alone.
    const QString session = QStringLiteral("/user.slice/user-1000.slice/session-2.scope");
    struct Case {
        const char* what;
        pid_t pid;
        QString bundleId;
        QString folder;
        bool reachesTheOutsider;
    };
    const std::vector<Case> cases = {
        {"desktop component", 360, QStringLiteral("com.apple.dock"), QStringLiteral("/opt/shell/"), false},
        {"ordinary application", 370, kPlayer, QStringLiteral("/opt/player/"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        workspace.addApp({.pid = c.pid, .bundleIdentifier = c.bundleId, .name = QStringLiteral("App"),
                          .executableURL = c.folder + QStringLiteral("main")});
        table.processes[c.pid] = {.startTime = FakeWorkspace::defaultStartTime(c.pid), .executable = c.folder + QStringLiteral("main"),
                                  .cgroup = session};
        const pid_t child = c.pid + 1;
        const pid_t outsider = c.pid + 2;
        table.processes[child] = {.ppid = c.pid, .startTime = 9000, .executable = QStringLiteral("/usr/bin/worker"), .cgroup = session};
        // No parent is given here, so the outsider is not in the tree. The child is the reverse:
        // tied by its parent pid, with an executable in another folder.
        table.processes[outsider] = {.startTime = 9001, .executable = c.folder + QStringLiteral("helper"), .cgroup = session};
        workspace.setProcessAlive(child, true, 9000);
        workspace.setProcessAlive(outsider, true, 9001);
        monitor->refreshApps();
        monitor->refreshResourceUsage(false);
        scheduler.runPending();
        const AppInfo app = listed(c.pid);
        // Both cases start with the outsider in the related list, so the different endings come
        // from the attempt: 362 is spared, 372 is killed.
        ASSERT_EQ(app.relatedPids, (std::vector<std::int32_t>{c.pid, child, outsider}));
        helper.terminateCalls.clear();
        EXPECT_TRUE(nuke(app, c.pid));
        EXPECT_FALSE(workspace.isProcessAlive(child));
        EXPECT_EQ(workspace.isProcessAlive(outsider), !c.reachesTheOutsider);
    }
}

TEST_F(ProcessMonitorForceQuitTest, ARelatedPidCarriesTheStartTimeOfItsLatestSample)
{
    addApp(317, kPlayer);
    // The first sample records the old child's start time. The later sample has to replace it, or
    // the request would name a process that no longer exists.
    withChild(317, 318);
    // The child ends and a new child of the application gets its pid.
    table.processes[318] = {.ppid = 317, .startTime = 20000};
    workspace.setProcessAlive(318, true, 20000);
    monitor->refreshResourceUsage(false);
    scheduler.runPending();
    EXPECT_TRUE(nuke(listed(317), 317));
    // The loop alone would also pass if 318 were never asked for; the check after it, that 318 is
    // gone, closes that gap.
    for (const auto& call : helper.terminateCalls)
        if (call.pid == 318) {
            EXPECT_EQ(call.startTime, 20000u);
        }
    EXPECT_FALSE(workspace.isProcessAlive(318));
}

TEST_F(ProcessMonitorForceQuitTest, HelperFailures)
{
    // Not installed: one error line per living target, false.
    addApp(320, kPlayer);
    const AppInfo app = withChild(320, 321);
    helper.terminateDefault = FakeHelperToolClient::failingNotInstalled();
    test::LogCapture logs;
    EXPECT_FALSE(nuke(app, 320));
    const auto errors = logs.messages(QStringLiteral("ProcessMonitor")).filter(QStringLiteral("[force quit] failed pid"));
    EXPECT_EQ(errors, (QStringList{QStringLiteral("[force quit] failed pid 320: Helper Tool not installed"),
                                   QStringLiteral("[force quit] failed pid 321: Helper Tool not installed")}));

    // A helper that never answers: each request gives up after 2 s, and the attempt still ends.
    helper.terminateDefault = FakeHelperToolClient::hanging();
    logs.clear();
    const double started = scheduler.now();
    EXPECT_FALSE(nuke(app, 320));
    // Two targets at 2 s each, asked one after the other, then the 0.9 s wait for the main
    // process: 4.9 s in all. Requests running side by side would give 2.9 s.
    EXPECT_NEAR(scheduler.now() - started, 2 * 2.0 + 0.9, 0.05);
    EXPECT_EQ(logs.messages(QStringLiteral("ProcessMonitor")).filter(QStringLiteral("Helper Tool did not respond in time")).size(), 2);

    // A target that is gone by itself counts as killed, whatever the helper answered.
    helper.terminateByPid[320] = FakeHelperToolClient::failingNotInstalled();
    // Both targets end when asked, yet 320 gets an error and 321 no answer, so a true result can
    // rest only on their being gone.
    helper.onTerminate = [this](pid_t pid) { killFake(pid); };
    EXPECT_TRUE(nuke(app, 320));
}

// A child process of this test: a real process to kill, which the fake table describes as the case
// needs (its owner, its start time).
class OwnChild {
public:
    OwnChild()
    {
        pid_ = ::fork();
        // The child must never leave this loop, or the copy would run the rest of the test program
        // too. `pause` returns after a handled signal, hence the loop.
        if (pid_ == 0)
            for (;;)
                ::pause();
    }
    ~OwnChild()
    {
        // A failed fork leaves -1 in `pid_`, and `kill(-1, SIGKILL)` would reach every process
        // this user may signal, so the sign is checked first. A reaped child is skipped because
        // its pid may already belong to another process.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Reaps it once a SIGKILL has been sent (which ends it at once); true when that signal ended it.
    bool reapKilled()
    {
        int status = 0;
        // Blocks until the child ends, so calling it with no signal sent would hang the test.
        reaped_ = ::waitpid(pid_, &status, 0) == pid_;
        return reaped_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    bool reaped() const { return reaped_; }
    // With `WNOHANG`, `waitpid` returns 0 while the child has not ended. `reaped_` is asked first
    // because a reaped child can no longer be waited for.
    bool running() const { return !reaped_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// With no helper installed the user's own process is killed by the monitor itself; a pid whose
// start time changed since it was listed, or that another user runs, is not signalled from here.
TEST_F(ProcessMonitorForceQuitTest, TheUsersOwnProcessIsKilledWithoutTheHelper)
{
    struct Case {
        const char* what;
        uid_t uid;
        std::uint64_t startTimeShift; // how the process's start time differs from the listed one
        bool killed;
        bool helperAsked;
    };
    // The table's start time is 7000 plus the shift, against the 7000 listed. At 7001 the process
    // counts as a different one, and neither a signal nor a helper request follows. With a foreign
    // uid the helper is asked, and answers that it is not installed.
    const std::vector<Case> cases = {
        {"the user's own process", ::getuid(), 0, true, false},
        {"its pid taken over since the listing", ::getuid(), 1, false, false},
        {"another user's process", ::getuid() + 1, 0, false, true},
    };
    helper.terminateDefault = FakeHelperToolClient::failingNotInstalled();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnChild child;
        ASSERT_GT(child.pid(), 0);
        bool killedByUs = false;
        // Makes the real signal call and reaps the child straight after it. A signal takes a
        // moment to act, and this wait makes sure the child is gone before the monitor looks
        // again.
        monitor->setOwnProcessKiller([&](pid_t pid, std::optional<std::uint64_t> startTime) {
            const auto outcome = ProcessMonitor::killOwnProcess(pid, startTime);
            if (outcome == SignalOutcome::sent && pid == child.pid())
                killedByUs = child.reapKilled();
            return outcome;
        });
        // The fake workspace does not see the real child end, so the child itself is asked about
        // its pid. Every other pid counts as alive.
        monitor->setLivenessProbe([&](pid_t pid, std::optional<std::uint64_t>) { return pid != child.pid() || child.running(); });
        const auto app = workspace.addApp({.pid = child.pid(), .name = QStringLiteral("Child"), .startTime = 7000});
        table.processes[child.pid()] = {.uid = c.uid, .startTime = 7000 + c.startTimeShift};
        helper.terminateCalls.clear();
        test::LogCapture logs;

        const bool result = nuke(AppInfo(app), child.pid());
        EXPECT_EQ(killedByUs, c.killed);
        EXPECT_EQ(child.running(), !c.killed);
        EXPECT_EQ(result, c.killed);
        EXPECT_EQ(helperTargets(), c.helperAsked ? std::vector<pid_t>{child.pid()} : std::vector<pid_t>{});
        if (c.helperAsked) {
            EXPECT_TRUE(logs.contains(QStringLiteral("[force quit] failed pid %1: Helper Tool not installed").arg(child.pid())));
        }
        workspace.endApp(child.pid());
        table.processes.erase(child.pid());
    }
}

// The popover's and the notification's Force Quit: the quit sequence succeeds with no helper.
TEST_F(ProcessMonitorForceQuitTest, ARequestedForceQuitNeedsNoHelper)
{
    addApp(380, kPlayer);
    helper.terminateDefault = FakeHelperToolClient::failingNotInstalled();
    monitor->setOwnProcessKiller([this](pid_t pid, std::optional<std::uint64_t> startTime) {
        EXPECT_EQ(startTime, FakeWorkspace::defaultStartTime(pid));
        killFake(pid);
        return std::optional<SignalOutcome>(SignalOutcome::sent);
    });
    EXPECT_TRUE(quit(listed(380), QuitSource::manual, true, Event::ReasonCode::manualRequest));
    EXPECT_FALSE(workspace.isProcessAlive(380));
    EXPECT_TRUE(helper.terminateCalls.empty());
    EXPECT_TRUE(workspace.terminateRequests.empty()) << "no fallback to a graceful quit";
}

TEST_F(ProcessMonitorForceQuitTest, ResultFollowsTheMainProcessExit)
{
    struct Case {
        const char* what;
        double exitDelay;
        bool relatedKillFails;
        bool expected;
    };
    // The wait lasts 0.9 s: an exit at 0.5 s falls inside it, one at 1.2 s does not, although the
    // helper answered yes both times. In the third row the main process exits, and the surviving
    // related one does not spoil the result.
    const std::vector<Case> cases = {
        {"exits half a second after the kill", 0.5, false, true},
        {"outlives the 0.9 s wait", 1.2, false, false},
        {"a related process the helper cannot kill", 0.0, true, true},
    };
    pid_t pid = 330;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        addApp(pid, kPlayer);
        const AppInfo app = withChild(pid, pid + 1);
        helper.terminateByPid[pid] = killedAfter(c.exitDelay);
        if (c.relatedKillFails)
            helper.terminateByPid[pid + 1] = FakeHelperToolClient::failing(HelperRemoteError(QStringLiteral("x"), 1, QStringLiteral("Operation not permitted")));
        EXPECT_EQ(nuke(app, pid), c.expected);
        // Lets the kill due at 1.2 s happen before the next case, then clears the related process
        // a failing helper left alive. Each case has its own pair of pids: 330, 332 and 334 with
        // their successors.
        scheduler.advance(2);
        workspace.setProcessAlive(pid + 1, false);
        pid += 2;
    }
}

TEST_F(ProcessMonitorForceQuitTest, ExitWait)
{
    EXPECT_FALSE(run(monitor->waitForProcessExit(0)));
    EXPECT_TRUE(run(monitor->waitForProcessExit(340))) << "already gone";

    // A pid now held by another process is gone for us.
    workspace.setProcessAlive(341, true, 5000);
    // The process under 341 started at 5000. Waiting for the one from 4000 succeeds at once in
    // effect, as it no longer exists; waiting for the one from 5000 fails because it still runs.
    EXPECT_TRUE(run(monitor->waitForProcessExit(341, 4000)));
    EXPECT_FALSE(run(monitor->waitForProcessExit(341, 5000)));
}

} // namespace
} // namespace orvo
