/*
 * Checks the reading of process records and the signalling and exit watching built on them.
 * Parsing tests write made-up /proc files with ProcFixture and read them through a
 * LinuxProcessTable given that root, while the others fork real children and compare the table
 * with what the kernel says. Pid and start time together name a process: the signal tests and the
 * watcher tests take the start time from startTimeOf and pass it on with the pid. Forked children
 * stay zombies until reaped, which holds their pids in place, so a test ends a child, makes its
 * checks and reaps it afterwards.
 */
#include "platform/proc/ProcessExitWatcher.h"
#include "platform/proc/LinuxProcessTable.h"
#include "support/FakeProcessTable.h"
#include "support/ManualScheduler.h"
#include "support/ProcFixture.h"
#include "support/EventPump.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvo;
using orvo::test::ProcFixture;

namespace {

// Keeps the order of the records, so a comparison with a literal list checks the table's sorting
// as well as its contents.
std::vector<pid_t> pidsOf(const std::vector<ProcessStat>& stats)
{
    std::vector<pid_t> pids;
    for (const auto& s : stats)
        pids.push_back(s.pid);
    return pids;
}

// A child that exits at once and stays a zombie until reaped (waitid with WNOWAIT waits for the
// exit without reaping).
pid_t startZombie()
{
    // The child leaves through _exit, so it runs neither the exit handlers nor the buffered output
    // it copied from the test program.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    siginfo_t info{};
    ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
    // The zombie is the caller's to reap; until then its pid cannot pass to another process.
    return pid;
}

// Blocks until the child has ended, so a paused child must be killed first or the test hangs here.
void reap(pid_t pid) { ::waitpid(pid, nullptr, 0); }

// A child that waits for a signal.
pid_t startPausedChild()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    // Returned while the child may not have reached pause() yet. That does no harm to a signal
    // with its default action, which ends the child either way.
    return pid;
}

// Reads the real /proc. 0 means that no record could be read, so a test that depends on a true
// start time first checks that it is above 0.
std::uint64_t startTimeOf(pid_t pid)
{
    const auto stat = LinuxProcessTable().stat(pid);
    return stat ? stat->startTime : 0;
}

} // namespace

// ---- reading /proc ----

TEST(LinuxProcessTable, NamesAreTakenUpToTheLastParenthesisAndKeptWhateverTheyHold)
{
    ProcFixture proc;
    // The closing parenthesis that ends a name is the last one in the line, so for pid 12 the text
    // "Z 1 2 3" belongs to the name and the state is still R. Each byte that is no valid UTF-8
    // becomes one U+FFFD, two of them for pid 15.
    const struct {
        pid_t pid;
        QByteArray comm;
        QString expected;
    } cases[] = {
        {10, "plain", QStringLiteral("plain")},
        {11, "with spaces", QStringLiteral("with spaces")},
        // A name that imitates the fields after it cannot move them.
        {12, "evil) Z 1 2 3", QStringLiteral("evil) Z 1 2 3")},
        {13, "(nested) )", QStringLiteral("(nested) )")},
        {14, "line\nbreak", QStringLiteral("line\nbreak")},
        {15, "bad\xff\xfeutf", QStringLiteral("bad\uFFFD\uFFFDutf")},
        {16, "", QString()},
    };
    // The numbers are the same for all the names, so a name that shifted the fields would show up
    // as a wrong parent, state or start time.
    for (const auto& c : cases)
        proc.write({.pid = c.pid, .ppid = 7, .comm = c.comm, .state = 'R', .utimeTicks = 150, .stimeTicks = 50,
                    .startTime = 4242, .rssPages = 3});

    LinuxProcessTable table(proc.root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        const auto stat = table.stat(c.pid);
        ASSERT_TRUE(stat);
        EXPECT_EQ(stat->pid, c.pid);
        EXPECT_EQ(stat->comm, c.expected);
        EXPECT_EQ(stat->ppid, 7);
        EXPECT_EQ(stat->state, 'R');
        EXPECT_EQ(stat->startTime, 4242u);
        // User and system time are added before the division: 150 + 50 = 200 ticks, which is 2 s
        // where a second has 100 ticks.
        EXPECT_DOUBLE_EQ(stat->cpuSeconds, 200 / ProcFixture::ticksPerSecond());
        // The resident size is counted in pages, so 3 pages of 4096 bytes would be 12288 bytes;
        // the page size is asked for because it differs between machines.
        EXPECT_EQ(stat->residentBytes, 3u * std::uint64_t(sysconf(_SC_PAGESIZE)));
    }
    const auto all = table.snapshot();
    EXPECT_EQ(pidsOf(all), (std::vector<pid_t>{10, 11, 12, 13, 14, 15, 16}));
    // The walk that leaves the owners out reads the same records.
    const auto withoutOwners = table.snapshotWithoutOwners();
    ASSERT_EQ(withoutOwners.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(withoutOwners[i].pid, all[i].pid);
        EXPECT_EQ(withoutOwners[i].comm, all[i].comm);
        EXPECT_EQ(withoutOwners[i].startTime, all[i].startTime);
        EXPECT_EQ(withoutOwners[i].cpuSeconds, all[i].cpuSeconds);
        // 0 here means that the owner was not looked up. It is also root's number, so records from
        // this walk cannot be used to tell whose a process is.
        EXPECT_EQ(withoutOwners[i].uid, 0u);
    }
}

