// Work done by a child process keeps its application, however recently the child started: players,
// recorders and downloads started by a shell inside the application, again and again, on a private
// X display with a private sound server and loopback HTTP, under the application's own service
// graph over the real X11 workspace, sound-server monitors and network sampler. The engine's clock
// is a manual scheduler moved in step with the wall clock while the signals are real processes,
// and moved ahead quickly once they have ended.

#include "EndToEndDesktop.h"

#include "appcore/DefaultNetworkSampler.h"
#include "platform/pulse/PulseAudioMonitor.h"
#include "protection/ProtectionDecision.h"
#include "support/FakeHelperToolClient.h"
#include "support/PulseServer.h"

#include <QStandardPaths>

#include <set>

using namespace orvo;
using namespace orvo::test;
using namespace orvo::test::desktop;

namespace {

// The players' pauses last a moment, and the engine judges every second with the popover open; the
// timeout leaves room for a restart slowed by a loaded machine, and costs no wall time once idle.
constexpr double kQuitTimeout = 15;
// Five rounds of each restarting application, and twice the timeout.
constexpr double kRestartsBound = 120;
// With the popover closed the engine judges every five seconds, and the network sampler has
// nothing to tell before its first samples: the first check of a download may find nothing.
constexpr double kTrafficQuitTimeout = 15;

} // namespace

// (a) A player whose every track is a new process; (b) a recorder restarted every few seconds.
TEST(ChildAttributionEndToEndTest, RestartedPlayersAndRecordersKeepTheirApplication)
{
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);
    ORVO_START_PRIVATE_PULSE_SERVER(pulse);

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

// (c) A shell child downloading at 2 MB/s against a guard of 50 kB/s; (d) a download of three
// seconds restarted every five seconds. With the popover closed, as it mostly is.
TEST(ChildAttributionEndToEndTest, DownloadsOfChildrenKeepTheirApplication)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        GTEST_SKIP() << "curl is needed for this test";
    EngineClock clock;
    ORVO_START_PRIVATE_X_DISPLAY(display);

    // Two loopback HTTP servers sending at 2 MB/s: 48 MB; 6 MB a time. The servers set the pace:
    // over loopback the kernel takes megabytes into the client's socket at once, whatever limit
    // the client keeps, so a client-side limit leaves a download of a few megabytes a burst of
    // milliseconds that no sampler sees.
    const auto serve = [](QProcess& server, qint64 bytes) {
        server.start(QStringLiteral(ORVO_TEST_TRAFFIC_PEER), {QStringLiteral("serve"), QStringLiteral("4"), QString::number(bytes),
                                                              QStringLiteral("2000000"), QStringLiteral("orvo-http")});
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
                             QStringLiteral("sleep 1; \"$1\" -s -o /dev/null \"$2\"; : >\"$3\"; exec sleep 100000"),
                             {curl, longUrl, done}};
    const TestApp fetcher{idOf("Fetcher"), QStringLiteral("OrvoFetcher"), ruleFor(idOf("Fetcher"), false, false, true),
                          QStringLiteral("while [ ! -e \"$1\" ]; do \"$2\" -s -o /dev/null \"$3\"; sleep 2; done; "
                                         "exec sleep 100000"),
                          {stopFile("fetcher"), curl, shortUrl}};
    const std::vector<TestApp> apps{downloader, fetcher};
    Desktop desktop;
    ASSERT_TRUE(desktop.start(apps)) << desktop.error.toStdString();

    // The traffic monitor the program makes when the privileged helper is not installed.
    FakeHelperToolClient helper;
    helper.installed = false;
    TestAppGraph graph;
    graph.layers.networkSampler = [&helper] { return makeDefaultNetworkSampler(helper, QStringLiteral(ORVO_NETSAMPLE)); };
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
