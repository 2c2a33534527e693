// Terminals as a user meets them on a real desktop with the popover closed: stand-ins whose desktop
// entries say TerminalEmulator, each running a shell on a pty of its own, and xterm itself, under
// its own name or another. A private X display, the application's own service graph over the real
// X11 workspace, and the engine's clock moved in step with the wall clock.

#include "EndToEndDesktop.h"

#include "platform/ProcessTable.h"
#include "processes/TerminalJobs.h"
#include "support/TestFiles.h"

#include <QProcess>
#include <QStandardPaths>

#include <csignal>

using namespace orvo;
using namespace orvo::test;
using namespace orvo::test::desktop;

namespace {

constexpr double kTerminalTimeout = 10;

// A job that sleeps until the stop file appears (at most ten minutes), as a subshell of its own so
// that it is the shell's child for as long as it runs.
QByteArray terminalSleepingJob(const char* stop, bool background)
{
    return QStringLiteral("( i=0; while [ ! -e '%1' ] && [ $i -lt 600 ]; do sleep 1; i=$((i+1)); done )%2\n")
        .arg(stopFile(stop), background ? QStringLiteral(" &") : QString())
        .toUtf8();
}

std::optional<AppInfo> listedTerminal(const Desktop& desktop, const QString& id)
{
    const auto app = desktop.listed(id);
    return app ? std::optional<AppInfo>(AppInfo(app)) : std::nullopt;
}

bool runsJob(const Desktop& desktop, const QString& id)
{
    const auto listed = listedTerminal(desktop, id);
    return listed && TerminalJobs::runningJob(*listed).has_value();
}

bool isTerminal(const Desktop& desktop, const QString& id)
{
    const auto listed = listedTerminal(desktop, id);
    return listed && TerminalJobs::isTerminal(*listed, TerminalJobs::Processes());
}

// The key the engine keeps the application under: its entry's, or the one Orvo gives a process.
QString keyOf(const Desktop& desktop, const QString& id)
{
    const auto app = desktop.listed(id);
    if (!app)
        return id;
    return app->bundleIdentifier() ? *app->bundleIdentifier() : AppInfo::unknownApplicationKey(app->processIdentifier());
}

QString xtermProgram() { return QStandardPaths::findExecutable(QStringLiteral("xterm")); }

TestApp xterm(const QString& program, const char* name, const QStringList& command, bool hasEntry = true)
{
    const QString wmClass = QStringLiteral("Orvo") + QLatin1String(name);
    TestApp app{idOf(name), wmClass, std::nullopt, {}, {}, true};
    // Keys the test types reach it as they would from the keyboard, with another window in front.
    app.program = QStringList{program, QStringLiteral("-class"), wmClass, QStringLiteral("-xrm"), QStringLiteral("*allowSendEvents: true")};
    if (!command.isEmpty())
        app.program << QStringLiteral("-e") << command;
    app.hasEntry = hasEntry;
    return app;
}

std::optional<QString> toolOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Types a command line into the terminal's window and presses Return, as a user at its prompt.
bool typeLine(const TestApp& app, const QString& line)
{
    const auto window = toolOutput(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"), QLatin1Char('^') + app.wmClass + QLatin1Char('$')});
    if (!window || window->isEmpty())
        return false;
    const QString id = window->section(QLatin1Char('\n'), 0, 0);
    return toolOutput(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--window"), id, line})
        && toolOutput(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), id, QStringLiteral("Return")});
}

// The programs the tests with real shells run that are missing; empty when none is.
QString shellsMissing()
{
    QStringList missing;
    for (const char* shell : {"xterm", "bash", "zsh", "fish", "ksh93", "dash", "xdotool"})
        if (QStandardPaths::findExecutable(QLatin1String(shell)).isEmpty())
            missing << QLatin1String(shell);
    return missing.join(QStringLiteral(", "));
}

// The terminals of a test, started on the desktop: each kept or quit as `kept` says, once its
// timeout has passed, and the kept ones again several passes later.
void expectKeptAndQuit(Desktop& desktop, AppState& state, EngineClock& clock, const std::vector<const TestApp*>& kept,
                       const std::vector<const TestApp*>& quit)
{
    const Outcomes outcomes(state);
    const auto toldWhy = [&](const QString& key) {
        const auto& events = state.activityHistoryStore->events.get();
        return std::any_of(events.begin(), events.end(), [&](const Event& e) {
            return e.bundleId == key && e.category == Event::Category::skipped && e.message.endsWith(QLatin1String("running a job"));
        });
    };
    std::map<const TestApp*, QString> keys;
    for (const TestApp* app : kept)
        keys[app] = keyOf(desktop, app->id);
    for (const TestApp* app : quit)
        keys[app] = keyOf(desktop, app->id);
    for (const TestApp* app : quit) {
        SCOPED_TRACE(app->id.toStdString());
        EXPECT_TRUE(clock.runUntil(kTerminalTimeout + kQuitBound, [&] { return desktop.gone(app->id) && outcomes.quit(keys[app]); }))
            << "the terminal at its prompt was not quit";
    }
    for (const TestApp* app : kept) {
        SCOPED_TRACE(app->id.toStdString());
        EXPECT_TRUE(clock.runUntil(kTerminalTimeout + kStartBound, [&] { return toldWhy(keys[app]); }))
            << "the history does not say why it stays";
        EXPECT_TRUE(outcomes.protectedFor(keys[app], R::terminalJob));
    }
    // Past the timeout again, several passes later.
    clock.fastForward(2 * kTerminalTimeout);
    for (const TestApp* app : kept) {
        SCOPED_TRACE(app->id.toStdString());
        EXPECT_FALSE(desktop.gone(app->id));
        EXPECT_FALSE(outcomes.quit(keys[app]));
        EXPECT_FALSE(state.autoQuitEngine->autoQuittingBundleIds->count(keys[app]));
        EXPECT_TRUE(outcomes.protectedFor(keys[app], R::terminalJob));
    }
    EXPECT_FALSE(desktop.gone(idOf("Front")));
}

} // namespace