TEST(LinuxProcessTable, ProcessesThatCannotBeReadWhollyAreLeftOut)
{
    // The higher pid is written first, so the order expected below does not simply repeat the
    // order of creation.
    ProcFixture proc;
    proc.write({.pid = 300, .comm = "late"});
    proc.write({.pid = 20, .comm = "early"});
    proc.writeFile(21, "stat", "");                                        // vanished after open
    // The line stops at the user time, before the system time and the start time. Without a start
    // time a process could not be told from a later one with the same pid, so there is no partial
    // record.
    proc.writeFile(22, "stat", "22 (cut) S 1 1 1 0 -1 4194304 10 0 0 0 5"); // short read
    proc.writeFile(23, "stat", "23 no parentheses S 1");
    // The "x" stands where the parent's pid belongs: a field that is no number spoils the whole
    // record instead of reading as 0.
    proc.writeFile(24, "stat", "24 (bad) S x 1 1 0 -1 4194304 10 0 0 0 1 1 0 0 20 0 1 0 5 6 7");
    proc.writeFile(25, "statm", "1 1 1 0 0 0 0\n");                        // no stat at all
    proc.writeFile(26, "stat", QByteArray(8192, 'x'));                     // not a stat line
    // Directories whose names are not wholly digits are no processes; "12a" must not be read as
    // pid 12.
    QDir(proc.root()).mkpath(QStringLiteral("self"));
    QDir(proc.root()).mkpath(QStringLiteral("12a"));
    QDir(proc.root()).mkpath(QStringLiteral("sys"));

    LinuxProcessTable table(proc.root());
    EXPECT_EQ(pidsOf(table.snapshot()), (std::vector<pid_t>{20, 300})) << "in pid order";
    // The identifiers come from the directory names alone, so pids 21 to 26 are listed here
    // although none of them gives a record.
    EXPECT_EQ(table.allProcessIdentifiers(), (std::vector<pid_t>{20, 21, 22, 23, 24, 25, 26, 300}));
    // 999 has no directory, and 0 and -1 cannot be pids; they end like the unreadable ones, with
    // no value.
    for (pid_t pid : {21, 22, 23, 24, 25, 26, 999, 0, -1})
        EXPECT_FALSE(table.stat(pid)) << pid;
    EXPECT_TRUE(LinuxProcessTable(proc.root() + QStringLiteral("/missing")).snapshot().empty());
}

