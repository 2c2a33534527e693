// Work done by a child process keeps its application, however recently the child started: players,
// recorders and downloads started by a shell inside the application, again and again, on a private
// X display with a private sound server and loopback HTTP, under the application's own service
// graph over the real X11 workspace, sound-server monitors and network sampler. The engine's clock
// is a manual scheduler moved in step with the wall clock while the signals are real processes,
// and moved ahead quickly once they have ended.

#include "appcore/AppState.h"
#include "autoquit/AutoQuitEngine.h"
#include "history/ActivityHistoryStore.h"
#include "platform/netsample/SystemNettopProcess.h"
#include "platform/pulse/PulseAudioMonitor.h"
#include "platform/Workspace.h"
#include "platform/x11/X11IdleTimeProvider.h"
#include "protection/DiskIOMonitor.h"
#include "protection/ProtectionDecision.h"
#include "settings/UserSettings.h"
#include "support/FullPasses.h"
#include "support/ManualScheduler.h"
#include "support/PulseServer.h"
#include "support/TestAppGraph.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"
#include "support/EventPump.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace orvo;
using namespace orvo::test;

namespace {

using Event = ActivityHistoryEvent;
using R = ProtectionReason;

// Wall-time bounds for servers and applications to come up and go; nothing here measures time.
constexpr double kStartBound = 30;
constexpr double kQuitBound = 60;
// The players' pauses last a moment, and the engine judges every second with the popover open; the
// timeout leaves room for a restart slowed by a loaded machine, and costs no wall time once idle.
constexpr double kQuitTimeout = 15;
// Five rounds of each restarting application, and twice the timeout.
constexpr double kRestartsBound = 120;
// With the popover closed the engine judges every five seconds, and the network sampler has
// nothing to tell before its first samples: the first check of a download may find nothing.
constexpr double kTrafficQuitTimeout = 15;

// The engine's clock: in step with the wall clock while real processes make the signals, so that
// their bursts, pauses and restarts fall between the engine's passes as they would; far ahead of
// it once nothing plays, records or moves any more.
class EngineClock {
public:
    // False once `seconds` of wall time have passed without the condition.
    bool runUntil(double seconds, const std::function<bool()>& condition)
    {
        QElapsedTimer wall;
        wall.start();
        qint64 moved = 0;
        return runEventsWithin(seconds, [&] {
            const qint64 now = wall.elapsed();
            scheduler.advance(double(now - moved) / 1000.0);
            moved = now;
            return condition();
        });
    }
    // Stops the engine and lets a pass that is under way end: one still waiting on the desktop's
    // processes or buses when the test ends would never be resumed.
    void settle(AppState& state)
    {
        AutoQuitEngine& engine = *state.autoQuitEngine;
        const bool underWay = engine.refreshState().runningKind == AutoQuitScanKind::full;
        FullPasses passes(engine);
        engine.stop();
        if (underWay) {
            EXPECT_TRUE(runUntil(kStartBound, [&] { return passes.ended() > 0; })) << "the pass under way did not end";
        }
    }
    // Moves the clock `seconds` ahead in half-second steps, each with a moment of events.
    void fastForward(double seconds)
    {
        for (double left = seconds; left > 0; left -= 0.5) {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
            scheduler.advance(std::min(0.5, left));
        }
    }