// Three terminals, the timeout passed: the one at its prompt is quit as any application; the two
// that run a job, in the background or in the foreground, are kept past their timeout, and the
// popover and the history say why.
TEST(TerminalJobEndToEndTest, ATerminalThatRunsAJobIsKeptPastItsTimeoutAndOneAtItsPromptIsQuit)
{
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);

    const auto terminal = [](const char* name, const char* wmClass) {
        return TestApp{idOf(name), QString::fromLatin1(wmClass), std::nullopt, {}, {}, true};
    };
    const TestApp prompt = terminal("Prompt", "OrvoPrompt");
    const TestApp background = terminal("Background", "OrvoBackground");
    const TestApp foreground = terminal("Foreground", "OrvoForeground");
    Desktop desktop;
    ASSERT_TRUE(desktop.start({prompt, background, foreground})) << desktop.error.toStdString();
    desktop.running.at(background.id)->process().write(terminalSleepingJob("jobs", true));
    desktop.running.at(foreground.id)->process().write(terminalSleepingJob("jobs", false));
    ASSERT_TRUE(runEventsWithin(kStartBound, [&] { return runsJob(desktop, background.id) && runsJob(desktop, foreground.id); }))
        << "the jobs did not start";
    ASSERT_TRUE(isTerminal(desktop, prompt.id));
    ASSERT_FALSE(runsJob(desktop, prompt.id));

    TestAppGraph graph;
    AppState& state = buildGraph(graph, {prompt, background, foreground}, false, kTerminalTimeout);
    expectKeptAndQuit(desktop, state, clock, {&background, &foreground}, {&prompt});
    touch(stopFile("jobs"));
    clock.settle(state);
}

