// When a protection ends, as a user meets it on a real desktop with the popover closed: a disk
// writer under a download rule, and a player under an audio rule that plays one stream after
// another. A private X display and sound server, the application's own service graph over the real
// X11 workspace, sound-server monitors, storage counters and network sampler. The engine's clock is
// a manual scheduler moved in step with the wall clock.

#include "EndToEndDesktop.h"

#include "appcore/DefaultNetworkSampler.h"
#include "platform/pulse/PulseAudioMonitor.h"
#include "protection/ProtectionDecision.h"
#include "support/FakeHelperToolClient.h"
#include "support/PulseServer.h"

#include <QTextStream>

#include <cstdlib>
#include <set>

using namespace orvo;
using namespace orvo::test;
using namespace orvo::test::desktop;

namespace {

constexpr double kTimeout = 10;
constexpr double kHold = ProtectionDecision::HYSTERESIS_DURATION;
// How late a quit may come after the hold and the timeout.
constexpr double kSlack = 5;

// 256 KiB twenty times a second (5 MB/s) to a file of its own, into fresh pages each time, until
// the stop file appears; then it says so and stays open, idle.
const char* const kWriter = R"(import os, sys, time
stop, data, stopped = sys.argv[1:4]
chunk = bytes(262144)
due = time.monotonic()
with open(data, "wb", buffering=0) as out:
    while not os.path.exists(stop):
        if out.tell() >= 64 << 20:
            out.truncate(0)
            out.seek(0)
        out.write(chunk)
        due += 0.05
        time.sleep(max(0.0, due - time.monotonic()))
open(stopped, "w").close()
while True:
    time.sleep(3600)
)";

// 4 MB at once every 5 s to a file of its own, into fresh pages each time, until the stop file
// appears; then one last write, and it says so and stays open, idle.
const char* const kBurstWriter = R"(import os, sys, time
stop, data, stopped = sys.argv[1:4]
chunk = bytes(4 << 20)
with open(data, "wb", buffering=0) as out:
    def burst():
        if out.tell() >= 64 << 20:
            out.truncate(0)
            out.seek(0)
        out.write(chunk)
    due = time.monotonic()
    while not os.path.exists(stop):
        if time.monotonic() >= due:
            burst()
            due += 5
        time.sleep(0.1)
    burst()
open(stopped, "w").close()
while True:
    time.sleep(3600)
)";

// A trial of many runs collects each run's figures from the file ORVO_TRIAL_RECORD names.
void record(const QString& line)
{
    const QByteArray path = qgetenv("ORVO_TRIAL_RECORD");
    std::printf("[trial] %s\n", qUtf8Printable(line));
    if (path.isEmpty())
        return;
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::Append | QIODevice::Text))
        QTextStream(&file) << line << '\n';
}

// What a writer's run showed: whether it was seen kept while it wrote, whether it was quit while it
// wrote, and how long after its last write its quit was decided.
struct WriterRun {
    bool kept = false;
    bool quitWhileWriting = false;
    std::optional<double> delay;
};

// Lets the writer write for `writing` seconds, stops it through its stop file, and waits (at most
// `quitWithin` seconds) until its quit has been decided and has ended (`quitEnded`).
WriterRun runWriter(EngineClock& clock, Desktop& desktop, AutoQuitEngine& engine, const QString& id, const char* stop,
                    const QString& stopped, double writing, double quitWithin, const std::function<bool()>& kept,
                    const std::function<bool()>& quitEnded)
{
    WriterRun run;
    const auto watch = [&] {
        run.kept = run.kept || kept();
        run.quitWhileWriting = run.quitWhileWriting || engine.autoQuittingBundleIds->count(id) || desktop.gone(id);
    };
    const double started = clock.scheduler.now();
    clock.runUntil(writing + kStartBound, [&] {
        watch();
        return run.quitWhileWriting || clock.scheduler.now() - started >= writing;
    });
    touch(stopFile(stop));
    EXPECT_TRUE(clock.runUntil(kStartBound, [&] {
        watch();
        return QFile::exists(stopped);
    })) << "the writer did not stop";
    const double lastWrite = clock.scheduler.now();

    std::optional<double> decided;
    EXPECT_TRUE(clock.runUntil(quitWithin, [&] {
        if (!decided && engine.autoQuittingBundleIds->count(id))
            decided = clock.scheduler.now();
        return decided && desktop.gone(id) && quitEnded();
    })) << "not quit once it stopped writing";
    EXPECT_FALSE(run.quitWhileWriting) << "quit while writing";
    EXPECT_TRUE(run.kept) << "never seen kept for its writing";
    if (decided)
        run.delay = *decided - lastWrite;
    return run;
}