    ManualScheduler scheduler;
};

struct TestApp {
    QString id;
    QString wmClass;
    std::optional<AppConfig> rule;
    // What the application's own process does: a shell script, its arguments after it.
    QString script;
    QStringList arguments;
};

AppConfig ruleFor(const QString& id, bool audio, bool microphone, bool download)
{
    AppConfig rule(id, id);
    rule.enableAudioGuard = audio;
    rule.enableMicrophoneGuard = microphone;
    rule.enableDownloadGuard = download;
    if (download)
        rule.downloadThreshold = 51'200;
    return rule;
}

QString idOf(const char* name) { return QStringLiteral("org.orvo.e2e.") + QLatin1String(name); }

// The applications of one test on a private display, each started as the test window application
// whose own process becomes a shell, and one last application that stays frontmost.
class Desktop {
public:
    bool start(const std::vector<TestApp>& apps)
    {
        const QString entries = dataHome() + QStringLiteral("/applications");
        if (!QDir().mkpath(entries))
            return false;
        std::vector<TestApp> all = apps;
        all.push_back({idOf("Front"), QStringLiteral("OrvoFront"), std::nullopt, QStringLiteral("exec sleep 100000"), {}});
        for (const TestApp& a : all) {
            QFile entry(entries + QLatin1Char('/') + a.id + QStringLiteral(".desktop"));
            if (!entry.open(QIODevice::WriteOnly))
                return false;
            entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=orvo-e2e\nStartupWMClass=%1\n").arg(a.wmClass).toUtf8());
        }
        for (const TestApp& a : all) {
            QStringList arguments{QStringLiteral("--wm-class"), a.wmClass.toLower(), a.wmClass, QStringLiteral("--exec"),
                                  QStringLiteral("/bin/sh"), QStringLiteral("-c"), a.script, QStringLiteral("sh")};
            arguments << a.arguments;
            auto started = startTestWindowApp(arguments);
            if (!started->isReady()) {
                error = started->error();
                return false;
            }
            running.emplace(a.id, std::move(started));
        }
        Workspace& workspace = Workspace::shared();
        const auto listed = [&](const QString& id) {
            const auto found = workspace.runningApplications(id);
            return found.empty() ? nullptr : found.front();
        };
        if (!runEventsWithin(kStartBound, [&] {
                return std::all_of(all.begin(), all.end(), [&](const TestApp& a) {
                    return listed(a.id) && listed(a.id)->processIdentifier() == running.at(a.id)->pid();
                });
            })) {
            error = QStringLiteral("the workspace did not list every test application under its own process");
            return false;
        }
        if (!runEventsWithin(kStartBound, [&] { return listed(idOf("Front"))->isActive(); })) {
            error = QStringLiteral("the last application did not become frontmost");
            return false;
        }
        return true;
    }

    bool gone(const QString& id) { return running.at(id)->hasExited(); }

    std::map<QString, std::unique_ptr<TestWindowApp>> running;
    QString error;
};

// The graph as the program wires it, over the real desktop; the rules are the test's.
AppState& buildGraph(TestAppGraph& graph, const std::vector<TestApp>& apps, bool popoverOpen, double quitTimeout)
{
    graph.layers.idleTime = [] { return std::make_shared<X11IdleTimeProvider>(); };
    graph.settings = std::make_shared<UserSettings>();
    graph.settings->quitTimeout = quitTimeout;
    graph.settings->appConfigs.modify([&](auto& rules) {
        for (const TestApp& a : apps)
            if (a.rule)
                rules.insert_or_assign(a.id, *a.rule);
    });
    AppState& state = graph.build();
    state.isMenuBarVisible = popoverOpen;
    state.startBackgroundServices();
    return state;
}

class Outcomes {
public:
    explicit Outcomes(AppState& state) : state_(state) {}

    // Asked to quit for being idle, with the attempt's ending recorded. An application that a loaded
    // machine lets end only after the attempt's fifteen polls is recorded as a failed quit, though
    // it has gone; the callers check that it has.
    bool quit(const QString& id) const
    {
        return has(id, Event::Action::quitSucceeded, Event::ReasonCode::idleTimeoutReached)
            || has(id, Event::Action::quitFailed, Event::ReasonCode::idleTimeoutReached);
    }
    bool protectedFor(const QString& id, R reason) const
    {
        const auto reasons = state_.autoQuitEngine->protectionReasons.get();
        const auto it = reasons.find(id);
        return it != reasons.end() && it->second.count(reason);
    }

private:
    bool has(const QString& id, Event::Action action, Event::ReasonCode reasonCode) const
    {
        const auto& events = state_.activityHistoryStore->events.get();
        return std::any_of(events.begin(), events.end(),
                           [&](const Event& e) { return e.bundleId == id && e.action == action && e.reasonCode == reasonCode; });
    }

    AppState& state_;
};

QString stopFile(const char* name) { return dataHome() + QStringLiteral("/stop-") + QLatin1String(name); }

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace

// (a) A player whose every track is a new process; (b) a recorder restarted every few seconds.
TEST(ChildAttributionEndToEndTest, RestartedPlayersAndRecordersKeepTheirApplication)
{
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);
    auto pulse = startPrivatePulseServer();
    if (pulse->isUnavailable())
        GTEST_SKIP() << pulse->error().toStdString();
    ASSERT_TRUE(pulse->isReady()) << pulse->error().toStdString();