// What an xterm's own shell runs is a job, whether it is a script, a command string or a loop;
// only an interactive shell waiting at its prompt is idle.
TEST(TerminalJobEndToEndTest, AScriptOrCommandAnXtermsShellRunsIsAJobAndItsPromptIsNot)
{
    const QString program = xtermProgram();
    if (program.isEmpty())
        GTEST_SKIP() << "xterm is not installed (scripts/setup installs it)";
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);
    const QString script = dataHome() + QStringLiteral("/install.sh");
    writeFile(script, "echo 'step 1 of 3'\nread answer\necho 'step 2 of 3'\n");

    const TestApp prompt = xterm(program, "XtermPrompt", {});
    const TestApp runsScript = xterm(program, "XtermScript", {QStringLiteral("bash"), script});
    const TestApp runsCommand = xterm(program, "XtermCommand", {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("read x")});
    const TestApp runsLoop
        = xterm(program, "XtermLoop", {QStringLiteral("bash"), QStringLiteral("-c"), QStringLiteral("while :; do read -t 1 x; done")});
    Desktop desktop;
    ASSERT_TRUE(desktop.start({prompt, runsScript, runsCommand, runsLoop})) << desktop.error.toStdString();
    ASSERT_TRUE(runEventsWithin(kStartBound, [&] {
        return isTerminal(desktop, prompt.id) && !runsJob(desktop, prompt.id) && runsJob(desktop, runsScript.id)
            && runsJob(desktop, runsCommand.id) && runsJob(desktop, runsLoop.id);
    })) << "the xterms did not come to their prompt and their work";

    TestAppGraph graph;
    AppState& state = buildGraph(graph, {prompt, runsScript, runsCommand, runsLoop}, false, kTerminalTimeout);
    expectKeptAndQuit(desktop, state, clock, {&runsScript, &runsCommand, &runsLoop}, {&prompt});
    clock.settle(state);
}

// A terminal that keeps a helper process of its own beside the shell (outside the sessions of its
// ptys) is at its prompt all the same, and quit as any idle application.
TEST(TerminalJobEndToEndTest, ATerminalsOwnHelperProcessIsNoJob)
{
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);
    TestApp withHelper{idOf("WithHelper"), QStringLiteral("OrvoWithHelper"), std::nullopt, {}, {}, true};
    withHelper.windowArguments = {QStringLiteral("--helper-process")};
    Desktop desktop;
    ASSERT_TRUE(desktop.start({withHelper})) << desktop.error.toStdString();
    ASSERT_EQ(TerminalJobs::Processes().childrenOf(desktop.pidOf(withHelper.id)).size(), 2u) << "a shell and a helper";
    ASSERT_TRUE(isTerminal(desktop, withHelper.id));

    TestAppGraph graph;
    AppState& state = buildGraph(graph, {withHelper}, false, kTerminalTimeout);
    expectKeptAndQuit(desktop, state, clock, {}, {&withHelper});
    clock.settle(state);
}

// A terminal Orvo knows by no name and no entry (a copy of xterm under another name) is known by
// what it does: its job keeps it, and at its prompt it is quit.
TEST(TerminalJobEndToEndTest, ATerminalWithoutANameOrEntryIsKnownByWhatItDoes)
{
    const QString original = xtermProgram();
    if (original.isEmpty())
        GTEST_SKIP() << "xterm is not installed (scripts/setup installs it)";
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);
    const QString startup = dataHome() + QStringLiteral("/job-at-start");
    writeFile(startup, terminalSleepingJob("unknown", true));
    const QString program = dataHome() + QStringLiteral("/myterm2");
    ASSERT_TRUE(QFile::copy(original, program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::permissions(original)));

    const TestApp prompt = xterm(program, "UnknownPrompt", {}, false);
    const TestApp withJob = xterm(program, "UnknownWithJob", {QStringLiteral("bash"), QStringLiteral("--rcfile"), startup}, false);
    Desktop desktop;
    ASSERT_TRUE(desktop.start({prompt, withJob})) << desktop.error.toStdString();
    ASSERT_FALSE(TerminalJobs::isKnownTerminal(*listedTerminal(desktop, withJob.id)));
    ASSERT_TRUE(runEventsWithin(kStartBound, [&] {
        return isTerminal(desktop, prompt.id) && !runsJob(desktop, prompt.id) && runsJob(desktop, withJob.id);
    })) << "the terminals did not come to their prompt and their job";

    TestAppGraph graph;
    AppState& state = buildGraph(graph, {prompt, withJob}, false, kTerminalTimeout);
    expectKeptAndQuit(desktop, state, clock, {&withJob}, {&prompt});
    touch(stopFile("unknown"));
    clock.settle(state);
}

