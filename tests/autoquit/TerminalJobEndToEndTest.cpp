// Terminals as a user meets them on a real desktop with the popover closed: stand-ins whose desktop
// entries say TerminalEmulator, each running a shell on a pty of its own, and xterm itself, under
// its own name or another. A private X display, the application's own service graph over the real
// X11 workspace, and the engine's clock moved in step with the wall clock.

#include "EndToEndDesktop.h"

#include "processes/TerminalJobs.h"
#include "support/TestFiles.h"

#include <QStandardPaths>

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
    app.program = QStringList{program, QStringLiteral("-class"), wmClass};
    if (!command.isEmpty())
        app.program << QStringLiteral("-e") << command;
    app.hasEntry = hasEntry;
    return app;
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