    const QString client = QStringLiteral(ORVO_PULSE_TEST_CLIENT);
    // Each round is a new process of the shell's: "sleep N | client" ends the client when sleep ends.
    const TestApp player{idOf("Player"), QStringLiteral("OrvoPlayer"), ruleFor(idOf("Player"), true, false, false),
                         QStringLiteral("while [ ! -e \"$1\" ]; do sleep 2 | \"$2\" tone >/dev/null 2>&1; sleep 0.3; done; exec sleep 100000"),
                         {stopFile("player"), client}};
    const TestApp recorder{idOf("Recorder"), QStringLiteral("OrvoRecorder"), ruleFor(idOf("Recorder"), false, true, false),
                           QStringLiteral("while [ ! -e \"$1\" ]; do sleep 3 | \"$2\" record >/dev/null 2>&1; done; exec sleep 100000"),
                           {stopFile("recorder"), client}};
    const std::vector<TestApp> apps{player, recorder};
    Desktop desktop;
    ASSERT_TRUE(desktop.start(apps)) << desktop.error.toStdString();

    auto audio = std::make_shared<PulseAudioMonitor>();
    audio->start();
    TestAppGraph graph;
    graph.layers.audioServer = [audio] { return audio; };
    // Open: the engine judges every second, so a pause between two rounds never lasts a timeout.
    AppState& state = buildGraph(graph, apps, true, kQuitTimeout);
    const Outcomes outcomes(state);

    // Rounds of restarts, in which neither goes, and each is seen kept for its reason: five rounds
    // of each at least (each round's stream is a process of its own), over twice the timeout of the
    // engine's time, which follows the wall clock. A machine slow to restart them only takes longer.
    bool playerKept = false;
    bool recorderKept = false;
    std::set<std::int32_t> playerRounds;
    std::set<std::int32_t> recorderRounds;
    const double holdFrom = clock.scheduler.now();
    EXPECT_TRUE(clock.runUntil(kRestartsBound, [&] {
        for (const auto& stream : audio->playbackStreams())
            playerRounds.insert(stream.pid);
        for (const auto& stream : audio->recordStreams())
            recorderRounds.insert(stream.pid);
        playerKept = playerKept || outcomes.protectedFor(player.id, R::audioPlaying);
        recorderKept = recorderKept || outcomes.protectedFor(recorder.id, R::microphoneInUse);
        return desktop.gone(player.id) || desktop.gone(recorder.id)
            || (playerRounds.size() >= 5 && recorderRounds.size() >= 5 && clock.scheduler.now() - holdFrom >= 2 * kQuitTimeout);
    })) << playerRounds.size() << " rounds of the player, " << recorderRounds.size() << " of the recorder";
    EXPECT_FALSE(desktop.gone(player.id));
    EXPECT_FALSE(desktop.gone(recorder.id));
    EXPECT_TRUE(playerKept);
    EXPECT_TRUE(recorderKept);

    // Once the last round has ended, each is an idle application like any other.
    touch(stopFile("player"));
    touch(stopFile("recorder"));
    ASSERT_TRUE(clock.runUntil(kStartBound, [&] { return audio->playbackStreams().empty() && audio->recordStreams().empty(); }));
    // Up to just before the earliest quit: a quit itself waits for the process in real time.
    clock.fastForward(kQuitTimeout - 1);
    EXPECT_TRUE(clock.runUntil(kQuitBound, [&] {
        return desktop.gone(player.id) && outcomes.quit(player.id) && desktop.gone(recorder.id) && outcomes.quit(recorder.id);
    })) << "player quit " << outcomes.quit(player.id) << ", recorder quit " << outcomes.quit(recorder.id);
    EXPECT_FALSE(desktop.gone(idOf("Front")));
    clock.settle(state);
}