// The parts of one refresh that list the table share one walk while a scope is open over it; a
// scope lists at its first use, and an other table, or the same one after the scope, walks anew.
TEST(ProcessListingScope, SharesOneWalkOfItsTableWhileOpen)
{
    test::FakeProcessTable table;
    table.processes[10] = {.startTime = 1};
    table.processes[12] = {.startTime = 2};
    test::FakeProcessTable other; // installed as the shared table now; the scope names its table
    other.processes[5] = {.startTime = 1};

    (void)ProcessListingScope::instances(table);
    (void)ProcessListingScope::pids(table);
    // Pids and instances both count as a walk of the table, so the two calls make 2.
    EXPECT_EQ(table.reads().walks, 2) << "no scope: each listing walks";
    table.forgetReads();
    {
        ProcessListingScope listing(table);
        EXPECT_EQ(table.reads().walks, 0) << "opening lists nothing";
        const auto instances = ProcessListingScope::instances(table);
        table.processes[14] = {.startTime = 3}; // started after the scope's look
        // The answer comes from the listing made by the instances call, so pid 14 is missing until
        // the scope closes. Both kinds of listing are served from that one walk.
        EXPECT_EQ(ProcessListingScope::pids(table), (std::vector<pid_t>{10, 12}));
        ASSERT_TRUE(instances);
        EXPECT_EQ(instances->size(), 2u);
        EXPECT_EQ(ProcessListingScope::instances(table)->size(), 2u);
        // Three listings were asked for inside the scope and one walk was made.
        EXPECT_EQ(table.reads().walks, 1);
        EXPECT_EQ(ProcessListingScope::pids(other), (std::vector<pid_t>{5}));
        EXPECT_EQ(ProcessListingScope::pids(other), (std::vector<pid_t>{5}));
        EXPECT_EQ(other.reads().walks, 2) << "a table without a scope of its own is not shared";
    }
    // The scope has closed, so this call walks again, which makes 2 in all, and finds pid 14.
    EXPECT_EQ(ProcessListingScope::pids(table), (std::vector<pid_t>{10, 12, 14}));
    EXPECT_EQ(table.reads().walks, 2);
}

TEST(LinuxProcessTable, ReadsTheRunningTestProcess)
{
    LinuxProcessTable table;
    const auto self = table.stat(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->ppid, ::getppid());
    // A process that reads its own record is running at that moment, so no other state can appear
    // here.
    EXPECT_EQ(self->state, 'R');
    EXPECT_GT(self->startTime, 0u);
    EXPECT_GT(self->residentBytes, 0u);
    // The owner in the record is the effective user, the one whose rights the process acts with.
    EXPECT_EQ(self->uid, ::geteuid());

    const auto all = table.snapshot();
    EXPECT_NE(std::find_if(all.begin(), all.end(), [](const ProcessStat& s) { return s.pid == ::getpid(); }), all.end());
    EXPECT_EQ(table.executablePath(::getpid()), QCoreApplication::applicationFilePath());
    const auto arguments = table.arguments(::getpid());
    ASSERT_TRUE(arguments && !arguments->isEmpty());
    EXPECT_EQ(arguments->first(), QCoreApplication::arguments().first());
    EXPECT_EQ(table.environmentValue(::getpid(), QStringLiteral("PATH")), qEnvironmentVariable("PATH"));
    EXPECT_TRUE(table.cgroup(::getpid()));
}