// A command line the shell still runs is a job whatever it waits on, and so is a program left
// holding the terminal; only a line editor waiting for a new command line is the prompt. A shell
// whose state cannot be read (dash has no line editor) is kept; a program that outlives the close
// (under nohup, its output elsewhere) keeps nothing.
TEST(TerminalJobEndToEndTest, ACommandLineTheShellRunsIsAJobUntilItsLineEditorWaitsAgain)
{
    const QString program = xtermProgram();
    if (!shellsMissing().isEmpty())
        GTEST_SKIP() << "missing: " << shellsMissing().toStdString() << " (scripts/setup installs them)";
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);
    const QString home = dataHome();
    const QString stop = stopFile("lines");
    struct Line {
        TestApp app;
        QString typed; // empty: left at its prompt
        bool kept;
    };
    const auto in = [&](const char* name, QStringList shell, const QString& typed, bool kept) {
        return Line{xterm(program, name, shell), typed, kept};
    };
    const QString notStopped = QStringLiteral("[ ! -e '%1' ]").arg(stop);
    const std::vector<Line> lines{
        in("BashPrompt", {QStringLiteral("bash")}, {}, false),
        in("ZshPrompt", {QStringLiteral("zsh"), QStringLiteral("-f")}, {}, false),
        in("FishPrompt", {QStringLiteral("fish"), QStringLiteral("--no-config")}, {}, false),
        in("KshPrompt", {QStringLiteral("ksh93")}, {}, false),
        in("DashPrompt", {QStringLiteral("dash")}, {}, true),
        in("BashReadLoop", {QStringLiteral("bash")}, QStringLiteral("for i in $(seq 300); do read -t 1 x; date >> '%1/read-loop'; done").arg(home), true),
        in("BashWrites", {QStringLiteral("bash")}, QStringLiteral("while :; do echo $RANDOM; done"), true),
        in("BashRead", {QStringLiteral("bash")}, QStringLiteral("read x; date > '%1/after-read'").arg(home), true),
        in("ZshReadLoop", {QStringLiteral("zsh"), QStringLiteral("-f")}, QStringLiteral("while %1; do read -t 1 x; done").arg(notStopped), true),
        in("KshSleepLoop", {QStringLiteral("ksh93")}, QStringLiteral("while true; do sleep 1; print x >> '%1/ksh-log'; done").arg(home), true),
        in("BashSetsid", {QStringLiteral("bash")}, QStringLiteral("setsid -f sh -c 'while %1; do date; sleep 1; done'").arg(notStopped), true),
        in("BashNohup", {QStringLiteral("bash")},
           QStringLiteral("nohup sh -c 'echo $$ > %1/nohup-pid; while %2; do sleep 1; done' > %1/nohup-out 2>&1 &").arg(home, notStopped), false),
    };
    std::vector<TestApp> apps;
    for (const Line& line : lines)
        apps.push_back(line.app);
    Desktop desktop;
    ASSERT_TRUE(desktop.start(apps)) << desktop.error.toStdString();
    for (const Line& line : lines) {
        SCOPED_TRACE(line.app.id.toStdString());
        if (line.app.id != idOf("DashPrompt")) {
            ASSERT_TRUE(runEventsWithin(kStartBound, [&] { return isTerminal(desktop, line.app.id) && !runsJob(desktop, line.app.id); }))
                << "the shell did not come to its prompt";
        }
        if (line.typed.isEmpty())
            continue;
        ASSERT_TRUE(typeLine(line.app, line.typed));
        if (line.kept) {
            ASSERT_TRUE(runEventsWithin(kStartBound, [&] { return runsJob(desktop, line.app.id); })) << "the command line did not start";
        }
    }
    const QString nohupPid = home + QStringLiteral("/nohup-pid");
    ASSERT_TRUE(runEventsWithin(kStartBound, [&] { return QFile::exists(nohupPid) && !runsJob(desktop, idOf("BashNohup")); }));

    std::vector<const TestApp*> kept, quit;
    for (const Line& line : lines)
        (line.kept ? kept : quit).push_back(&line.app);
    TestAppGraph graph;
    AppState& state = buildGraph(graph, apps, false, kTerminalTimeout);
    expectKeptAndQuit(desktop, state, clock, kept, quit);
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("/after-read"))) << "the rest of the command line ran";
    QFile pidFile(nohupPid);
    const pid_t outlived = pidFile.open(QIODevice::ReadOnly) ? pid_t(pidFile.readAll().trimmed().toInt()) : 0;
    EXPECT_TRUE(outlived > 0 && isProcessAlive(outlived)) << "the program under nohup did not outlive the close";
    touch(stop);
    clock.settle(state);
}