// (c) A shell child downloading at 2 MB/s against a guard of 50 kB/s; (d) a download restarted
// every five seconds. With the popover closed, as it mostly is.
TEST(ChildAttributionEndToEndTest, DownloadsOfChildrenKeepTheirApplication)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        GTEST_SKIP() << "curl is needed for this test";
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);

    // Two loopback HTTP servers: 48 MB, taken at 2 MB/s; 6 MB a time, at most at 2 MB/s.
    const auto serve = [](QProcess& server, qint64 bytes) {
        server.start(QStringLiteral(ORVO_TEST_TRAFFIC_PEER), {QStringLiteral("serve"), QStringLiteral("4"), QString::number(bytes),
                                                              QStringLiteral("orvo-http")});
        if (!server.waitForReadyRead(10000))
            return QString();
        return QStringLiteral("http://127.0.0.1:%1/file").arg(QString::fromLatin1(server.readLine().trimmed()));
    };
    QProcess longServer;
    QProcess shortServer;
    const QString longUrl = serve(longServer, 48'000'000);
    const QString shortUrl = serve(shortServer, 6'000'000);
    ASSERT_FALSE(longUrl.isEmpty());
    ASSERT_FALSE(shortUrl.isEmpty());

    const QString done = dataHome() + QStringLiteral("/download-done");
    const TestApp downloader{idOf("Downloader"), QStringLiteral("OrvoDownloader"), ruleFor(idOf("Downloader"), false, false, true),
                             QStringLiteral("sleep 1; \"$1\" -s --limit-rate 2M -o /dev/null \"$2\"; : >\"$3\"; exec sleep 100000"),
                             {curl, longUrl, done}};
    const TestApp fetcher{idOf("Fetcher"), QStringLiteral("OrvoFetcher"), ruleFor(idOf("Fetcher"), false, false, true),
                          QStringLiteral("while [ ! -e \"$1\" ]; do \"$2\" -s --limit-rate 2M -o /dev/null \"$3\"; sleep 2; done; "
                                         "exec sleep 100000"),
                          {stopFile("fetcher"), curl, shortUrl}};
    const std::vector<TestApp> apps{downloader, fetcher};
    Desktop desktop;
    ASSERT_TRUE(desktop.start(apps)) << desktop.error.toStdString();

    // The network sampler the program starts when the privileged helper is not installed.
    TestAppGraph graph;
    graph.layers.networkSampler = [] {
        return std::make_shared<DiskIOMonitor>([] { return std::make_unique<SystemNettopProcess>(QStringLiteral(ORVO_NETSAMPLE)); });
    };
    AppState& state = buildGraph(graph, apps, false, kTrafficQuitTimeout);
    const Outcomes outcomes(state);

    // The transfer lasts about 24 s; both are kept through it, and seen kept for the download.
    bool downloaderKept = false;
    bool fetcherKept = false;
    EXPECT_TRUE(clock.runUntil(kQuitBound, [&] {
        downloaderKept = downloaderKept || outcomes.protectedFor(downloader.id, R::downloadInProgress);
        fetcherKept = fetcherKept || outcomes.protectedFor(fetcher.id, R::downloadInProgress);
        return desktop.gone(downloader.id) || desktop.gone(fetcher.id) || QFile::exists(done);
    }));
    EXPECT_TRUE(QFile::exists(done)) << "downloader gone " << desktop.gone(downloader.id) << ", fetcher gone " << desktop.gone(fetcher.id);
    EXPECT_FALSE(desktop.gone(downloader.id));
    EXPECT_FALSE(desktop.gone(fetcher.id));
    EXPECT_TRUE(downloaderKept);
    EXPECT_TRUE(fetcherKept);

    // The finished download still holds its application for the hold, then it goes; the fetcher
    // goes once it stops fetching.
    // The last check that saw the transfer came at most one pass before its end, so neither can go
    // within the hold and the timeout after that.
    touch(stopFile("fetcher"));
    clock.fastForward(ProtectionDecision::HYSTERESIS_DURATION + kTrafficQuitTimeout - 6);
    EXPECT_FALSE(desktop.gone(downloader.id)) << "quit within the hold after the transfer";
    EXPECT_TRUE(clock.runUntil(kQuitBound, [&] {
        return desktop.gone(downloader.id) && outcomes.quit(downloader.id) && desktop.gone(fetcher.id) && outcomes.quit(fetcher.id);
    })) << "downloader quit " << outcomes.quit(downloader.id) << ", fetcher quit " << outcomes.quit(fetcher.id);
    EXPECT_FALSE(desktop.gone(idOf("Front")));
    clock.settle(state);

    longServer.kill();
    shortServer.kill();
    longServer.waitForFinished(5000);
    shortServer.waitForFinished(5000);
}
