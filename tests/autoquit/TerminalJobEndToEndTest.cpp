// Terminals as a user meets them on a real desktop with the popover closed: stand-ins whose desktop
// entries say TerminalEmulator, each running a shell on a pty of its own, one at its prompt and two
// running a job. A private X display, the application's own service graph over the real X11
// workspace, and the engine's clock moved in step with the wall clock.

#include "EndToEndDesktop.h"

#include "processes/TerminalJobs.h"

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

std::optional<AppInfo> listedTerminal(const QString& id)
{
    const auto found = Workspace::shared().runningApplications(id);
    if (found.empty())
        return std::nullopt;
    return AppInfo(found.front());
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
    const auto runsJob = [](const TestApp& app) {
        const auto listed = listedTerminal(app.id);
        return listed && TerminalJobs::runningJob(*listed).has_value();
    };
    ASSERT_TRUE(runEventsWithin(kStartBound, [&] { return runsJob(background) && runsJob(foreground); }))
        << "the jobs did not start";
    ASSERT_TRUE(listedTerminal(prompt.id) && TerminalJobs::isTerminal(*listedTerminal(prompt.id)));
    ASSERT_FALSE(runsJob(prompt));

    TestAppGraph graph;
    AppState& state = buildGraph(graph, {prompt, background, foreground}, false, kTerminalTimeout);
    AutoQuitEngine& engine = *state.autoQuitEngine;
    const Outcomes outcomes(state);
    const auto toldWhy = [&](const TestApp& app) {
        const auto& events = state.activityHistoryStore->events.get();
        return std::any_of(events.begin(), events.end(), [&](const Event& e) {
            return e.bundleId == app.id && e.category == Event::Category::skipped && e.message.endsWith(QLatin1String("running a job"));
        });
    };

    EXPECT_TRUE(clock.runUntil(kTerminalTimeout + kQuitBound, [&] { return desktop.gone(prompt.id) && outcomes.quit(prompt.id); }))
        << "the terminal at its prompt was not quit";
    for (const TestApp* app : {&background, &foreground}) {
        SCOPED_TRACE(app->id.toStdString());
        EXPECT_TRUE(clock.runUntil(kStartBound, [&] { return toldWhy(*app); })) << "the history does not say why it stays";
        EXPECT_TRUE(outcomes.protectedFor(app->id, R::terminalJob));
    }
    // Past the timeout again, several passes later.
    clock.fastForward(2 * kTerminalTimeout);
    for (const TestApp* app : {&background, &foreground}) {
        SCOPED_TRACE(app->id.toStdString());
        EXPECT_FALSE(desktop.gone(app->id));
        EXPECT_FALSE(outcomes.quit(app->id));
        EXPECT_FALSE(engine.autoQuittingBundleIds->count(app->id));
        EXPECT_TRUE(outcomes.protectedFor(app->id, R::terminalJob));
    }
    EXPECT_FALSE(desktop.gone(idOf("Front")));
    touch(stopFile("jobs"));
    clock.settle(state);
}