// A child that leads a session of its own on a new pty, as a terminal's shell does: the table tells
// its session, its controlling pty and that pty's foreground group, that this process holds the
// pty's master side, and that the child is this process's.
TEST(LinuxProcessTable, TellsASessionOnAPtyAndWhoHoldsItsMaster)
{
    // O_NOCTTY keeps the test process from taking the pty as its own controlling terminal, which
    // would leave none for the child to claim.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // The number the kernel gives this pty, the N of /dev/pts/N; the index read from the child's
    // record must equal it.
    int number = -1;
    ASSERT_EQ(::ioctl(master, TIOCGPTN, &number), 0);
    // Copied before the fork because ptsname returns a buffer that a later call may overwrite.
    const std::string slave = ::ptsname(master);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        // Opened after setsid: a terminal can become the controlling one just for a session leader
        // that has none yet. If that fails the child exits with 2, and the wait below runs out
        // instead of passing.
        const int tty = ::open(slave.c_str(), O_RDWR);
        if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0)
            ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    LinuxProcessTable table;
    std::optional<ProcessStat> stat;
    // The child may not have run yet when fork returns. The record is read again until it shows
    // both the new session and the terminal, since one appears before the other.
    EXPECT_TRUE(test::runEventsWithin(10, [&] {
        stat = table.stat(child);
        return stat && stat->session == child && stat->ttyNr != 0;
    }));
    // If the wait ran out, the last record may be missing or half set up; the guard avoids reading
    // an empty optional after a failure already reported.
    if (stat) {
        // setsid makes the child leader of a new session and of a new process group, so both
        // numbers equal its pid.
        EXPECT_EQ(stat->pgid, child);
        EXPECT_EQ(stat->pseudoTerminalIndex(), number);
        EXPECT_EQ(stat->tpgid, child) << "the session's leader holds its terminal's foreground";
    }
    const auto masters = table.pseudoTerminalMasters(::getpid());
    ASSERT_TRUE(masters);
    EXPECT_TRUE(std::find(masters->begin(), masters->end(), number) != masters->end()
                || std::find(masters->begin(), masters->end(), -1) != masters->end());
    const auto self = table.stat(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->session, ::getsid(0));
    EXPECT_EQ(self->pgid, ::getpgrp());
    const auto children = table.children(::getpid());
    EXPECT_TRUE(children && std::find(children->begin(), children->end(), child) != children->end())
        << "the kernel lists each thread's children";
    ::kill(child, SIGKILL);
    reap(child);
    // No value rather than an empty list, so a caller can tell a process that is gone from one
    // without children.
    EXPECT_FALSE(table.children(child)) << "a process that is gone has no list";
    ::close(master);
}

TEST(LinuxProcessTable, ExecutableArgumentsEnvironmentAndCgroupFiles)
{
    ProcFixture proc;
    // The kernel appends " (deleted)" to the link once the program file has been removed, as after
    // an update; the path is expected without it.
    proc.write({.pid = 40, .exe = QByteArray("/opt/App/bin/app (deleted)")});
    // The length is given because the arguments are separated by NUL bytes, and a plain C string
    // would end after "app".
    proc.writeFile(40, "cmdline", QByteArray("app\0--name\0two words\0\xff\0", 22));
    proc.writeFile(40, "environ", QByteArray("A=1\0PATH=/usr/bin\0AB=x=y\0EMPTY=\0", 32));
    // Version 2 of cgroups writes a single line beginning with "0::", and the path follows it.
    proc.writeFile(40, "cgroup", "0::/user.slice/user-1000.slice/app-org.example.App-123.scope\n");
    proc.write({.pid = 41, .exe = QByteArray("/usr/bin/tool")});
    proc.writeFile(41, "cmdline", "");
    // With version 1 there is a line for each hierarchy. The systemd one is taken although another
    // comes before it, because its path names the unit.
    proc.writeFile(41, "cgroup", "12:pids:/user.slice\n1:name=systemd:/user.slice/app-tool.scope\n");
    proc.write({.pid = 42});
    // With neither a version 2 line nor a systemd one, the path of another hierarchy is still
    // given.
    proc.writeFile(42, "cgroup", "5:cpu:/legacy\n");

    LinuxProcessTable table(proc.root());
    EXPECT_EQ(table.executablePath(40), QStringLiteral("/opt/App/bin/app"));
    EXPECT_EQ(table.executablePath(41), QStringLiteral("/usr/bin/tool"));
    EXPECT_FALSE(table.executablePath(42));

    EXPECT_EQ(table.arguments(40), (QStringList{QStringLiteral("app"), QStringLiteral("--name"),
                                                QStringLiteral("two words"), QStringLiteral("\uFFFD")}));
    // An empty cmdline file gives an empty list, while pid 42, which has no such file, gives no
    // value.
    EXPECT_EQ(table.arguments(41), QStringList{}) << "a process without arguments, e.g. a kernel thread";
    EXPECT_FALSE(table.arguments(42));

    EXPECT_EQ(table.environmentValue(40, QStringLiteral("A")), QStringLiteral("1"));
    // The name ends at the first "=", so the rest of the entry, with any further "=", is the
    // value.
    EXPECT_EQ(table.environmentValue(40, QStringLiteral("AB")), QStringLiteral("x=y"));
    // A variable set to nothing has a value, the empty one; a variable that is not set has none.
    EXPECT_EQ(table.environmentValue(40, QStringLiteral("EMPTY")), QString());
    // The whole name must match: PAT is a prefix of PATH and must not find it.
    EXPECT_FALSE(table.environmentValue(40, QStringLiteral("PAT")));
    EXPECT_FALSE(table.environmentValue(41, QStringLiteral("A")));

    EXPECT_EQ(table.cgroup(40), QStringLiteral("/user.slice/user-1000.slice/app-org.example.App-123.scope"));
    EXPECT_EQ(table.cgroup(41), QStringLiteral("/user.slice/app-tool.scope"));
    EXPECT_EQ(table.cgroup(42), QStringLiteral("/legacy"));
    EXPECT_FALSE(table.cgroup(43));
}

