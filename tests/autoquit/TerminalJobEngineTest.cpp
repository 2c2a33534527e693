// A terminal that runs a job is never quit by the engine's own decision, whatever would quit it; the
// popover and the history say why. A terminal at its prompt is quit as any application.
#include "AutoQuitEngineTestSupport.h"

#include "processes/TerminalJobWatch.h"
#include "support/FakeProcessTable.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

using namespace orvo;
using namespace orvo::test;

namespace {

const QString kBusyTerminal = QStringLiteral("org.example.BusyTerm");
const QString kPromptTerminal = QStringLiteral("org.example.PromptTerm");
constexpr pid_t kBusyTerminalPid = 10;
constexpr pid_t kPromptTerminalPid = 11;
// The job's pid is this test's own, so that the kernel, which the exit watch asks too, answers for
// it as alive.
const pid_t kTerminalJobPid = ::getpid();

struct WhatWouldQuitIt {
    const char* name;
    std::function<void(AutoQuitEngineFixture&)> setup;
};

void PrintTo(const WhatWouldQuitIt& c, std::ostream* os) { *os << c.name; }

class TerminalJobEngineTest : public AutoQuitEngineFixture, public ::testing::WithParamInterface<WhatWouldQuitIt> {
public:
    // A terminal with its shell at its prompt, on a pty of its own.
    void addTerminal(pid_t pid, const QString& id, const QString& name)
    {
        addApp(pid, id, {.name = name, .executableURL = QStringLiteral("/usr/bin/xterm")});
        table.addTerminal(pid, pid + 200, FakeWorkspace::defaultStartTime(pid));
    }

    FakeProcessTable table;
};

} // namespace

TEST_P(TerminalJobEngineTest, ATerminalIsKeptWhileItRunsAJobAndQuitATimeoutAfterTheJobEnded)
{
    addTerminal(kBusyTerminalPid, kBusyTerminal, QStringLiteral("Busy"));
    addTerminal(kPromptTerminalPid, kPromptTerminal, QStringLiteral("Prompt"));
    table.addJob(kTerminalJobPid, kBusyTerminalPid + 200, QStringLiteral("sleep"), 7);
    GetParam().setup(*this);
    engine->start(attention);
    scheduler.runPending();

    wait(901);
    EXPECT_TRUE(wasAskedToQuit(kPromptTerminalPid)) << "at its prompt it is quit as any application";
    EXPECT_FALSE(wasAskedToQuit(kBusyTerminalPid));
    EXPECT_EQ(engine->protectionReasons->count(kBusyTerminal) ? engine->protectionReasons->at(kBusyTerminal) : ProtectionReasonSet{},
              ProtectionReasonSet{ProtectionReason::terminalJob});
    const auto kept = eventsFor(kBusyTerminal, Event::ReasonCode::smartGuardProtection);
    ASSERT_EQ(kept.size(), 1u) << "said once while the job runs";
    EXPECT_EQ(kept.front().message, QStringLiteral("Did not close Busy because it is running a job"));
    EXPECT_EQ(kept.front().details, QStringLiteral("Closing the terminal would end the job running in it."));

    // The running job is watched, not looked for again: the process table is left alone.
    table.forgetReads();
    wait(300);
    EXPECT_EQ(table.reads().walks, 0) << "the process table was read while the job ran";
    EXPECT_TRUE(engine->protectedBundleIds->count(kBusyTerminal));

    // The job ends just after a pass: the terminal is idle from that moment and quit one timeout
    // later, give or take a pass.
    pass();
    wait(0.5);
    table.end(kTerminalJobPid);
    const double ended = scheduler.now();
    ASSERT_TRUE(test::pumpUntil(scheduler, [&] { return engine->protectedBundleIds->empty(); })) << "the job's end was not seen";
    ASSERT_TRUE(hasClock(kBusyTerminal));
    EXPECT_EQ(engine->idleTimes->at(kBusyTerminal), ended);
    const double timeout = engine->effectiveThreshold(kBusyTerminal);
    wait(timeout - 1);
    EXPECT_FALSE(wasAskedToQuit(kBusyTerminalPid));
    wait(6);
    EXPECT_TRUE(wasAskedToQuit(kBusyTerminalPid)) << "not quit within its timeout and five seconds of the job's end";
}