// How soon after its last write a writer is quit is a figure of the machine's load as much as of
// the program: a trial of many runs (ORVO_TRIAL_RECORD set) holds it to its bound; a single run only
// reports it.
void reportTrial(const char* what, const WriterRun& run, double bound)
{
    if (!run.delay)
        return;
    if (!qEnvironmentVariableIsEmpty("ORVO_TRIAL_RECORD")) {
        EXPECT_LE(*run.delay, bound) << "quit late";
    }
    record(QStringLiteral("%1: kept while writing %2, quit %3 s after its last write (within %4 s: %5)")
               .arg(QLatin1String(what))
               .arg(run.kept && !run.quitWhileWriting ? QStringLiteral("yes") : QStringLiteral("no"))
               .arg(*run.delay, 0, 'f', 1)
               .arg(bound, 0, 'f', 0)
               .arg(*run.delay <= bound ? QStringLiteral("yes") : QStringLiteral("no")));
}

} // namespace

// An application that writes 5 MB/s to disk for three quarters of a minute, then stops and stays
// open. It is kept for as long as it writes, from its first pass on, and quit once it has been idle
// for the hold and the timeout, within 5 s of that, wherever its last write falls between the
// engine's passes.
TEST(ProtectionTimingEndToEndTest, ADiskWriterIsKeptWhileItWritesAndQuitSoonAfterTheHoldAndTimeout)
{
    constexpr double kWriting = 45;
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);

    const QString stopped = dataHome() + QStringLiteral("/writer-stopped");
    const TestApp writer{idOf("Writer"), QStringLiteral("OrvoWriter"), ruleFor(idOf("Writer"), false, false, true),
                         QStringLiteral("exec python3 -c \"$1\" \"$2\" \"$3\" \"$4\""),
                         {QString::fromUtf8(kWriter), stopFile("writer"), dataHome() + QStringLiteral("/written"), stopped}};
    Desktop desktop;
    ASSERT_TRUE(desktop.start({writer})) << desktop.error.toStdString();

    // The traffic monitor the program makes when the privileged helper is not installed.
    FakeHelperToolClient helper;
    helper.installed = false;
    TestAppGraph graph;
    graph.layers.networkSampler = [&helper] { return makeDefaultNetworkSampler(helper, QStringLiteral(ORVO_NETSAMPLE)); };
    AppState& state = buildGraph(graph, {writer}, false, kTimeout);
    AutoQuitEngine& engine = *state.autoQuitEngine;
    const Outcomes outcomes(state);

    const WriterRun run = runWriter(
        clock, desktop, engine, writer.id, "writer", stopped, kWriting, kHold + kTimeout + kQuitBound,
        [&] { return outcomes.protectedFor(writer.id, R::downloadInProgress); }, [&] { return outcomes.quit(writer.id); });
    ASSERT_TRUE(run.delay);
    EXPECT_GE(*run.delay, kTimeout) << "quit before it was idle for its timeout";
    reportTrial("disk writer", run, kHold + kTimeout + kSlack);
    EXPECT_FALSE(desktop.gone(idOf("Front")));
    clock.settle(state);
}