// A job ends when its work ends, though its pid lives on: a command that execs an interactive
// shell ends at that shell's prompt, and a loop of builtins when its shell waits at its prompt
// again. The idle clock starts then, not before, and the terminal is quit a timeout later.
TEST(TerminalJobEndToEndTest, AJobEndsWhenItsShellComesToItsPromptThoughItsPidLivesOn)
{
    const QString program = xtermProgram();
    if (!shellsMissing().isEmpty())
        GTEST_SKIP() << "missing: " << shellsMissing().toStdString() << " (scripts/setup installs them)";
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);
    const QString home = dataHome();
    const QString stop = stopFile("exec");
    const QString wait = QStringLiteral("while [ ! -e '%1' ]; do sleep 0.2; done").arg(stop);
    const TestApp execs = xterm(program, "ExecsShell", {QStringLiteral("bash"), QStringLiteral("-c"),
                                                        QStringLiteral("%1; date > '%2/execs'; exec bash").arg(wait, home)});
    const TestApp loops = xterm(program, "BuiltinLoop", {QStringLiteral("bash")});
    Desktop desktop;
    ASSERT_TRUE(desktop.start({execs, loops})) << desktop.error.toStdString();
    ASSERT_TRUE(runEventsWithin(kStartBound, [&] { return isTerminal(desktop, loops.id) && !runsJob(desktop, loops.id); }));
    ASSERT_TRUE(typeLine(loops, QStringLiteral("while [ ! -e '%1' ]; do read -t 1 x; done").arg(stop)));
    ASSERT_TRUE(runEventsWithin(kStartBound, [&] { return runsJob(desktop, execs.id) && runsJob(desktop, loops.id); }));

    TestAppGraph graph;
    AppState& state = buildGraph(graph, {execs, loops}, false, kTerminalTimeout);
    const Outcomes outcomes(state);
    const QString execsKey = keyOf(desktop, execs.id), loopsKey = keyOf(desktop, loops.id);
    // Kept past the timeout while they run.
    EXPECT_TRUE(clock.runUntil(kTerminalTimeout + kStartBound, [&] {
        return outcomes.protectedFor(execsKey, R::terminalJob) && outcomes.protectedFor(loopsKey, R::terminalJob);
    }));
    clock.fastForward(2 * kTerminalTimeout);
    ASSERT_FALSE(desktop.gone(execs.id));
    ASSERT_FALSE(desktop.gone(loops.id));

    const double ended = clock.scheduler.now();
    touch(stop);
    std::map<QString, double> clockStarts;
    const auto quitAfterItsEnd = [&](const TestApp& app, const QString& key) {
        // The clock the quit follows: the last one seen before it.
        if (const auto it = state.autoQuitEngine->idleTimes->find(key); it != state.autoQuitEngine->idleTimes->end())
            clockStarts[key] = it->second;
        return desktop.gone(app.id) && outcomes.quit(key);
    };
    EXPECT_TRUE(clock.runUntil(kTerminalTimeout + kQuitBound, [&] {
        // Both looked at each time: either may go first.
        const bool execsQuit = quitAfterItsEnd(execs, execsKey);
        const bool loopsQuit = quitAfterItsEnd(loops, loopsKey);
        return execsQuit && loopsQuit;
    }))
        << "a terminal whose shell came to its prompt was not quit";
    EXPECT_TRUE(QFile::exists(home + QStringLiteral("/execs")));
    for (const QString& key : {execsKey, loopsKey}) {
        SCOPED_TRACE(key.toStdString());
        ASSERT_TRUE(clockStarts.count(key)) << "the idle clock did not start after the job ended";
        EXPECT_GE(clockStarts[key], ended);
    }
    clock.settle(state);
}