// A command line the shell runs itself (a loop of builtins, `read`) leaves no process to wait for:
// what the shell writes to its terminal wakes the watch, and the terminal is idle once its line
// editor waits again. A terminal written to all along is looked at ever less often.
TEST_F(TerminalJobEngineTest, AShellsOwnCommandLineEndsWhenItsLineEditorWaitsAgain)
{
    // The shell is this test's own process, alive as the exit watch asks the kernel.
    const pid_t shell = ::getpid();
    const int kPty = shell % 4096;
    table.pseudoTerminalFolder = test::dataHome() + QStringLiteral("/pts");
    ASSERT_TRUE(QDir().mkpath(table.pseudoTerminalFolder));
    const QString pts = table.pseudoTerminalPath(kPty);
    test::writeFile(pts, "");
    const auto writeToTerminal = [&] {
        QFile file(pts);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("output\n");
        file.close();
        QCoreApplication::processEvents();
        scheduler.runPending();
    };
    addApp(kBusyTerminalPid, kBusyTerminal, {.name = QStringLiteral("Busy"), .executableURL = QStringLiteral("/usr/bin/xterm")});
    table.addTerminal(kBusyTerminalPid, shell, FakeWorkspace::defaultStartTime(kBusyTerminalPid));
    addTerminal(kPromptTerminalPid, kPromptTerminal, QStringLiteral("Prompt"));
    table.terminalInput[kPty] = FakeProcessTable::TerminalInput::lines;
    engine->start(attention);
    scheduler.runPending();

    wait(901);
    EXPECT_TRUE(wasAskedToQuit(kPromptTerminalPid));
    EXPECT_FALSE(wasAskedToQuit(kBusyTerminalPid));
    EXPECT_TRUE(engine->protectedBundleIds->count(kBusyTerminal));

    // Two minutes of output while the command line runs: a look after two seconds, then four,
    // eight, and so on up to half a minute apart, not one a write.
    table.forgetReads();
    for (int second = 0; second < 120; ++second) {
        writeToTerminal();
        wait(1);
    }
    // Each look reads the terminal's own process once.
    EXPECT_GE(table.reads().byPid[kBusyTerminalPid], 4);
    EXPECT_LE(table.reads().byPid[kBusyTerminalPid], 7);
    EXPECT_EQ(table.reads().walks, 0) << "a terminal still at work is told from its session alone";
    EXPECT_TRUE(engine->protectedBundleIds->count(kBusyTerminal));
    EXPECT_FALSE(wasAskedToQuit(kBusyTerminalPid));

    // The line ends and the editor writes its prompt: idle from the moment the watch saw it, which
    // after a stream may come one look interval later.
    table.terminalInput[kPty] = FakeProcessTable::TerminalInput::keys;
    const double ended = scheduler.now();
    writeToTerminal();
    wait(TerminalJobWatch::maximumLookInterval);
    ASSERT_TRUE(test::pumpUntil(scheduler, [&] { return engine->protectedBundleIds->empty(); })) << "the prompt was not seen";
    ASSERT_TRUE(hasClock(kBusyTerminal));
    EXPECT_GE(engine->idleTimes->at(kBusyTerminal), ended);
    EXPECT_LE(engine->idleTimes->at(kBusyTerminal), ended + TerminalJobWatch::maximumLookInterval);
    wait(engine->effectiveThreshold(kBusyTerminal) + 6);
    EXPECT_TRUE(wasAskedToQuit(kBusyTerminalPid)) << "not quit within its timeout and five seconds of the prompt";
}

