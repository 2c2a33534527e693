// The engine keeps busy applications on a real desktop: a private X display, a private sound
// server, test window applications whose own process plays, records or stays silent, and a
// power-lock list that the test writes, under the application's own service graph over the real
// X11 workspace and the real sound-server monitors. Waits run the event loop for a bounded time.

#include "appcore/AppState.h"
#include "autoquit/AutoQuitEngine.h"
#include "history/ActivityHistoryStore.h"
#include "platform/x11/X11IdleTimeProvider.h"
#include "platform/Workspace.h"
#include "platform/pulse/PulseAudioMonitor.h"
#include "protection/AudioEnergyFeed.h"
#include "protection/AudioTapEngine.h"
#include "protection/SmartGuardManager.h"
#include "settings/UserSettings.h"
#include "support/FullPasses.h"
#include "support/PipeWireServer.h"
#include "support/PulseServer.h"
#include "support/TestAppGraph.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace orvo;
using namespace orvo::test;

namespace {

using Event = ActivityHistoryEvent;
using R = ProtectionReason;

// Generous bounds for a loaded machine; nothing here measures time.
constexpr double kProtectionStartBound = 30;
constexpr double kProtectionQuitBound = 60;

struct ProtectedTestApp {
    QString id;
    QString wmClass;
    // What the application's own process does (a pulse test client mode), if anything.
    QString sound;
    std::optional<AppConfig> rule;
    // The program and arguments its process becomes, when not the pulse test client.
    QStringList program = {};
};

AppConfig protectionRuleFor(const QString& id, bool audio, bool video, bool microphone)
{
    AppConfig rule(id, id);
    rule.enableAudioGuard = audio;
    rule.enableVideoGuard = video;
    rule.enableMicrophoneGuard = microphone;
    return rule;
}

ProtectedTestApp app(const char* name, const char* sound, std::optional<AppConfig> (*rule)(const QString&))
{
    const QString id = QStringLiteral("org.orvo.e2e.") + QLatin1String(name);
    return {id, QStringLiteral("Orvo") + QLatin1String(name), QLatin1String(sound), rule(id)};
}

const ProtectedTestApp kTone = app("Tone", "tone", [](const QString& id) -> std::optional<AppConfig> { return protectionRuleFor(id, true, false, false); });
const ProtectedTestApp kRecorder =
    app("Recorder", "record", [](const QString& id) -> std::optional<AppConfig> { return protectionRuleFor(id, false, false, true); });
const ProtectedTestApp kInhibitor =
    app("Inhibitor", "", [](const QString& id) -> std::optional<AppConfig> { return protectionRuleFor(id, false, true, false); });
const ProtectedTestApp kSilent = app("Silent", "silence", [](const QString& id) -> std::optional<AppConfig> { return protectionRuleFor(id, true, true, true); });
const ProtectedTestApp kCorked = app("Corked", "corked", [](const QString& id) -> std::optional<AppConfig> { return protectionRuleFor(id, true, true, true); });
// Plays as loudly as kTone, but no rule switches a guard on for it.
const ProtectedTestApp kNoRule = app("NoRule", "tone", [](const QString&) -> std::optional<AppConfig> { return std::nullopt; });
// Started last, so the window manager focuses it and it stays frontmost.
const ProtectedTestApp kFront = app("Front", "", [](const QString&) -> std::optional<AppConfig> { return std::nullopt; });

const std::vector<ProtectedTestApp> kApps = {kTone, kRecorder, kInhibitor, kSilent, kCorked, kNoRule, kFront};

using RunningTestApps = std::map<QString, std::unique_ptr<TestWindowApp>>;

// Desktop entries for the applications, then their windows, each process becoming what it runs.
void startApps(const std::vector<ProtectedTestApp>& apps, RunningTestApps& running)
{
    const QString applications = dataHome() + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    for (const ProtectedTestApp& a : apps) {
        QFile entry(applications + QLatin1Char('/') + a.id + QStringLiteral(".desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=orvo-e2e\nStartupWMClass=%1\n").arg(a.wmClass).toUtf8());
    }
    for (const ProtectedTestApp& a : apps) {
        QStringList arguments{QStringLiteral("--wm-class"), a.wmClass.toLower(), a.wmClass};
        if (!a.program.isEmpty())
            arguments << QStringLiteral("--exec") << a.program;
        else if (!a.sound.isEmpty())
            arguments << QStringLiteral("--exec") << QStringLiteral(ORVO_PULSE_TEST_CLIENT) << a.sound;
        auto started = startTestWindowApp(arguments);
        ASSERT_TRUE(started->isReady()) << started->error().toStdString();
        running.emplace(a.id, std::move(started));
    }
}

// Waits until the workspace lists every application under its own process and the last one is
// frontmost.
void awaitListing(const std::vector<ProtectedTestApp>& apps, const RunningTestApps& running)
{
    Workspace& workspace = Workspace::shared();
    const auto listed = [&](const ProtectedTestApp& a) {
        const auto found = workspace.runningApplications(a.id);
        return found.empty() ? nullptr : found.front();
    };
    ASSERT_TRUE(runEventsWithin(kProtectionStartBound, [&] {
        return std::all_of(apps.begin(), apps.end(), [&](const ProtectedTestApp& a) {
            return listed(a) && listed(a)->processIdentifier() == std::int32_t(running.at(a.id)->pid());
        });
    })) << "the workspace did not list every test application under its own process: " << [&] {
        std::string missing;
        for (const ProtectedTestApp& a : apps)
            if (!listed(a) || listed(a)->processIdentifier() != std::int32_t(running.at(a.id)->pid()))
                missing += a.id.toStdString() + (listed(a) ? " as pid " + std::to_string(listed(a)->processIdentifier()) : " not at all") + "; ";
        return missing;
    }();
    ASSERT_TRUE(runEventsWithin(kProtectionStartBound, [&] { return listed(apps.back())->isActive(); }));
}

bool isPlaying(const AudioServer& audio, std::int32_t pid)
{
    const auto streams = audio.playbackStreams();
    return std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s.pid == pid; });
}

