// The engine keeps busy applications on a real desktop: a private X display, a private sound
// server, test window applications whose own process plays, records or stays silent, a power-lock
// list that the test writes, and the protection decision over the real sound-server monitors.
// The engine runs on the Qt scheduler; waits run the event loop for a bounded time.

#include "autoquit/AutoQuitEngine.h"
#include "autoquit/UserAttentionSkill.h"
#include "history/ActivityHistoryStore.h"
#include "history/NotificationManager.h"
#include "lease/AIAppLeaseManager.h"
#include "platform/x11/X11IdleTimeProvider.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "platform/pulse/PulseAudioMonitor.h"
#include "processes/MemoryPressureMonitor.h"
#include "processes/ProcessMonitor.h"
#include "protection/AudioActivityMonitor.h"
#include "protection/AudioOutputAttributionMonitor.h"
#include "protection/MicrophoneMonitor.h"
#include "protection/ProtectionDecision.h"
#include "protection/SystemMediaSignalAggregator.h"
#include "protection/SystemResourceMonitor.h"
#include "protection/VideoAssertionMonitor.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "support/FakePowerInhibitorList.h"
#include "support/FakeUserNotificationCenter.h"
#include "support/PulseServer.h"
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
constexpr double kStartBound = 30;
constexpr double kQuitBound = 60;

struct TestApp {
    QString id;
    QString wmClass;
    // What the application's own process does (a pulse test client mode), if anything.
    QString sound;
    std::optional<AppConfig> rule;
};

AppConfig ruleFor(const QString& id, bool audio, bool video, bool microphone)
{
    AppConfig rule(id, id);
    rule.enableAudioGuard = audio;
    rule.enableVideoGuard = video;
    rule.enableMicrophoneGuard = microphone;
    return rule;
}

TestApp app(const char* name, const char* sound, std::optional<AppConfig> (*rule)(const QString&))
{
    const QString id = QStringLiteral("org.orvo.e2e.") + QLatin1String(name);
    return {id, QStringLiteral("Orvo") + QLatin1String(name), QLatin1String(sound), rule(id)};
}

const TestApp kTone = app("Tone", "tone", [](const QString& id) -> std::optional<AppConfig> { return ruleFor(id, true, false, false); });
const TestApp kRecorder =
    app("Recorder", "record", [](const QString& id) -> std::optional<AppConfig> { return ruleFor(id, false, false, true); });
const TestApp kInhibitor =
    app("Inhibitor", "", [](const QString& id) -> std::optional<AppConfig> { return ruleFor(id, false, true, false); });
const TestApp kSilent = app("Silent", "silence", [](const QString& id) -> std::optional<AppConfig> { return ruleFor(id, true, true, true); });
const TestApp kCorked = app("Corked", "corked", [](const QString& id) -> std::optional<AppConfig> { return ruleFor(id, true, true, true); });
// Plays as loudly as kTone, but no rule switches a guard on for it.
const TestApp kNoRule = app("NoRule", "tone", [](const QString&) -> std::optional<AppConfig> { return std::nullopt; });
// Started last, so the window manager focuses it and it stays frontmost.
const TestApp kFront = app("Front", "", [](const QString&) -> std::optional<AppConfig> { return std::nullopt; });