TEST(LinuxProcessTable, MembersOfACgroupAndItsOwnSubgroups)
{
    ProcFixture proc;
    const QByteArray unit = "/user.slice/app.slice/app-org.example.App-1.scope";
    // Written out of order, as the kernel promises no order for this file; the result below comes
    // back sorted.
    proc.writeCgroupProcs(unit, {12, 10});
    proc.writeCgroupProcs(unit + "/workers", {14});
    proc.writeCgroupProcs(unit + "/workers/deeper", {15});
    // A unit below the unit is a unit of its own.
    proc.writeCgroupProcs(unit + "/tab-2.scope", {16});
    LinuxProcessTable table(proc.root(), proc.cgroupRoot());
    EXPECT_EQ(table.cgroupProcesses(QString::fromUtf8(unit)), (std::vector<pid_t>{10, 12, 14, 15}));
    // The subgroup is asked for with a slash at its end, which must not change the answer. The
    // unit's own members 10 and 12 lie above it and stay out.
    EXPECT_EQ(table.cgroupProcesses(QString::fromUtf8(unit + "/workers/")), (std::vector<pid_t>{14, 15}));
    EXPECT_FALSE(table.cgroupProcesses(QStringLiteral("/user.slice/app.slice/missing.scope")));
    // The path leads back to a unit that exists, so it is refused for its "..", not because
    // nothing is there.
    EXPECT_FALSE(table.cgroupProcesses(QString::fromUtf8(unit + "/../app-org.example.App-1.scope")));
    EXPECT_FALSE(table.cgroupProcesses(QStringLiteral("relative")));

    // The plain group "workers" is no unit, so the path is cut back to the nearest part that is
    // one.
    EXPECT_EQ(systemdUnitOfCgroup(QString::fromUtf8(unit + "/workers")), QString::fromUtf8(unit));
    // With a scope inside a service the innermost unit wins. A path made up of slices alone, as in
    // the next check, has no unit.
    EXPECT_EQ(systemdUnitOfCgroup(QStringLiteral("/user.slice/a.service/b.scope/x")), QStringLiteral("/user.slice/a.service/b.scope"));
    EXPECT_FALSE(systemdUnitOfCgroup(QStringLiteral("/user.slice/app.slice")));
}

TEST(ProcessTable, SharedTableCanBeReplacedAndRestored)
{
    ProcFixture proc;
    LinuxProcessTable fixture(proc.root());
    // The shared table is held by address, so the fixture has to stay alive until nullptr puts the
    // real table back.
    ProcessTable::setShared(&fixture);
    EXPECT_EQ(&ProcessTable::shared(), &fixture);
    ProcessTable::setShared(nullptr);
    auto* real = dynamic_cast<LinuxProcessTable*>(&ProcessTable::shared());
    ASSERT_TRUE(real);
    EXPECT_EQ(real->root(), QStringLiteral("/proc"));
}