bool isRecording(const AudioServer& audio, std::int32_t pid)
{
    const auto streams = audio.recordStreams();
    return std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s.pid == pid; });
}

// What the engine and the history say of the applications.
struct ProtectionOutcomes {
    AutoQuitEngine& engine;
    ActivityHistoryStore& history;
    const RunningTestApps& running;

    bool gone(const ProtectedTestApp& a) const { return running.at(a.id)->hasExited(); }
    bool has(const QString& id, Event::Action action, Event::ReasonCode reasonCode) const
    {
        const auto events = history.events.get();
        return std::any_of(events.begin(), events.end(),
                           [&](const Event& e) { return e.bundleId == id && e.action == action && e.reasonCode == reasonCode; });
    }
    bool keptFor(const ProtectedTestApp& a, R reason) const
    {
        const auto reasons = engine.protectionReasons.get();
        const auto it = reasons.find(a.id);
        return it != reasons.end() && it->second.count(reason) && has(a.id, Event::Action::autoQuitDeferred, Event::ReasonCode::smartGuardProtection);
    }
    // A quit attempt records its outcome a moment after the process is gone.
    bool quit(const ProtectedTestApp& a) const { return gone(a) && has(a.id, Event::Action::quitSucceeded, Event::ReasonCode::idleTimeoutReached); }
};

// The application's own wiring over the real desktop, its idle time and the sound server, with the
// rules of the applications and a one-second timeout.
AppState& buildProtectionGraph(TestAppGraph& graph, const std::shared_ptr<AudioServer>& audio, const std::vector<ProtectedTestApp>& apps)
{
    graph.layers.idleTime = [] { return std::make_shared<X11IdleTimeProvider>(); };
    graph.layers.audioServer = [audio] { return audio; };
    graph.settings = std::make_shared<UserSettings>();
    graph.settings->quitTimeout = 1;
    graph.settings->appConfigs.modify([&](auto& rules) {
        for (const ProtectedTestApp& a : apps)
            if (a.rule)
                rules.insert_or_assign(a.id, *a.rule);
    });
    AppState& state = graph.build();
    state.isMenuBarVisible = true; // one-second cadence
    return state;
}

} // namespace