const std::vector<TestApp> kApps = {kTone, kRecorder, kInhibitor, kSilent, kCorked, kNoRule, kFront};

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
    for (const TestApp& a : kApps) {
        QFile entry(applications + QLatin1Char('/') + a.id + QStringLiteral(".desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=orvo-e2e\nStartupWMClass=%1\n").arg(a.wmClass).toUtf8());
    }
    for (const TestApp& a : kApps) {
        QStringList arguments{QStringLiteral("--wm-class"), a.wmClass.toLower(), a.wmClass};
        if (!a.sound.isEmpty())
            arguments << QStringLiteral("--exec") << QStringLiteral(ORVO_PULSE_TEST_CLIENT) << a.sound;
        auto started = startTestWindowApp(arguments);
        ASSERT_TRUE(started->isReady()) << started->error().toStdString();
        running.emplace(a.id, std::move(started));
    }
    const auto pidOf = [&](const TestApp& a) { return std::int32_t(running.at(a.id)->pid()); };

    auto audio = std::make_shared<PulseAudioMonitor>();
    audio->start();
    AudioTapEngine energy;
    auto processOutput = std::make_shared<AudioOutputAttributionMonitor>(audio, energy);
    processOutput->startMetering(); // the levels are waited for below, before the decision drives the meters
    const auto plays = [&](const TestApp& a) {
        const auto streams = audio->playbackStreams();
        return std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s.pid == pidOf(a); });
    };
    const auto records = [&](const TestApp& a) {
        const auto streams = audio->recordStreams();
        return std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s.pid == pidOf(a); });
    };
    ASSERT_TRUE(runEventsWithin(kStartBound, [&] {
        return plays(kTone) && plays(kNoRule) && plays(kSilent) && records(kRecorder)
            && energy.hasAudioEnergy(pidOf(kTone), AudioEnergyFeed::kAudibleLevel)
            && energy.hasAudioEnergy(pidOf(kNoRule), AudioEnergyFeed::kAudibleLevel);
    })) << "the sound server did not list the test applications' streams";
    EXPECT_FALSE(plays(kCorked)) << "a paused stream is no playback";

    Workspace& workspace = Workspace::shared();
    const auto listed = [&](const TestApp& a) {
        const auto apps = workspace.runningApplications(a.id);
        return apps.empty() ? nullptr : apps.front();
    };
    ASSERT_TRUE(runEventsWithin(kStartBound, [&] {
        return std::all_of(kApps.begin(), kApps.end(), [&](const TestApp& a) { return listed(a) && listed(a)->processIdentifier() == pidOf(a); });
    })) << "the workspace did not list every test application under its own process";
    ASSERT_TRUE(runEventsWithin(kStartBound, [&] { return listed(kFront)->isActive(); }));

    // The playback sources, as the application installs them.
    auto locks = std::make_shared<FakePowerInhibitorList>();
    PowerInhibitor lock;
    lock.what = {QStringLiteral("idle")};
    lock.who = QStringLiteral("Inhibitor");
    lock.why = QStringLiteral("Presenting");
    lock.mode = QStringLiteral("block");
    lock.pid = pidOf(kInhibitor);
    locks->list = std::vector{lock};
    VideoAssertionMonitor assertions(locks);
    VideoAssertionMonitor::setShared(&assertions);
    SystemMediaSignalAggregator media(std::make_shared<AudioActivityMonitor>(audio), processOutput);
    MediaSignalAggregator::setShared(&media);

    auto defaults = std::make_shared<UserDefaults>();
    auto history = ActivityHistoryStore::create(*defaults, QStringLiteral("activityHistory.events"), 1000);
    auto settings = std::make_shared<UserSettings>();
    settings->quitTimeout = 1;
    settings->appConfigs.modify([](auto& rules) {
        for (const TestApp& a : kApps)
            if (a.rule)
                rules.insert_or_assign(a.id, *a.rule);
    });
    SceneConfigManager scenes;

    FakeUserNotificationCenter center;
    ProcessMonitor monitor;
    NotificationManager notifications(&center, [&] { return monitor.runningApps.get(); });
    monitor.settings = settings;
    monitor.activityHistoryStore = history;
    monitor.notificationManager = &notifications;
    monitor.refreshApps();

    ProtectionDecision decision;
    decision.systemAudioMonitorFactory = [audio] { return std::make_shared<AudioActivityMonitor>(audio); };
    decision.systemResourceMonitorFactory = [audio] {
        return std::make_shared<SystemResourceMonitor>(std::make_unique<MicrophoneMonitor>(audio));
    };
    decision.setSettings(settings);
    decision.startMonitoring();
    // The level meters follow the guards of the running applications, as in the application.
    decision.setAudioMetering(processOutput);
    decision.updateRunningApps(monitor.runningApps.get());
    ASSERT_TRUE(decision.audioMeteringIsRunning());
    AIAppLeaseManager leases;
    UserAttentionSkill attention;
    attention.isUserWatching = true; // one-second cadence
    AutoQuitEngine engine(monitor, decision, &leases, &scenes, settings, history, std::make_shared<X11IdleTimeProvider>(),
                          std::make_shared<MemoryPressureMonitor>());
    engine.start(attention);

    const auto gone = [&](const TestApp& a) { return running.at(a.id)->hasExited(); };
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
    const auto keptFor = [&](const TestApp& a, R reason) {
        const auto reasons = engine.protectionReasons.get();
        const auto it = reasons.find(a.id);
        return it != reasons.end() && it->second.count(reason) && has(a.id, Event::Action::autoQuitDeferred, Event::ReasonCode::smartGuardProtection);
    };

    // The silent, the paused and the unguarded player go; the busy ones are kept, and say why.
    // A quit attempt records its outcome a moment after the process is gone.
    const auto quit = [&](const TestApp& a) { return gone(a) && has(a.id, Event::Action::quitSucceeded, Event::ReasonCode::idleTimeoutReached); };
    EXPECT_TRUE(runEventsWithin(kQuitBound, [&] { return quit(kSilent) && quit(kCorked) && quit(kNoRule); }))
        << "silent " << quit(kSilent) << ", corked " << quit(kCorked) << ", without a rule " << quit(kNoRule);
    EXPECT_TRUE(runEventsWithin(kQuitBound, [&] {
        return keptFor(kTone, R::audioPlaying) && keptFor(kRecorder, R::microphoneInUse) && keptFor(kInhibitor, R::videoPlaying);
    })) << "tone " << keptFor(kTone, R::audioPlaying) << ", recorder " << keptFor(kRecorder, R::microphoneInUse) << ", inhibitor "
        << keptFor(kInhibitor, R::videoPlaying);
    // Several passes past the timeout, in which nothing busy may go.
    runEventsWithin(3, [] { return false; });
    for (const TestApp& a : {kTone, kRecorder, kInhibitor, kFront})
        EXPECT_FALSE(gone(a)) << a.id.toStdString();

    // Once its stream pauses, the player is an idle application like any other.
    running.at(kTone.id)->process().write("cork\n");
    EXPECT_TRUE(runEventsWithin(kQuitBound, [&] { return quit(kTone); })) << "the player was not quit after it paused";
    EXPECT_FALSE(gone(kRecorder));
    EXPECT_FALSE(gone(kInhibitor));

    engine.stop();
    MediaSignalAggregator::setShared(nullptr);
    VideoAssertionMonitor::setShared(nullptr);
}