// ---- kill safety ----

TEST(KillSafety, PidsThatMustNeverBeSignalledAreRefused)
{
    // To kill(2), 0 means the caller's own process group and -5 the group 5; pid 1 is init, and
    // the last is the test itself.
    for (pid_t pid : {pid_t(0), pid_t(1), pid_t(-5), ::getpid()}) {
        SCOPED_TRACE(pid);
        // Cleared so that the EINVAL seen below can have come from this call alone.
        errno = 0;
        EXPECT_EQ(signalProcess(pid, std::nullopt, SIGTERM), SignalOutcome::refused);
        EXPECT_EQ(errno, EINVAL);
        // A matching start time does not lift the refusal, nor does signal 0, which would merely
        // probe.
        EXPECT_EQ(signalProcess(pid, startTimeOf(pid), 0), SignalOutcome::refused);
    }
    EXPECT_FALSE(isProcessAlive(0)) << "0 names a process group";
    EXPECT_FALSE(isProcessAlive(-5));
    // Being alive and being open to signals are separate questions: the test's own pid is refused
    // above and still counts as alive.
    EXPECT_TRUE(isProcessAlive(::getpid()));
}

TEST(KillSafety, ALiveChildIsSignalledOnlyWhileItsStartTimeMatches)
{
    const pid_t child = startPausedChild();
    const std::uint64_t started = startTimeOf(child);
    ASSERT_GT(started, 0u);

    // The pid now belongs to a process that started at another time: never touched.
    EXPECT_EQ(signalProcess(child, started + 1, SIGKILL), SignalOutcome::gone);
    EXPECT_FALSE(isProcessAlive(child, started + 1));
    EXPECT_TRUE(isProcessAlive(child, started));
    EXPECT_TRUE(isProcessAlive(child));
    // With WNOHANG, waitpid returns 0 while the child has not ended, so the SIGKILL sent under the
    // wrong start time did not go out.
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "still running";

    EXPECT_EQ(signalProcess(child, started, SIGTERM), SignalOutcome::sent);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died of SIGTERM; death by SIGKILL would show that the refused call had
    // reached it after all.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

    // waitpid has freed the pid, so there is nothing left to compare the start time with, and the
    // answer is gone rather than an error.
    EXPECT_EQ(signalProcess(child, started, SIGTERM), SignalOutcome::gone);
    EXPECT_FALSE(isProcessAlive(child, started));
}

TEST(KillSafety, AZombieCountsAsGone)
{
    // A zombie still has a pid and a readable record, and kill(2) succeeds on it. That alone would
    // make it look alive, so its state has to decide.
    const pid_t zombie = startZombie();
    const auto stat = LinuxProcessTable().stat(zombie);
    ASSERT_TRUE(stat);
    EXPECT_TRUE(stat->isZombie());

    EXPECT_FALSE(isProcessAlive(zombie));
    EXPECT_FALSE(isProcessAlive(zombie, stat->startTime));
    EXPECT_EQ(signalProcess(zombie, std::nullopt, SIGTERM), SignalOutcome::gone);
    EXPECT_EQ(signalProcess(zombie, stat->startTime, SIGTERM), SignalOutcome::gone);
    reap(zombie);
}