// While the popover is open a terminal at its prompt is looked at again only on a sign that
// something changed: its terminal read from, written to or opened, or a terminal made anywhere.
// Between signs the process table is left alone, and its quit rests on a whole look all the same.
TEST_F(TerminalJobEngineTest, WithThePopoverOpenATerminalAtItsPromptIsLookedAtOnASignOfChange)
{
    const pid_t shell = kPromptTerminalPid + 200;
    const int kPty = shell % 4096;
    table.pseudoTerminalFolder = test::dataHome() + QStringLiteral("/pts");
    ASSERT_TRUE(QDir().mkpath(table.pseudoTerminalFolder));
    const QString pts = table.pseudoTerminalPath(kPty);
    test::writeFile(pts, "");
    test::writeFile(table.pseudoTerminalMultiplexerPaths().front(), "");
    const auto open = [&](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    };
    const auto kept = [&] { return engine->protectedBundleIds->count(kPromptTerminal) > 0; };
    // A job's end is told through the event loop, and looked into on the scheduler's time.
    const auto idleWithin = [&](double seconds) {
        for (double waited = 0; waited < seconds && kept(); waited += 0.5) {
            QCoreApplication::processEvents();
            wait(0.5);
        }
        return !kept();
    };
    addTerminal(kPromptTerminalPid, kPromptTerminal, QStringLiteral("Prompt"));
    attention.isUserWatching = true;
    engine->start(attention);
    scheduler.runPending();
    wait(TerminalJobWatch::newTerminalLookSpan + 2);
    ASSERT_FALSE(kept());

    table.forgetReads();
    wait(60);
    EXPECT_EQ(table.reads().walks, 0) << "read without a sign of change";
    EXPECT_EQ(table.reads().pids(), std::set<pid_t>{});

    // A command line read at the prompt starts a job; it ends, and the terminal is idle again.
    table.addJob(kTerminalJobPid, shell, QStringLiteral("make"), 7);
    wait(5);
    EXPECT_FALSE(kept()) << "no sign, no look";
    open(pts);
    wait(2);
    EXPECT_TRUE(kept()) << "the terminal was read from";
    table.end(kTerminalJobPid);
    ASSERT_TRUE(idleWithin(TerminalJobWatch::minimumLookInterval + 2));

    // A program outside its session, seen without the terminal, opens it.
    const pid_t outside = ::getppid();
    table.processes[outside] = {.ppid = 1, .uid = ::geteuid(), .startTime = 30, .comm = QStringLiteral("sh"), .pgid = outside,
                                .session = outside};
    open(table.pseudoTerminalMultiplexerPaths().front());
    wait(TerminalJobWatch::newTerminalLookSpan + 2);
    ASSERT_FALSE(kept());
    table.forgetReads();
    wait(5);
    EXPECT_FALSE(table.reads().byPid.count(outside)) << "seen without the terminal, it is not read again";
    table.processes[outside].ptySlaves = std::vector<int>{kPty};
    open(pts);
    wait(2);
    EXPECT_TRUE(kept()) << "the terminal was opened";
    table.end(outside);
    ASSERT_TRUE(idleWithin(TerminalJobWatch::minimumLookInterval + 2));

    // Another gets the terminal without a sign (handed over a socket): the quit rests on a whole look.
    table.processes[outside] = {.ppid = 1, .uid = ::geteuid(), .startTime = 40, .comm = QStringLiteral("sh"), .pgid = outside,
                                .session = outside};
    open(table.pseudoTerminalMultiplexerPaths().front());
    wait(TerminalJobWatch::newTerminalLookSpan + 2);
    table.processes[outside].ptySlaves = std::vector<int>{kPty};
    wait(engine->effectiveThreshold(kPromptTerminal) + 10);
    EXPECT_FALSE(wasAskedToQuit(kPromptTerminalPid));
    EXPECT_TRUE(kept());
    table.end(outside);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalJobEngineTest,
    ::testing::Values(
        WhatWouldQuitIt{"TheTimeout", [](AutoQuitEngineFixture&) {}},
        WhatWouldQuitIt{"ARulesShorterTimeout", [](AutoQuitEngineFixture& f) {
                            f.setRule(kBusyTerminal, [](AppConfig& c) { c.customTimeout = 60; });
                        }},
        WhatWouldQuitIt{"TheBlacklistUnderKeepRunning", [](AutoQuitEngineFixture& f) {
                            f.settings->defaultAppPolicy = DefaultAppPolicy::keepRunning;
                            f.settings->blacklist = {kBusyTerminal, kPromptTerminal};
                        }},
        WhatWouldQuitIt{"MemoryPressure", [](AutoQuitEngineFixture& f) {
                            f.settings->enableMemoryPressureBoost = true;
                            f.pressure->sample = MemoryPressureSnapshot{99.0, 0};
                        }},
        WhatWouldQuitIt{"AGuardThatSeesNothing", [](AutoQuitEngineFixture& f) {
                            f.setRule(kBusyTerminal, [](AppConfig& c) { c.enableDownloadGuard = true; });
                        }}),
    [](const ::testing::TestParamInfo<WhatWouldQuitIt>& info) { return std::string(info.param.name); });