TEST(ProtectionEndToEndTest, BusyApplicationsStayAndIdleOnesGo)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    ORVO_START_PRIVATE_PULSE_SERVER(pulse);

    RunningTestApps running;
    startApps(kApps, running);
    if (HasFatalFailure())
        return;
    const auto pidOf = [&](const ProtectedTestApp& a) { return std::int32_t(running.at(a.id)->pid()); };

    // The sound-server connection the graph opens, made here so that the streams can be awaited.
    auto audio = std::make_shared<PulseAudioMonitor>();
    audio->start();
    const auto plays = [&](const ProtectedTestApp& a) { return isPlaying(*audio, pidOf(a)); };
    const auto records = [&](const ProtectedTestApp& a) { return isRecording(*audio, pidOf(a)); };
    {
        // The test's own measurement, gone before the application's meters start: both players sound.
        AudioTapEngine levels;
        AudioEnergyFeed feed(*audio, levels);
        ASSERT_TRUE(runEventsWithin(kProtectionStartBound, [&] {
            return plays(kTone) && plays(kNoRule) && plays(kSilent) && records(kRecorder)
                && levels.hasAudioEnergy(pidOf(kTone), AudioEnergyFeed::kAudibleLevel)
                && levels.hasAudioEnergy(pidOf(kNoRule), AudioEnergyFeed::kAudibleLevel);
        })) << "the sound server did not list the test applications' streams";
    }
    EXPECT_FALSE(plays(kCorked)) << "a paused stream is no playback";

    awaitListing(kApps, running);
    if (HasFatalFailure())
        return;

    // The power locks are the test's.
    TestAppGraph graph;
    PowerInhibitor lock;
    lock.what = {QStringLiteral("idle")};
    lock.who = QStringLiteral("Inhibitor");
    lock.why = QStringLiteral("Presenting");
    lock.mode = QStringLiteral("block");
    lock.pid = pidOf(kInhibitor);
    graph.powerInhibitors->list = std::vector{lock};
    AppState& state = buildProtectionGraph(graph, audio, kApps);
    state.startBackgroundServices();
    AutoQuitEngine& engine = *state.autoQuitEngine;
    auto* history = state.activityHistoryStore;

    // The level meters follow the guards of the running applications, and their levels reach the
    // energy map the attribution reads.
    ASSERT_TRUE(runEventsWithin(kProtectionStartBound, [&] {
        return state.smartGuardManager->audioMeteringIsRunning()
            && AudioTapEngine::shared().hasAudioEnergy(pidOf(kTone), AudioEnergyFeed::kAudibleLevel);
    })) << "the application's level meters did not measure the player";

    const ProtectionOutcomes outcome{engine, *history, running};
    const auto gone = [&](const ProtectedTestApp& a) { return outcome.gone(a); };
    const auto keptFor = [&](const ProtectedTestApp& a, R reason) { return outcome.keptFor(a, reason); };
    const auto quit = [&](const ProtectedTestApp& a) { return outcome.quit(a); };

    // The silent, the paused and the unguarded player go; the busy ones are kept, and say why.
    EXPECT_TRUE(runEventsWithin(kProtectionQuitBound, [&] { return quit(kSilent) && quit(kCorked) && quit(kNoRule); }))
        << "silent " << quit(kSilent) << ", corked " << quit(kCorked) << ", without a rule " << quit(kNoRule);
    EXPECT_TRUE(runEventsWithin(kProtectionQuitBound, [&] {
        return keptFor(kTone, R::audioPlaying) && keptFor(kRecorder, R::microphoneInUse) && keptFor(kInhibitor, R::videoPlaying);
    })) << "tone " << keptFor(kTone, R::audioPlaying) << ", recorder " << keptFor(kRecorder, R::microphoneInUse) << ", inhibitor "
        << keptFor(kInhibitor, R::videoPlaying);
    // Several passes past the timeout, in which nothing busy may go.
    FullPasses passes(engine);
    ASSERT_TRUE(passes.awaitMore(3, kProtectionQuitBound)) << "the engine stopped its passes";
    for (const ProtectedTestApp& a : {kTone, kRecorder, kInhibitor, kFront}) {
        EXPECT_FALSE(engine.autoQuittingBundleIds->count(a.id)) << a.id.toStdString();
        EXPECT_FALSE(gone(a)) << a.id.toStdString();
    }

    // Once its stream pauses, the player is an idle application like any other.
    running.at(kTone.id)->process().write("cork\n");
    EXPECT_TRUE(runEventsWithin(kProtectionQuitBound, [&] { return quit(kTone); })) << "the player was not quit after it paused";
    EXPECT_FALSE(gone(kRecorder));
    EXPECT_FALSE(gone(kInhibitor));
}