TEST(KillSafety, AProcessOfAnotherUserIsAliveButNotOurs)
{
    if (::geteuid() != 0) {
        // Without root, any process of another user will do; signal 0 sends nothing.
        for (const ProcessStat& s : LinuxProcessTable().snapshot()) {
            // Pid 1 is left out because it is refused before permission matters, and a zombie
            // because it counts as gone.
            if (s.pid > 1 && s.uid != ::geteuid() && !s.isZombie()) {
                EXPECT_EQ(signalProcess(s.pid, s.startTime, 0), SignalOutcome::notPermitted);
                EXPECT_TRUE(isProcessAlive(s.pid, s.startTime));
                return;
            }
        }
        GTEST_SKIP() << "no process of another user to test against";
    }

    // As root: a child that runs as another user, and a caller that drops its effective user.
    constexpr uid_t childUser = 65533;
    // Differs from the child's user: between equal ids the signal would be permitted and the test
    // would prove nothing.
    constexpr uid_t callerUser = 65534;
    QProcess child;
    // Runs in the child between fork and exec. The group is changed before the user, because
    // without root's rights the group could no longer be set.
    child.setChildProcessModifier([] {
        if (::setresgid(childUser, childUser, childUser) != 0 || ::setresuid(childUser, childUser, childUser) != 0)
            ::_exit(127);
    });
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    const pid_t pid = pid_t(child.processId());
    const auto stat = LinuxProcessTable().stat(pid);
    ASSERT_TRUE(stat);
    // Where the switch did not take effect the child is ended first, so that the skipped test
    // leaves no sleeping process behind.
    if (stat->uid != childUser) {
        child.kill();
        child.waitForFinished();
        GTEST_SKIP() << "cannot change user here";
    }

    // Just the effective user changes; the real one stays root, which is what lets seteuid(0) undo
    // it. The results are kept in variables and checked after the return to root, so a failed
    // check cannot leave later tests running as another user.
    ASSERT_EQ(::seteuid(callerUser), 0);
    const SignalOutcome outcome = signalProcess(pid, stat->startTime, SIGKILL);
    const bool alive = isProcessAlive(pid, stat->startTime);
    ASSERT_EQ(::seteuid(0), 0);

    EXPECT_EQ(outcome, SignalOutcome::notPermitted);
    EXPECT_TRUE(alive);
    EXPECT_EQ(child.state(), QProcess::Running);
    child.kill();
    child.waitForFinished();
}

// ---- exit watcher ----

TEST(ProcessExitWatcher, TheKernelReportsTheExitOnTheEventLoop)
{
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    const pid_t pid = pid_t(child.processId());

    ProcessExitWatcher watcher(pid, startTimeOf(pid));
    int exits = 0;
    auto subscription = watcher.exited.subscribe([&] { ++exits; });
    EXPECT_FALSE(watcher.hasExited());
    if (!watcher.isEventDriven())
        GTEST_SKIP() << "no pidfd on this kernel";

    // One pass of the event loop while the child still runs, to show that being watched does not
    // by itself cause a report.
    QCoreApplication::processEvents();
    EXPECT_EQ(exits, 0);
    ASSERT_EQ(signalProcess(pid, startTimeOf(pid), SIGTERM), SignalOutcome::sent);
    test::runEventsWithin(10, [&] { return exits > 0; });
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(watcher.hasExited());
    child.waitForFinished();
    QCoreApplication::processEvents();
    // Reaping the child and running the loop once more must not bring a second report.
    EXPECT_EQ(exits, 1);
}