// With the popover open a terminal at its prompt is looked at again on a sign from its terminal:
// a command line read and run by its shell, or a program outside its session, seen without the
// terminal before, that opens it.
TEST(TerminalJobEndToEndTest, WithThePopoverOpenATerminalIsLookedAtWhenItsTerminalIsUsed)
{
    const QString program = xtermProgram();
    if (program.isEmpty())
        GTEST_SKIP() << "xterm is not installed (scripts/setup installs it)";
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);
    const QString stop = stopFile("open"), opens = stopFile("opens"), holder = dataHome() + QStringLiteral("/holder-pid");
    const TestApp loops = xterm(program, "OpenLoops", {QStringLiteral("bash")});
    const TestApp opened = xterm(program, "OpenOpened", {QStringLiteral("bash")});
    Desktop desktop;
    ASSERT_TRUE(desktop.start({loops, opened})) << desktop.error.toStdString();
    for (const TestApp* app : {&loops, &opened}) {
        ASSERT_TRUE(runEventsWithin(kStartBound, [&] { return isTerminal(desktop, app->id) && !runsJob(desktop, app->id); }))
            << "the shell did not come to its prompt";
    }

    TestAppGraph graph;
    AppState& state = buildGraph(graph, {loops, opened}, true, 3600);
    const Outcomes outcomes(state);
    const QString loopsKey = keyOf(desktop, loops.id), openedKey = keyOf(desktop, opened.id);
    const auto looked = [&](const QString& key) { return state.autoQuitEngine->idleTimes->count(key) > 0; };
    ASSERT_TRUE(clock.runUntil(kStartBound, [&] { return looked(loopsKey) && looked(openedKey); })) << "the terminals were not looked at";

    ASSERT_TRUE(typeLine(loops, QStringLiteral("while [ ! -e '%1' ]; do read -t 1 x; done").arg(stop)));
    EXPECT_TRUE(clock.runUntil(kStartBound, [&] { return outcomes.protectedFor(loopsKey, R::terminalJob); }))
        << "the command line its shell runs was not seen";

    // Left the session with nothing of the terminal's, the program opens it once told to, and
    // holds it as the same process, starting none that would be new to Orvo. The short job after
    // it has Orvo look outside the session once it ends, and so see the program without the
    // terminal; Orvo's own looks here would open the terminal, so the test makes none.
    ASSERT_TRUE(typeLine(opened, QStringLiteral("t=$(tty); setsid -f sh -c \"echo \\$\\$ > '%1'; while [ ! -e '%2' ]; do sleep 0.2; done; "
                                                "exec sleep 600 3>$t\" </dev/null >/dev/null 2>&1; sleep 2")
                                     .arg(holder, opens)));
    ASSERT_TRUE(clock.runUntil(kStartBound, [&] { return outcomes.protectedFor(openedKey, R::terminalJob); }))
        << "the short job was not seen";
    ASSERT_TRUE(clock.runUntil(kStartBound, [&] { return !outcomes.protectedFor(openedKey, R::terminalJob); }))
        << "the shell did not come back to its prompt";
    touch(opens);
    EXPECT_TRUE(clock.runUntil(kStartBound, [&] { return outcomes.protectedFor(openedKey, R::terminalJob); }))
        << "the program that opened the terminal was not seen";
    touch(stop);
    QFile pidFile(holder);
    const pid_t holding = pidFile.open(QIODevice::ReadOnly) ? pid_t(pidFile.readAll().trimmed().toInt()) : 0;
    EXPECT_TRUE(holding > 0 && signalProcess(holding, std::nullopt, SIGTERM) == SignalOutcome::sent);
    EXPECT_TRUE(clock.runUntil(kStartBound, [&] {
        return !outcomes.protectedFor(loopsKey, R::terminalJob) && !outcomes.protectedFor(openedKey, R::terminalJob);
    })) << "the jobs' ends were not seen";
    clock.settle(state);
}
