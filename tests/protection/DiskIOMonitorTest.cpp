#include "protection/DiskIOMonitor.h"

#include "support/FakeNettopProcess.h"
#include "support/FakeProcessTable.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeNettopChildren;
using orvo::test::FakeProcessTable;
using orvo::test::LogCapture;
using orvo::test::ManualScheduler;
using orvo::test::TaskResult;
using Sample = DiskIOMonitor::NetworkSample;

namespace orvo {
void PrintTo(const DiskIOMonitor::NetworkSample& s, std::ostream* os) { *os << "(" << s.pid << ", " << s.bytesIn << ", " << s.bytesOut << ")"; }
} // namespace orvo

TEST(DiskIOMonitorParseLine, ReadsTheCountersAndPidFromTheRight)
{
    struct Case {
        const char* line;
        std::optional<Sample> expected;
    };
    const Case cases[] = {
        {"Safari.412,1000,20", Sample{412, 1000, 20}},
        {"com.apple.WebKit.Networking.913,5,6", Sample{913, 5, 6}},
        {"name,with,commas.77,5,6", Sample{77, 5, 6}},
        // A name made to look like a whole line cannot claim another pid.
        {"x.99,999999,9.1234,5,6", Sample{1234, 5, 6}},
        {"my app 2.0.55, 1 234 ,7", Sample{55, 1234, 7}},
        {".12,3,4", Sample{12, 3, 4}},
        {"Web Content.+8,3,4", Sample{8, 3, 4}},
        {"  spaced.9 , 10 , 11  ", Sample{9, 10, 11}},
        {"units.4,12 KB,2", Sample{4, 12, 2}},
        {"name,5,6", std::nullopt},
        {"name.0,1,2", std::nullopt},
        {"name.-4,1,2", std::nullopt},
        {"name.4,,2", std::nullopt},
        {"name.4,1,", std::nullopt},
        {"name.4,1", std::nullopt},
        {"name.4,1,2,3", std::nullopt},
        {"name.4x,1,2", std::nullopt},
        {"name.2147483648,1,2", std::nullopt},
        {"name.4,18446744073709551616,2", std::nullopt},
        {"name.4,\u0661\u0662,2", std::nullopt},
        {"time,,bytes_in,bytes_out", std::nullopt},
        {"", std::nullopt},
        {",,", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskIOMonitor::parseLine(QString::fromUtf8(c.line)), c.expected) << c.line;
}

class DiskIOMonitorTest : public ::testing::Test {
protected:
    DiskIOMonitorTest() { monitor.startMonitoring(); }

    static AppInfo app(std::int32_t pid, std::vector<std::int32_t> related = {})
    {
        AppInfo a(pid, QStringLiteral("org.example.App"), QStringLiteral("App"));
        a.relatedPids = std::move(related);
        return a;
    }

    // Runs a check to its end: `between` is what the sampler prints while the window is open.
    bool check(QCoro::Task<bool> task, const QByteArray& between = {})
    {
        TaskResult<bool> result(std::move(task));
        if (!result.isDone()) {
            scheduler.advance(0.1);
            EXPECT_FALSE(result.isDone());
            if (!between.isEmpty())
                children.current().write(between);
            scheduler.advance(0.2);
        }
        EXPECT_TRUE(result.isDone());
        return result.isDone() && result.value();
    }

    ManualScheduler scheduler;
    FakeNettopChildren children;
    DiskIOMonitor monitor{children.factory()};
};

TEST_F(DiskIOMonitorTest, IncompleteLinesWaitForTheirEndAndLaterLinesReplaceEarlierSamples)
{
    children.current().write("Safari.412,1000,20\nSafari.412,18");
    EXPECT_EQ(monitor.latestSamples().at(412), (Sample{412, 1000, 20}));
    EXPECT_EQ(monitor.pendingOutput(), QByteArray("Safari.412,18"));
    children.current().write("00,20\n");
    EXPECT_EQ(monitor.latestSamples().at(412), (Sample{412, 1800, 20}));
    EXPECT_TRUE(monitor.pendingOutput().isEmpty());
}

TEST_F(DiskIOMonitorTest, RateIsFourTimesTheGrowthWithinTheWindowAndMustExceedTheThreshold)
{
    children.current().write("Safari.412,1000,20\nother.7,0,0\n");
    EXPECT_TRUE(check(monitor.hasActiveWrite(412, 3199), "Safari.412,1800,20\n"));
    EXPECT_FALSE(check(monitor.hasActiveWrite(412, 3200), "Safari.412,2600,20\n"));
    // Upload is bytes sent, which did not move.
    EXPECT_FALSE(check(monitor.hasActiveRead(412, 0), "Safari.412,3400,20\n"));
    // A count that went back (a new process under the pid) adds nothing.
    EXPECT_FALSE(check(monitor.hasActiveWrite(412, 0), "Safari.412,10,20\n"));
}

TEST_F(DiskIOMonitorTest, ApplicationFormsSumTheirProcessesAgainstTheDefaultThreshold)
{
    children.current().write("main.10,0,0\nhelper.11,0,0\n");
    // 6,400 bytes each: 12,800 in the window, a rate of exactly 51,200.
    EXPECT_FALSE(check(monitor.hasActiveWrite(app(10, {11, 10, -1})), "main.10,6400,0\nhelper.11,6400,0\n"));
    EXPECT_TRUE(check(monitor.hasActiveWrite(app(10, {11}), std::nullopt), "main.10,12800,0\nhelper.11,12801,0\n"));
    EXPECT_TRUE(check(monitor.hasActiveRead(app(10, {11}), 100), "main.10,12800,0\nhelper.11,12801,100\n"));
}

TEST_F(DiskIOMonitorTest, WithoutSamplesAChecksAnswersAtOnceAndUnlistedProcessesAfterTheWindow)
{
    TaskResult<bool> early(monitor.hasActiveWrite(app(5)));
    EXPECT_TRUE(early.isDone());
    EXPECT_FALSE(early.value());

    children.current().write("listed.6,0,0\n");
    TaskResult<bool> unlisted(monitor.hasActiveWrite(5, 0));
    EXPECT_FALSE(unlisted.isDone());
    scheduler.advance(0.25);
    ASSERT_TRUE(unlisted.isDone());
    EXPECT_FALSE(unlisted.value());
}

// A decision's counts are the sampler's first output after its question at the earliest: output
// that comes late is waited for; a sampler that had fallen silent has nothing to wait for.
TEST_F(DiskIOMonitorTest, ADecisionWaitsForTheSamplersFirstOutputAfterItsQuestion)
{
    children.current().write("fetch.30,1000,0\n");
    scheduler.advance(0.2);
    TaskResult<bool> decision(monitor.hasActiveWriteSince(app(30), 0, 0.0));
    TaskResult<bool> plain(monitor.hasActiveWrite(app(30), 0));
    scheduler.advance(0.3);
    ASSERT_TRUE(plain.isDone());
    EXPECT_FALSE(plain.value()) << "the counts it had say nothing moved";
    EXPECT_FALSE(decision.isDone()) << "nothing came from the sampler since the question";
    children.current().write("fetch.30,9000,0\n");
    ASSERT_TRUE(decision.isDone());
    EXPECT_TRUE(decision.value());

    scheduler.advance(DiskIOMonitor::kSilence + 0.5);
    TaskResult<bool> quiet(monitor.hasActiveWriteSince(app(30), 0, 0.0));
    scheduler.advance(0.3);
    ASSERT_TRUE(quiet.isDone());
    EXPECT_FALSE(quiet.value());

    // Stopping answers a decision still waiting.
    children.current().write("fetch.30,9000,0\n");
    TaskResult<bool> stopped(monitor.hasActiveWriteSince(app(30), 0, 0.0));
    scheduler.advance(0.3);
    EXPECT_FALSE(stopped.isDone());
    monitor.stopMonitoring();
    ASSERT_TRUE(stopped.isDone());
    EXPECT_FALSE(stopped.value());
}

TEST_F(DiskIOMonitorTest, StoppingEndsTheChildAndForgetsItsSamples)
{
    children.current().write("a.1,5,5\n");
    monitor.startMonitoring();
    EXPECT_EQ(children.count(), 1u);

    monitor.stopMonitoring();
    EXPECT_EQ(children.terminations, 1);
    EXPECT_TRUE(monitor.latestSamples().empty());
    TaskResult<bool> stopped(monitor.hasActiveWrite(1, 0));
    EXPECT_TRUE(stopped.isDone());

    monitor.startMonitoring();
    EXPECT_EQ(children.count(), 2u);
    EXPECT_TRUE(children.current().isRunning());
    EXPECT_TRUE(monitor.latestSamples().empty());
}

TEST_F(DiskIOMonitorTest, AChildThatEndsIsStartedAgainAfterAGrowingPause)
{
    const double expected[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (double pause : expected) {
        const std::size_t before = children.count();
        children.current().end();
        scheduler.advance(pause - 0.01);
        EXPECT_EQ(children.count(), before) << pause;
        scheduler.advance(0.02);
        ASSERT_EQ(children.count(), before + 1) << pause;
    }
    // A child that ran a minute has earned a quick restart again.
    scheduler.advance(61);
    children.current().end();
    scheduler.advance(1);
    EXPECT_EQ(children.count(), std::size(expected) + 2);

    // No restart once stopped.
    children.current().end();
    monitor.stopMonitoring();
    scheduler.advance(120);
    EXPECT_EQ(children.count(), std::size(expected) + 2);
}

TEST(DiskIOMonitorLaunch, ALaunchFailureIsLoggedAndRetriedWithTheSamePauses)
{
    ManualScheduler scheduler;
    LogCapture logs;
    QLoggingCategory::setFilterRules(QStringLiteral("com.brumix.Orvo.NetworkIO.debug=true"));
    FakeNettopChildren children;
    children.launchError = QStringLiteral("orvo-netsample is not installed");
    DiskIOMonitor monitor(children.factory());
    monitor.startMonitoring();
    EXPECT_TRUE(logs.messages(QStringLiteral("NetworkIO")).contains(QStringLiteral("[NetworkIO] orvo-netsample unavailable: orvo-netsample is not installed")));
    EXPECT_FALSE(monitor.isChildRunning());

    children.launchError.reset();
    scheduler.advance(1);
    EXPECT_EQ(children.count(), 2u);
    EXPECT_TRUE(monitor.isChildRunning());
    QLoggingCategory::setFilterRules({});
}

TEST_F(DiskIOMonitorTest, GarbageIsSkippedAndLoggedOnce)
{
    LogCapture logs;
    children.current().write("garbage\nname.12,1,2\nname.0,1,2\n\xff\xfe.5,1\n");
    EXPECT_EQ(monitor.latestSamples().size(), 1u);
    EXPECT_EQ(logs.messages(QStringLiteral("NetworkIO")).size(), 1);
    // Output that never ends a line is dropped instead of kept.
    children.current().write(QByteArray(70 * 1024, 'x'));
    EXPECT_TRUE(monitor.pendingOutput().isEmpty());
    EXPECT_EQ(logs.messages(QStringLiteral("NetworkIO")).size(), 1);
}

TEST_F(DiskIOMonitorTest, ProcessesTheSamplerStopsListingAreForgotten)
{
    children.current().write("gone.20,5,5\nstays.21,5,5\n");
    for (int second = 0; second < 10; ++second) {
        scheduler.advance(1);
        children.current().write("stays.21,5,5\n");
    }
    EXPECT_EQ(monitor.latestSamples().count(20), 0u);
    EXPECT_EQ(monitor.latestSamples().count(21), 1u);
}

TEST_F(DiskIOMonitorTest, AChildStartedAfterTheListingCountsForItsApplication)
{
    // The application (10) started a shell (20), which started a download (30) a moment ago; 40
    // belongs to nobody's tree.
    FakeProcessTable table;
    table.processes[10] = {.ppid = 1, .startTime = 100};
    table.processes[20] = {.ppid = 10, .startTime = 200};
    table.processes[30] = {.ppid = 20, .startTime = 300};
    table.processes[40] = {.ppid = 1, .startTime = 400};
    children.current().write("app.10,0,0\ncurl.30,0,0\nother.40,0,0\n");
    EXPECT_TRUE(check(monitor.hasActiveWrite(app(10), 51'200), "app.10,0,0\ncurl.30,20000,0\nother.40,0,0\n"));
    EXPECT_FALSE(check(monitor.hasActiveWrite(app(10), 51'200), "curl.30,20000,0\nother.40,40000,0\n"));
    // The one-pid form measures that pid alone.
    EXPECT_FALSE(check(monitor.hasActiveWrite(10, 0), "curl.30,60000,0\n"));
}

TEST_F(DiskIOMonitorTest, TrafficInBurstsBetweenChecksCountsAtItsAverage)
{
    FakeProcessTable table;
    table.processes[10] = {.ppid = 1, .startTime = 100};
    table.processes[30] = {.ppid = 10, .startTime = 300};
    children.current().write("app.10,0,0\ncurl.30,0,0\n");
    EXPECT_FALSE(check(monitor.hasActiveWrite(app(10), 51'200)));

    // A rate-limited download over a fast link: 6 MB at once, then nothing for seconds.
    scheduler.advance(0.5);
    children.current().write("curl.30,6000000,0\n");
    scheduler.advance(2.5);
    EXPECT_TRUE(check(monitor.hasActiveWrite(app(10), 51'200)));
    // Since that check nothing moved; nor is a check of the other direction helped by it.
    scheduler.advance(2);
    EXPECT_FALSE(check(monitor.hasActiveWrite(app(10), 51'200)));
    EXPECT_FALSE(check(monitor.hasActiveRead(app(10), 0)));

    // A burst long before the previous check is not carried.
    scheduler.advance(traffic::kRecentSpan);
    children.current().write("curl.30,12000000,0\n");
    scheduler.advance(1);
    EXPECT_FALSE(check(monitor.hasActiveWrite(app(10), 51'200)));
    // A process the sampler lists for the first time moved all of its bytes since then.
    table.processes[31] = {.ppid = 10, .startTime = 310};
    scheduler.advance(1);
    children.current().write("curl.31,500000,0\n");
    EXPECT_TRUE(check(monitor.hasActiveWrite(app(10), 51'200)));
    // One that has ended by the time of the check counts by what it was when first listed.
    table.processes[32] = {.ppid = 10, .startTime = 320};
    scheduler.advance(1);
    children.current().write("curl.32,700000,0\n");
    table.processes.erase(32);
    EXPECT_TRUE(check(monitor.hasActiveWrite(app(10), 51'200)));
}

TEST_F(DiskIOMonitorTest, TheFirstCheckOfAQuestionLooksBackToTheSamplersStart)
{
    FakeProcessTable table;
    table.processes[10] = {.ppid = 1, .startTime = 100};
    table.processes[30] = {.ppid = 10, .startTime = 300};
    table.processes[20] = {.ppid = 1, .startTime = 200};
    table.processes[31] = {.ppid = 20, .startTime = 310};
    // Listed from the start with what it moved before the sampler ran: that does not count.
    children.current().write("app.10,0,0\nold.30,900000000,0\n");
    scheduler.advance(1);
    EXPECT_FALSE(check(monitor.hasActiveWrite(app(10), 51'200)));
    // Listed later: all of its bytes were moved since, seen by a question asked for the first time.
    children.current().write("fresh.31,500000,0\n");
    scheduler.advance(1);
    EXPECT_TRUE(check(monitor.hasActiveWrite(app(20), 51'200)));
}
