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

} // namespace

TEST(ProtectionEndToEndTest, BusyApplicationsStayAndIdleOnesGo)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    auto pulse = startPrivatePulseServer();
    if (pulse->isUnavailable())
        GTEST_SKIP() << pulse->error().toStdString();
    ASSERT_TRUE(pulse->isReady()) << pulse->error().toStdString();

    const QString applications = dataHome() + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    std::map<QString, std::unique_ptr<TestWindowApp>> running;
    for (const ProtectedTestApp& a : kApps) {
        QFile entry(applications + QLatin1Char('/') + a.id + QStringLiteral(".desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=orvo-e2e\nStartupWMClass=%1\n").arg(a.wmClass).toUtf8());
    }
    for (const ProtectedTestApp& a : kApps) {
        QStringList arguments{QStringLiteral("--wm-class"), a.wmClass.toLower(), a.wmClass};
        if (!a.sound.isEmpty())
            arguments << QStringLiteral("--exec") << QStringLiteral(ORVO_PULSE_TEST_CLIENT) << a.sound;
        auto started = startTestWindowApp(arguments);
        ASSERT_TRUE(started->isReady()) << started->error().toStdString();
        running.emplace(a.id, std::move(started));
    }
    const auto pidOf = [&](const ProtectedTestApp& a) { return std::int32_t(running.at(a.id)->pid()); };

    // The sound-server connection the graph opens, made here so that the streams can be awaited.
    auto audio = std::make_shared<PulseAudioMonitor>();
    audio->start();
    const auto plays = [&](const ProtectedTestApp& a) {
        const auto streams = audio->playbackStreams();
        return std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s.pid == pidOf(a); });
    };
    const auto records = [&](const ProtectedTestApp& a) {
        const auto streams = audio->recordStreams();
        return std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s.pid == pidOf(a); });
    };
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

    Workspace& workspace = Workspace::shared();
    const auto listed = [&](const ProtectedTestApp& a) {
        const auto apps = workspace.runningApplications(a.id);
        return apps.empty() ? nullptr : apps.front();
    };
    ASSERT_TRUE(runEventsWithin(kProtectionStartBound, [&] {
        return std::all_of(kApps.begin(), kApps.end(), [&](const ProtectedTestApp& a) { return listed(a) && listed(a)->processIdentifier() == pidOf(a); });
    })) << "the workspace did not list every test application under its own process";
    ASSERT_TRUE(runEventsWithin(kProtectionStartBound, [&] { return listed(kFront)->isActive(); }));

    // The application's own wiring over the real desktop, its idle time and the sound server; the
    // power locks are the test's.
    TestAppGraph graph;
    graph.layers.idleTime = [] { return std::make_shared<X11IdleTimeProvider>(); };
    graph.layers.audioServer = [audio] { return audio; };
    PowerInhibitor lock;
    lock.what = {QStringLiteral("idle")};
    lock.who = QStringLiteral("Inhibitor");
    lock.why = QStringLiteral("Presenting");
    lock.mode = QStringLiteral("block");
    lock.pid = pidOf(kInhibitor);
    graph.powerInhibitors->list = std::vector{lock};
    graph.settings = std::make_shared<UserSettings>();
    graph.settings->quitTimeout = 1;
    graph.settings->appConfigs.modify([](auto& rules) {
        for (const ProtectedTestApp& a : kApps)
            if (a.rule)
                rules.insert_or_assign(a.id, *a.rule);
    });
    AppState& state = graph.build();
    state.isMenuBarVisible = true; // one-second cadence
    state.startBackgroundServices();
    AutoQuitEngine& engine = *state.autoQuitEngine;
    auto* history = state.activityHistoryStore;

    // The level meters follow the guards of the running applications, and their levels reach the
    // energy map the attribution reads.
    ASSERT_TRUE(runEventsWithin(kProtectionStartBound, [&] {
        return state.smartGuardManager->audioMeteringIsRunning()
            && AudioTapEngine::shared().hasAudioEnergy(pidOf(kTone), AudioEnergyFeed::kAudibleLevel);
    })) << "the application's level meters did not measure the player";

    const auto gone = [&](const ProtectedTestApp& a) { return running.at(a.id)->hasExited(); };
    const auto eventsFor = [&](const QString& id) {
        std::vector<Event> found;
        for (const auto& event : history->events.get())
            if (event.bundleId == id)
                found.push_back(event);
        return found;
    };
    const auto has = [&](const QString& id, Event::Action action, Event::ReasonCode reasonCode) {
        const auto events = eventsFor(id);
        return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.action == action && e.reasonCode == reasonCode; });
    };
    const auto keptFor = [&](const ProtectedTestApp& a, R reason) {
        const auto reasons = engine.protectionReasons.get();
        const auto it = reasons.find(a.id);
        return it != reasons.end() && it->second.count(reason) && has(a.id, Event::Action::autoQuitDeferred, Event::ReasonCode::smartGuardProtection);
    };

    // The silent, the paused and the unguarded player go; the busy ones are kept, and say why.
    // A quit attempt records its outcome a moment after the process is gone.
    const auto quit = [&](const ProtectedTestApp& a) { return gone(a) && has(a.id, Event::Action::quitSucceeded, Event::ReasonCode::idleTimeoutReached); };
    EXPECT_TRUE(runEventsWithin(kProtectionQuitBound, [&] { return quit(kSilent) && quit(kCorked) && quit(kNoRule); }))
        << "silent " << quit(kSilent) << ", corked " << quit(kCorked) << ", without a rule " << quit(kNoRule);
    EXPECT_TRUE(runEventsWithin(kProtectionQuitBound, [&] {
        return keptFor(kTone, R::audioPlaying) && keptFor(kRecorder, R::microphoneInUse) && keptFor(kInhibitor, R::videoPlaying);
    })) << "tone " << keptFor(kTone, R::audioPlaying) << ", recorder " << keptFor(kRecorder, R::microphoneInUse) << ", inhibitor "
        << keptFor(kInhibitor, R::videoPlaying);
    // Several passes past the timeout, in which nothing busy may go.
    runEventsWithin(3, [] { return false; });
    for (const ProtectedTestApp& a : {kTone, kRecorder, kInhibitor, kFront})
        EXPECT_FALSE(gone(a)) << a.id.toStdString();

    // Once its stream pauses, the player is an idle application like any other.
    running.at(kTone.id)->process().write("cork\n");
    EXPECT_TRUE(runEventsWithin(kProtectionQuitBound, [&] { return quit(kTone); })) << "the player was not quit after it paused";
    EXPECT_FALSE(gone(kRecorder));
    EXPECT_FALSE(gone(kInhibitor));
}