// On a PipeWire desktop, players and recorders that speak PipeWire itself are kept by their
// guards like any other: a native tone player with an audio guard and a native recorder with a
// microphone guard, under a real PipeWire server and its pulse server.
TEST(ProtectionEndToEndTest, NativePipeWireStreamsKeepTheirApplications)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    auto pipewire = startPrivatePipeWireServer(true);
    if (pipewire->isUnavailable())
        GTEST_SKIP() << pipewire->error().toStdString();
    ASSERT_TRUE(pipewire->isReady()) << pipewire->error().toStdString();

    const auto native = [](const char* name, const char* mode, std::optional<AppConfig> rule) {
        ProtectedTestApp a = app(name, "", [](const QString&) -> std::optional<AppConfig> { return std::nullopt; });
        if (rule) {
            rule->bundleIdentifier = rule->name = a.id;
            a.rule = rule;
        }
        a.program = {pipeWireTestClient(), QLatin1String(mode), QStringLiteral("orvo_") + QString::fromLatin1(name).toLower()};
        return a;
    };
    const ProtectedTestApp player = native("NativePlayer", "--play", protectionRuleFor({}, true, false, false));
    const ProtectedTestApp recorder = native("NativeRecorder", "--record", protectionRuleFor({}, false, false, true));
    const std::vector<ProtectedTestApp> apps = {player, recorder, kFront};
    RunningTestApps running;
    startApps(apps, running);
    if (HasFatalFailure())
        return;
    // No session manager: the streams are linked as one would link them, once their ports exist.
    ASSERT_TRUE(runEventsWithin(kProtectionStartBound, [&] {
        return pipewire->link(QStringLiteral("orvo_nativeplayer:output_MONO"), QStringLiteral("orvo_null_sink:playback_FL"));
    }));
    ASSERT_TRUE(runEventsWithin(kProtectionStartBound, [&] {
        return pipewire->link(QStringLiteral("orvo_null_source:capture_FL"), QStringLiteral("orvo_nativerecorder:input_MONO"));
    }));
    const auto pidOf = [&](const ProtectedTestApp& a) { return std::int32_t(running.at(a.id)->pid()); };
    auto audio = std::make_shared<PulseAudioMonitor>();
    audio->start();
    ASSERT_TRUE(runEventsWithin(kProtectionStartBound, [&] { return isPlaying(*audio, pidOf(player)) && isRecording(*audio, pidOf(recorder)); }))
        << "the pulse server did not charge the native streams to their applications";
    awaitListing(apps, running);
    if (HasFatalFailure())
        return;

    TestAppGraph graph;
    AppState& state = buildProtectionGraph(graph, audio, apps);
    state.startBackgroundServices();
    const ProtectionOutcomes outcome{*state.autoQuitEngine, *state.activityHistoryStore, running};
    EXPECT_TRUE(runEventsWithin(kProtectionQuitBound, [&] {
        return outcome.keptFor(player, R::audioPlaying) && outcome.keptFor(recorder, R::microphoneInUse);
    })) << "player " << outcome.keptFor(player, R::audioPlaying) << ", recorder " << outcome.keptFor(recorder, R::microphoneInUse);
    EXPECT_FALSE(outcome.gone(player));
    EXPECT_FALSE(outcome.gone(recorder));

    // Paused, the player is an idle application like any other.
    running.at(player.id)->process().write("pause\n");
    EXPECT_TRUE(runEventsWithin(kProtectionQuitBound, [&] { return outcome.quit(player); })) << "the player was not quit after it paused";
    EXPECT_FALSE(outcome.gone(recorder));
}
