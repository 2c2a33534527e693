// A disk writer under a download rule, judged by the engine through the real storage probe over a
// /proc tree the test writes, out of sight and in virtual time: the passes come when the engine
// itself arms them.
#include "AutoQuitEngineTestSupport.h"

#include "autoquit/DockWindowlessAutoQuit.h"
#include "protection/DiskIOFallbackMonitor.h"
#include "support/FakeProcessTable.h"
#include "support/ProcFixture.h"

#include <cmath>

using namespace orvo;
using namespace orvo::test;

namespace {

class TrafficTimingTest : public AutoQuitEngineFixture {
public:
    void SetUp() override
    {
        AutoQuitEngineFixture::SetUp();
        storageDecision.setSettings(settings);
        engine = std::make_unique<AutoQuitEngine>(*monitor, storageDecision, &leases, scenes.get(), settings, history, idle, pressure,
                                                  &session, &power);
    }

    void written(pid_t pid, std::uint64_t bytes)
    {
        proc.writeFile(pid, "io", "read_bytes: 0\nwrite_bytes: " + QByteArray::number(qulonglong(bytes)) + "\n");
    }

    // An application that has written nothing yet, under a download rule of 50 kB/s.
    void addWriter(pid_t pid, const QString& id)
    {
        table.processes[pid] = {.ppid = 1, .startTime = std::uint64_t(pid) * 100};
        written(pid, 0);
        addApp(pid, id);
        setRule(id, [](AppConfig& rule) {
            rule.enableDownloadGuard = true;
            rule.downloadThreshold = 51'200;
        });
    }

    // Once the writes have stopped: quit within 5 s of the hold and the timeout after the last.
    void expectQuitSoonAfterTheHoldAndTimeout(pid_t pid, const double& lastWrite, double timeout)
    {
        const double hold = ProtectionDecision::HYSTERESIS_DURATION;
        while (!wasAskedToQuit(pid) && scheduler.now() - lastWrite < 120)
            scheduler.advance(0.1);
        EXPECT_TRUE(wasAskedToQuit(pid));
        const double delay = scheduler.now() - lastWrite;
        EXPECT_GE(delay, hold + timeout) << "quit before the hold and the timeout had passed";
        EXPECT_LE(delay, hold + timeout + 5) << "the hold's end or the timeout was met late";
        engine->stop();
        workspace.endApp(pid);
        monitor->refreshApps();
    }

    FakeProcessTable table;
    ProcFixture proc;
    ProtectionDecision storageDecision{nullptr, resources, std::make_shared<DiskIOFallbackMonitor>(0.01, proc.root()), 0.5, {}};
};

} // namespace

// The writer moves 1 MB at once twice a second, so a 250 ms window mostly falls between its
// writes, and a helper process joins it a moment in. It is seen writing from its first pass on,
// kept for as long as it writes, and quit once it has been idle for the hold and its timeout,
// within 5 s of that: while it writes it is judged every few seconds, the hold's end brings the
// pass that starts the clock, and traffic that ended before the window of a decision counts for
// nothing.
TEST_F(TrafficTimingTest, AWriterIsKeptWhileItWritesAndQuitOnceTheHoldAndTimeoutHavePassed)
{
    pid_t pid = 10;
    for (const double timeout : {10.0, 60.0}) {
        SCOPED_TRACE(timeout);
        const QString id = kEditor + QString::number(++pid);
        settings->quitTimeout = timeout;
        const pid_t helper = pid + 1000;
        table.processes[helper] = {.ppid = pid, .startTime = std::uint64_t(pid) * 100 + 1};
        written(helper, 0);
        std::uint64_t bytes = 0;
        addWriter(pid, id);
        double lastWrite = scheduler.now();
        ScheduledWork writer = scheduler.every(0.5, [&] {
            written(pid, bytes += 1'000'000);
            lastWrite = scheduler.now();
        });
        engine->start(attention);

        bool seenKept = false;
        for (const double started = scheduler.now(); scheduler.now() - started < 90;) {
            scheduler.advance(0.1);
            // A moment in, the resource sampler names a helper process of the application.
            if (scheduler.now() - started >= 1.5 && scheduler.now() - started < 1.6)
                monitor->runningApps.modify([&](std::vector<AppInfo>& apps) {
                    for (AppInfo& app : apps)
                        if (app.id == pid)
                            app.relatedPids = {helper};
                });
            ASSERT_FALSE(wasAskedToQuit(pid)) << "quit while writing, " << scheduler.now() - started << " s after it started";
            seenKept = seenKept || engine->protectionReasons->count(id);
        }
        EXPECT_TRUE(seenKept);

        writer.cancel();
        expectQuitSoonAfterTheHoldAndTimeout(pid, lastWrite, timeout);
    }
}