// Windowless mode alone: an application under a download rule withdraws its window once Orvo has
// seen it, and writes 4 MB every 5 s, resting between its writes. It is kept for as long as it
// writes, and quit once it stops, by the rule of the idle timeout: its traffic followed without a
// gap over the hold, within 5 s of the countdown and the hold after its last write.
TEST(ProtectionTimingEndToEndTest, AWindowlessWriterThatRestsBetweenBurstsIsKeptUntilItStops)
{
    constexpr double kWriting = 30;
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);

    const QString stopped = dataHome() + QStringLiteral("/burst-writer-stopped");
    TestApp writer{idOf("BurstWriter"), QStringLiteral("OrvoBurstWriter"), ruleFor(idOf("BurstWriter"), false, false, true),
                   QStringLiteral("exec python3 -c \"$1\" \"$2\" \"$3\" \"$4\""),
                   {QString::fromUtf8(kBurstWriter), stopFile("burst-writer"), dataHome() + QStringLiteral("/burst-written"), stopped}};
    writer.windowArguments = {QStringLiteral("--withdraw-on-line")};
    Desktop desktop;
    ASSERT_TRUE(desktop.start({writer})) << desktop.error.toStdString();

    FakeHelperToolClient helper;
    helper.installed = false;
    TestAppGraph graph;
    graph.layers.networkSampler = [&helper] { return makeDefaultNetworkSampler(helper, QStringLiteral(ORVO_NETSAMPLE)); };
    AppState& state = buildGraph(graph, {writer}, false, kTimeout, [](UserSettings& settings) {
        settings.enableAutoQuit = false;
        settings.enableDockWindowlessAutoQuit = true;
    });
    AutoQuitEngine& engine = *state.autoQuitEngine;

    // Its window goes once Orvo has seen it.
    ASSERT_TRUE(clock.runUntil(kStartBound, [&] { return engine.dockAppsSeenWithWindows.count(writer.id) > 0; }))
        << "never seen with its window";
    desktop.running.at(writer.id)->process().write("withdraw\n");
    ASSERT_TRUE(clock.runUntil(kStartBound, [&] { return engine.dockWindowlessSince.count(writer.id) > 0; }))
        << "its countdown did not start";

    // Its quit, ended and entered in the history, as the windowless mode makes it.
    const auto quitEnded = [&] {
        const auto& events = state.activityHistoryStore->events.get();
        return std::any_of(events.begin(), events.end(), [&](const Event& e) {
            return e.bundleId == writer.id && e.category == Event::Category::quit
                && e.reasonCode == Event::ReasonCode::noStandardWindowsRemain;
        });
    };
    const auto kept = [&] {
        const auto& reasons = engine.protectionReasons.get();
        return reasons.count(writer.id) && reasons.at(writer.id).count(R::downloadInProgress);
    };
    const WriterRun run =
        runWriter(clock, desktop, engine, writer.id, "burst-writer", stopped, kWriting, kHold + kQuitBound, kept, quitEnded);
    ASSERT_TRUE(run.delay);
    EXPECT_GE(*run.delay, kHold) << "quit before its traffic was followed over the hold";
    reportTrial("windowless writer", run, AutoQuitEngine::dockWindowlessQuitDelay + kHold + kSlack);
    EXPECT_FALSE(desktop.gone(idOf("Front")));
    clock.settle(state);
}

// A player that plays four streams one after another, each a process of its own a moment after the
// last: each stream is seen to begin, so the idle clock starts when the last one ends, not in a gap
// between two of them, and the quit follows the timeout from there.
TEST(ProtectionTimingEndToEndTest, StreamsOneAfterAnotherKeepThePlayerUntilATimeoutAfterTheLast)
{
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);
    ORVO_START_PRIVATE_PULSE_SERVER(pulse);

    const TestApp player{idOf("Player"), QStringLiteral("OrvoPlayer"), ruleFor(idOf("Player"), true, false, false),
                         QStringLiteral("for round in 1 2 3 4; do sleep 5 | \"$1\" tone >/dev/null 2>&1; sleep 0.3; done; exec sleep 100000"),
                         {QStringLiteral(ORVO_PULSE_TEST_CLIENT)}};
    Desktop desktop;
    ASSERT_TRUE(desktop.start({player})) << desktop.error.toStdString();

    auto audio = std::make_shared<PulseAudioMonitor>();
    audio->start();
    TestAppGraph graph;
    graph.layers.audioServer = [audio] { return audio; };
    AppState& state = buildGraph(graph, {player}, false, kTimeout);
    AutoQuitEngine& engine = *state.autoQuitEngine;
    const Outcomes outcomes(state);

    // Four rounds, each stream a process of its own; the last one has ended once none plays.
    std::set<std::int32_t> rounds;
    bool quitWhilePlaying = false;
    ASSERT_TRUE(clock.runUntil(4 * kStartBound, [&] {
        for (const auto& stream : audio->playbackStreams())
            rounds.insert(stream.pid);
        quitWhilePlaying = quitWhilePlaying || engine.autoQuittingBundleIds->count(player.id) || desktop.gone(player.id);
        return quitWhilePlaying || (rounds.size() >= 4 && audio->playbackStreams().empty());
    })) << rounds.size() << " rounds";
    ASSERT_FALSE(quitWhilePlaying) << "quit during round " << rounds.size();
    const double lastEnd = clock.scheduler.now();

    // The pass the end brings starts the clock then.
    ASSERT_TRUE(clock.runUntil(kStartBound, [&] { return engine.idleTimes->count(player.id) > 0; }));
    const double clockStart = engine.idleTimes->at(player.id);
    // A clock started at an earlier stream's end would be at least a stream's length (5 s) early.
    EXPECT_GT(clockStart, lastEnd - 4) << "the idle clock started " << lastEnd - clockStart << " s before the last stream ended";

    clock.fastForward(kTimeout - 1 - (clock.scheduler.now() - lastEnd));
    EXPECT_FALSE(desktop.gone(player.id)) << "quit before the timeout after the last stream";
    EXPECT_TRUE(clock.runUntil(kQuitBound, [&] { return desktop.gone(player.id) && outcomes.quit(player.id); }))
        << "not quit a timeout after the last stream";
    EXPECT_FALSE(desktop.gone(idOf("Front")));
    clock.settle(state);
}