// The watchers share one descriptor in the event loop: each hears only its own process, and one
// that goes in another's report (as the workspace drops an application's others) is not called.
TEST(ProcessExitWatcher, WatchersOfOneLoopEachHearOnlyTheirOwnExit)
{
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i)
        children.push_back(startPausedChild());
    std::vector<std::unique_ptr<ProcessExitWatcher>> watchers;
    for (const pid_t child : children)
        watchers.push_back(std::make_unique<ProcessExitWatcher>(child, startTimeOf(child)));
    if (!watchers[0]->isEventDriven()) {
        for (const pid_t child : children) {
            ::kill(child, SIGKILL);
            reap(child);
        }
        GTEST_SKIP() << "no pidfd on this kernel";
    }
    // Sized before the handlers are made, since they write into it by reference; the index is
    // captured by value because the loop variable changes.
    std::vector<int> exits(children.size(), 0);
    std::vector<Subscription> subscriptions;
    for (std::size_t i = 0; i < watchers.size(); ++i)
        subscriptions.push_back(watchers[i]->exited.subscribe([&, i] {
            ++exits[i];
            // The first and the last end together: whichever reports first drops the other.
            if (i != 1)
                watchers[2 - i].reset();
        }));
    // Returns after the child has really ended, so when the event loop next runs the exit is
    // already there to be found.
    const auto killAndWait = [](pid_t child) {
        ::kill(child, SIGKILL);
        siginfo_t info{};
        ::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT); // a zombie now, not reaped
    };
    // The total counts from the start of the test, so the second wait asks for 2 although one of
    // these exits was reported earlier.
    const auto waitForExits = [&](int total) { test::runEventsWithin(10, [&] { return exits[0] + exits[1] + exits[2] >= total; }); };

    killAndWait(children[1]);
    waitForExits(1);
    EXPECT_EQ(exits, (std::vector<int>{0, 1, 0}));

    // Both end before the loop runs again, so both reports may be waiting at once. Whichever
    // handler comes first destroys the other watcher (2 - 0 = 2, 2 - 2 = 0), whose report must
    // then be dropped rather than delivered to a dead object.
    killAndWait(children[0]);
    killAndWait(children[2]);
    waitForExits(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(exits[1], 1);
    EXPECT_EQ(exits[0] + exits[2], 1);
    // One of the two is left, the one that reported. Which one is not fixed, so the checks use
    // sums.
    EXPECT_EQ(bool(watchers[0]) + bool(watchers[2]), 1);
    // Reaped last: while the children are zombies, no pid under watch can be given to another
    // process.
    for (const pid_t child : children)
        reap(child);
}

TEST(ProcessExitWatcher, PollSeesTheExitWithoutTheEventLoopAndReportsItOnce)
{
    const pid_t child = startPausedChild();
    ProcessExitWatcher watcher(child, startTimeOf(child));
    int exits = 0;
    auto subscription = watcher.exited.subscribe([&] { ++exits; });
    EXPECT_FALSE(watcher.poll());

    ::kill(child, SIGKILL);
    siginfo_t info{};
    ::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT); // a zombie now
    EXPECT_TRUE(watcher.poll());
    EXPECT_EQ(exits, 1);
    // poll goes on answering that the process has ended, but the report was made by the first call
    // that saw it. The event loop run next may notice the exit too and must stay silent.
    EXPECT_TRUE(watcher.poll());
    QCoreApplication::processEvents();
    EXPECT_EQ(exits, 1);
    reap(child);
}

TEST(ProcessExitWatcher, AProcessAlreadyGoneOrReplacedIsReportedAfterConstruction)
{
    // Made before the watchers, because it takes the place of the main scheduler and so holds
    // their posted reports until runPending.
    orvo::test::ManualScheduler scheduler;
    const pid_t child = startPausedChild();
    const std::uint64_t started = startTimeOf(child);

    // The first round gives a living child the wrong start time, as if its pid had been reused.
    // The second gives no start time, after the child has been killed and reaped.
    for (auto startTime : {std::optional<std::uint64_t>(started + 1), std::optional<std::uint64_t>()}) {
        if (!startTime) {
            ::kill(child, SIGKILL);
            reap(child);
        }
        ProcessExitWatcher watcher(child, startTime);
        // The end is known as soon as the constructor returns, but the report waits for the
        // scheduler; otherwise it would come before anyone could subscribe.
        EXPECT_TRUE(watcher.hasExited());
        int exits = 0;
        auto subscription = watcher.exited.subscribe([&] { ++exits; });
        scheduler.runPending();
        EXPECT_EQ(exits, 1);
    }

    // A watcher that goes before its posted report does not report.
    int exits = 0;
    Subscription subscription;
    {
        // The child was reaped in the loop above, so this watcher also starts with a report
        // pending.
        ProcessExitWatcher gone(child);
        subscription = gone.exited.subscribe([&] { ++exits; });
    }
    // Runs what the destroyed watcher may have left in the queue, which must not reach the
    // handler.
    scheduler.runPending();
    EXPECT_EQ(exits, 0);
}