// A fetcher writes 1 MB twice a second for three seconds, then rests for two, over and over: a
// window of a second mostly falls in a rest now and then, and so may the check that starts its
// clock. It is never quit while it fetches, whether the engine paces itself by its deadlines or,
// with the user away, ticks every 30 s; once it stops, it is quit within 5 s of the hold and the
// timeout.
TEST_F(TrafficTimingTest, AFetcherThatRestsBetweenBurstsIsKeptUntilItStops)
{
    const double timeout = 15;
    settings->quitTimeout = timeout;
    pid_t pid = 10;
    for (const bool away : {false, true})
        for (const double phase : {0.0, 1.0, 2.0, 3.0, 4.0}) {
            SCOPED_TRACE(testing::Message() << (away ? "user away" : "user present") << ", first burst after " << phase << " s");
            idle->idleTime = away ? std::optional<double>(1000) : std::nullopt;
            const QString id = kEditor + QString::number(++pid);
            std::uint64_t bytes = 0;
            addWriter(pid, id);
            const double firstBurst = scheduler.now() + phase;
            double lastWrite = scheduler.now();
            ScheduledWork fetcher = scheduler.every(0.5, [&] {
                const double into = scheduler.now() - firstBurst;
                if (into >= 0 && std::fmod(into + 1e-6, 5.0) < 3.0) {
                    written(pid, bytes += 1'000'000);
                    lastWrite = scheduler.now();
                }
            });
            engine->start(attention);

            for (const double started = scheduler.now(); scheduler.now() - started < 6 * timeout;) {
                scheduler.advance(0.1);
                ASSERT_FALSE(wasAskedToQuit(pid)) << "quit while fetching, " << scheduler.now() - started << " s after it started";
            }

            fetcher.cancel();
            expectQuitSoonAfterTheHoldAndTimeout(pid, lastWrite, timeout);
        }
}

// The program stopped 6 s of every 8 (a loaded machine, a session frozen a moment), so its passes
// come late. Each window reaches back to where the previous check ended, so the traffic of an idle
// application is still followed without a gap, and it is quit within its timeout, the hold and the
// lateness; the late passes never start the follow-up again.
TEST_F(TrafficTimingTest, PassesThatComeLateLengthenTheWindowAndNeverKeepAQuietApplication)
{
    const double timeout = 10;
    const double lateness = 6;
    settings->quitTimeout = timeout;
    addWriter(10, kEditor);
    engine->start(attention);
    const double started = scheduler.now();
    while (!wasAskedToQuit(10) && scheduler.now() - started < 150) {
        for (int step = 0; step < 20 && !wasAskedToQuit(10); ++step)
            scheduler.advance(0.1);
        scheduler.stall(lateness);
    }
    ASSERT_TRUE(wasAskedToQuit(10)) << "never quit";
    EXPECT_LE(scheduler.now() - started, timeout + ProtectionDecision::HYSTERESIS_DURATION + lateness + 2);
    engine->stop();
}

// Windowless mode alone: an application under a download rule withdraws its window a moment after
// it starts and writes 4 MB every 5 s, so a window of a second mostly falls between its writes. It
// is kept for as long as it writes, and quit once it stops, as the idle timeout would: its traffic
// followed without a gap over the hold, within 5 s of the countdown and the hold after its last
// write.
TEST_F(TrafficTimingTest, WindowlessModeFollowsTheTrafficOfAWriterThatRestsBetweenBursts)
{
    const double hold = ProtectionDecision::HYSTERESIS_DURATION;
    settings->enableAutoQuit = false;
    settings->enableDockWindowlessAutoQuit = true;
    DockWindowlessAutoQuit dock(*engine, *monitor, storageDecision, workspace, scheduler);
    dock.install();
    const pid_t pid = 10;
    addWriter(pid, kEditor);
    WorkspaceWindow window;
    window.id = 1;
    window.pid = pid;
    window.kind = WorkspaceWindow::Kind::normal;
    window.geometry = QRect(0, 0, 400, 300);
    window.space = 1;
    workspace.setWindows({window});
    engine->start(attention);
    // It writes every 5 s from 7.5 s on, so its first check after the countdown falls between two
    // writes.
    scheduler.advance(2.5);
    std::uint64_t bytes = 0;
    double lastWrite = scheduler.now();
    ScheduledWork writer = scheduler.every(5.0, [&] {
        written(pid, bytes += 4'000'000);
        lastWrite = scheduler.now();
    });

    for (const double started = scheduler.now() - 2.5; scheduler.now() - started < 60;) {
        scheduler.advance(0.1);
        if (scheduler.now() - started >= 6 && !workspace.windows().empty())
            workspace.setWindows({});
        ASSERT_FALSE(wasAskedToQuit(pid)) << "quit while writing, " << scheduler.now() - started << " s after it started";
    }
    EXPECT_TRUE(engine->dockAppsSeenWithWindows.count(kEditor));

    writer.cancel();
    while (!wasAskedToQuit(pid) && scheduler.now() - lastWrite < 120)
        scheduler.advance(0.1);
    ASSERT_TRUE(wasAskedToQuit(pid)) << "not quit once it stopped writing";
    const double delay = scheduler.now() - lastWrite;
    EXPECT_GE(delay, hold) << "quit before its traffic was followed over the hold";
    EXPECT_LE(delay, AutoQuitEngine::dockWindowlessQuitDelay + hold + 5);
    // The quit ends while the windowless pass that made it still lives.
    for (int i = 0; i < 100 && engine->autoQuittingBundleIds->count(kEditor); ++i)
        scheduler.advance(0.1);
    engine->stop();
}
