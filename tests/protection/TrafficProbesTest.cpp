#include "protection/DiskIOFallbackMonitor.h"
#include "protection/PrivilegedNetworkMonitor.h"
#include "protection/TrafficWindow.h"

#include "support/FakeHelperToolClient.h"
#include "support/FakeProcessTable.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"
#include "support/ProcFixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

using namespace orvo;
using orvo::test::FakeHelperToolClient;
using orvo::test::FakeProcessTable;
using orvo::test::ManualScheduler;
using orvo::test::ProcFixture;
using orvo::test::TaskResult;

namespace {

AppInfo app(std::int32_t pid, std::vector<std::int32_t> related = {})
{
    AppInfo a(pid, QStringLiteral("org.example.App"), QStringLiteral("App"));
    a.relatedPids = std::move(related);
    return a;
}

class DiskProbeTest : public ::testing::Test {
protected:
    void io(std::int32_t pid, std::uint64_t read, std::uint64_t written)
    {
        proc.writeFile(pid, "io",
                       "rchar: 99\nwchar: 99\nsyscr: 1\nsyscw: 1\nread_bytes: " + QByteArray::number(qulonglong(read))
                           + "\nwrite_bytes: " + QByteArray::number(qulonglong(written)) + "\ncancelled_write_bytes: 0\n");
    }

    // Starts the questions, lets the first reading happen, applies `between`, and ends the window.
    template <typename T>
    void measure(std::vector<TaskResult<T>*> results, const std::function<void()>& between)
    {
        scheduler.advance(0.1);
        for (auto* r : results)
            EXPECT_FALSE(r->isDone());
        between();
        scheduler.advance(0.2);
        for (auto* r : results)
            EXPECT_TRUE(r->isDone());
    }

    ManualScheduler scheduler;
    ProcFixture proc;
    DiskIOFallbackMonitor monitor{0.01, proc.root()};
};

TEST_F(DiskProbeTest, RateIsFourTimesTheBytesOfTheWindowAgainstTheThreshold)
{
    struct Case {
        std::uint64_t bytes;
        std::optional<std::uint64_t> threshold;
        bool active;
    };
    const Case cases[] = {{12'800, std::nullopt, false}, {12'801, std::nullopt, true}, {20'000, 79'999, true}, {20'000, 80'000, false}};
    std::int32_t pid = 100;
    for (const Case& c : cases) {
        io(++pid, 0, 1000);
        TaskResult<bool> written(monitor.hasActiveWrite(app(pid), c.threshold));
        measure<bool>({&written}, [&] { io(pid, 0, 1000 + c.bytes); });
        EXPECT_EQ(written.value(), c.active) << c.bytes;
    }
}

TEST_F(DiskProbeTest, ProcessesThatEndOrCannotBeReadAddNothing)
{
    io(10, 0, 0);
    io(11, 0, 5000);
    TaskResult<DiskIOFallbackMonitor::Rates> rates(monitor.rates({10, 11}));
    measure<DiskIOFallbackMonitor::Rates>({&rates}, [&] {
        io(10, 300, 40'000);
        proc.remove(11);
    });
    EXPECT_EQ(rates.value().written, 160'000u);
    EXPECT_EQ(rates.value().read, 1'200u);
}

TEST_F(DiskProbeTest, AChildStartedAfterTheListingIsMeasuredAndBurstsCountAtTheirAverage)
{
    FakeProcessTable table;
    table.processes[70] = {.ppid = 1, .startTime = 100};
    table.processes[80] = {.ppid = 70, .startTime = 200};
    io(70, 0, 0);
    io(80, 0, 0);
    TaskResult<bool> child(monitor.hasActiveWrite(app(70), 51'200));
    measure<bool>({&child}, [&] { io(80, 0, 20'000); });
    EXPECT_TRUE(child.value());

    // Written at once between two checks, nothing within the second one's window.
    scheduler.advance(1);
    io(80, 0, 3'000'000);
    scheduler.advance(2);
    TaskResult<bool> burst(monitor.hasActiveWrite(app(70), 51'200));
    measure<bool>({&burst}, [] {});
    EXPECT_TRUE(burst.value());
    scheduler.advance(2);
    TaskResult<bool> quiet(monitor.hasActiveWrite(app(70), 51'200));
    measure<bool>({&quiet}, [] {});
    EXPECT_FALSE(quiet.value());
}

TEST_F(DiskProbeTest, AnEmptyProcessSetAnswersWithoutMeasuring)
{
    TaskResult<bool> none(monitor.hasActiveWrite(app(0, {-3}), 0));
    ASSERT_TRUE(none.isDone());
    EXPECT_FALSE(none.value());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(DiskProbeTest, QuestionsWithinTheDelayShareOneWindowAndResultsAreReusedFor075Seconds)
{
    io(1, 0, 0);
    io(2, 0, 0);
    TaskResult<bool> first(monitor.hasActiveWrite(app(1), 0));
    scheduler.advance(0.005);
    TaskResult<bool> second(monitor.hasActiveRead(app(2), 0));
    measure<bool>({&first, &second}, [&] {
        io(1, 0, 10);
        io(2, 10, 0);
    });
    EXPECT_TRUE(first.value());
    EXPECT_TRUE(second.value());

    // The other direction and another threshold, from the same measurement.
    // Measured at 0.26 s; now 0.905 s.
    scheduler.advance(0.6);
    TaskResult<bool> reused(monitor.hasActiveRead(app(1), 1'000'000));
    ASSERT_TRUE(reused.isDone());
    EXPECT_FALSE(reused.value());

    scheduler.advance(0.2);
    TaskResult<bool> measuredAgain(monitor.hasActiveWrite(app(1), 0));
    EXPECT_FALSE(measuredAgain.isDone());
    scheduler.advance(0.3);
    ASSERT_TRUE(measuredAgain.isDone());
    EXPECT_FALSE(measuredAgain.value());
}

// A decision's question is answered by readings taken after it, over a short window that begins no
// earlier than its `since`: from the previous question's readings when they are recent and not
// older than `since`, else over a window of its own, long enough to see a writer that writes in
// bursts. Traffic that ended before that window does not count.
TEST_F(DiskProbeTest, ADecisionRestsOnARecentWindowThatBeganAfterItsSince)
{
    io(1, 0, 0);
    TaskResult<bool> first(monitor.hasActiveWrite(app(1), 0));
    measure<bool>({&first}, [&] { io(1, 0, 10); });
    EXPECT_TRUE(first.value());

    // Not answered by that measurement: measured anew from where it ended.
    TaskResult<bool> recent(monitor.hasActiveWriteSince(app(1), 0, 0.0));
    EXPECT_FALSE(recent.isDone());
    scheduler.advance(0.3);
    ASSERT_TRUE(recent.isDone());
    EXPECT_FALSE(recent.value()) << "nothing moved since";

    // Judged idle since those readings: a window of its own, which sees a burst in its middle.
    const double since = scheduler.now();
    TaskResult<bool> own(monitor.hasActiveWriteSince(app(1), 51'200, since));
    scheduler.advance(0.5);
    io(1, 0, 100'000);
    scheduler.advance(0.3);
    EXPECT_FALSE(own.isDone()) << "a 250 ms window would have ended before the burst";
    scheduler.advance(traffic::kDecisionWindow - 0.8 + 0.05);
    ASSERT_TRUE(own.isDone());
    EXPECT_TRUE(own.value());

    // A burst right after the last readings, then nothing for longer than a recent span: a
    // decision that comes late reaches back to those readings and sees it.
    scheduler.advance(0.5);
    io(1, 0, 5'000'000);
    scheduler.advance(traffic::kRecentSpan);
    TaskResult<bool> late(monitor.hasActiveWriteSince(app(1), 51'200, 0.0));
    scheduler.advance(traffic::kDecisionWindow + 0.05);
    ASSERT_TRUE(late.isDone());
    EXPECT_TRUE(late.value());

    // Another, then nothing for longer than a late decision may reach back: no traffic now.
    scheduler.advance(0.5);
    io(1, 0, 10'000'000);
    scheduler.advance(traffic::kLateSpan);
    TaskResult<bool> stale(monitor.hasActiveWriteSince(app(1), 51'200, 0.0));
    scheduler.advance(traffic::kDecisionWindow + 0.05);
    ASSERT_TRUE(stale.isDone());
    EXPECT_FALSE(stale.value());
}

// ---- helper-based probe ----

class HelperProbeTest : public ::testing::Test {
protected:
    using Answer = std::variant<NetworkSamples, std::exception_ptr>;

    HelperProbeTest()
    {
        helper.onNetworkSamples = [this](const std::vector<std::int32_t>&, auto reply) {
            if (answers.empty())
                return; // no answer: the client's time-out ends the call
            Answer answer = answers.front();
            if (answers.size() > 1)
                answers.pop_front();
            if (auto* samples = std::get_if<NetworkSamples>(&answer))
                reply(*samples, nullptr);
            else
                reply(std::nullopt, std::get<std::exception_ptr>(answer));
        };
        monitor.startMonitoring();
    }

    static std::exception_ptr notInstalled() { return std::make_exception_ptr(HelperToolError::notInstalled()); }

    // The disk fallback sees pid 5 write 1,000 bytes in every window.
    void diskTraffic()
    {
        proc.writeFile(5, "io", "read_bytes: 0\nwrite_bytes: 0\n");
        scheduler.after(0.1, [this] { proc.writeFile(5, "io", "read_bytes: 0\nwrite_bytes: 1000\n"); });
    }

    ManualScheduler scheduler;
    ProcFixture proc;
    FakeHelperToolClient helper;
    std::deque<Answer> answers;
    PrivilegedNetworkMonitor monitor{helper, std::make_shared<DiskIOFallbackMonitor>(0.01, proc.root())};
};

TEST_F(HelperProbeTest, MeasuresBetweenTwoHelperAnswersAndOnlyWhileStarted)
{
    monitor.stopMonitoring();
    TaskResult<bool> stopped(monitor.hasActiveWrite(app(412), 0));
    ASSERT_TRUE(stopped.isDone());
    EXPECT_FALSE(stopped.value());
    EXPECT_TRUE(helper.networkSampleCalls.empty());

    monitor.startMonitoring();
    answers = {NetworkSamples{{412, {1000, 20}}, {9, {0, 0}}}, NetworkSamples{{412, {1800, 20}}, {9, {50, 50}}}};
    TaskResult<bool> download(monitor.hasActiveWrite(app(412, {9}), 3399));
    scheduler.advance(0.3);
    ASSERT_TRUE(download.isDone());
    EXPECT_TRUE(download.value()); // (800 + 50) * 4 = 3,400
    EXPECT_EQ(helper.networkSampleCalls.size(), 2u);

    TaskResult<bool> upload(monitor.hasActiveRead(app(412, {9}), 199));
    ASSERT_TRUE(upload.isDone());
    EXPECT_TRUE(upload.value());
    EXPECT_EQ(helper.networkSampleCalls.size(), 2u);
}

TEST_F(HelperProbeTest, ADecisionRestsOnARecentWindowThatBeganAfterItsSince)
{
    answers = {NetworkSamples{{412, {0, 0}}}, NetworkSamples{{412, {800, 0}}}};
    TaskResult<bool> first(monitor.hasActiveWrite(app(412), 0));
    scheduler.advance(0.3);
    ASSERT_TRUE(first.isDone());
    EXPECT_TRUE(first.value());
    const auto calls = helper.networkSampleCalls.size();

    // Measured anew from where that measurement ended.
    answers = {NetworkSamples{{412, {800, 0}}}};
    TaskResult<bool> recent(monitor.hasActiveWriteSince(app(412), 0, 0.0));
    EXPECT_FALSE(recent.isDone());
    scheduler.advance(0.3);
    ASSERT_TRUE(recent.isDone());
    EXPECT_FALSE(recent.value()) << "nothing moved since";
    EXPECT_EQ(helper.networkSampleCalls.size(), calls + 2);

    // Judged idle since: a window of its own.
    answers = {NetworkSamples{{412, {800, 0}}}, NetworkSamples{{412, {60'000, 0}}}};
    TaskResult<bool> own(monitor.hasActiveWriteSince(app(412), 51'200, scheduler.now()));
    scheduler.advance(0.3);
    EXPECT_FALSE(own.isDone());
    scheduler.advance(traffic::kDecisionWindow);
    ASSERT_TRUE(own.isDone());
    EXPECT_TRUE(own.value()) << "59,200 bytes in one second";

    // Traffic right after those readings, then nothing for longer than a recent span: a decision
    // that comes late reaches back to those readings and sees it.
    scheduler.advance(traffic::kRecentSpan + 0.5);
    answers = {NetworkSamples{{412, {9'000'000, 0}}}, NetworkSamples{{412, {9'000'000, 0}}}};
    TaskResult<bool> late(monitor.hasActiveWriteSince(app(412), 51'200, 0.0));
    scheduler.advance(traffic::kDecisionWindow + 0.05);
    ASSERT_TRUE(late.isDone());
    EXPECT_TRUE(late.value());

    // More, then nothing for longer than a late decision may reach back: no traffic now.
    scheduler.advance(traffic::kLateSpan + 0.5);
    answers = {NetworkSamples{{412, {18'000'000, 0}}}};
    TaskResult<bool> stale(monitor.hasActiveWriteSince(app(412), 51'200, 0.0));
    scheduler.advance(traffic::kDecisionWindow + 0.05);
    ASSERT_TRUE(stale.isDone());
    EXPECT_FALSE(stale.value());
}

TEST_F(HelperProbeTest, NoSamplesMeanNoTrafficNotAFailure)
{
    diskTraffic();
    answers = {NetworkSamples{}};
    TaskResult<bool> first(monitor.hasActiveWrite(app(5), 0));
    scheduler.advance(0.6);
    ASSERT_TRUE(first.isDone());
    EXPECT_FALSE(first.value()); // the disk fallback would have said true
    EXPECT_EQ(helper.networkSampleCalls.size(), 2u);

    // Samples of other processes only: this one moved nothing.
    answers = {NetworkSamples{{6, {0, 0}}}, NetworkSamples{{6, {500, 0}}}};
    TaskResult<bool> second(monitor.hasActiveWrite(app(7), 0));
    scheduler.advance(0.3);
    ASSERT_TRUE(second.isDone());
    EXPECT_FALSE(second.value());
    EXPECT_EQ(helper.networkSampleCalls.size(), 4u);
}

TEST_F(HelperProbeTest, AnUnreachableHelperSendsQuestionsToTheDiskFallbackForAMinute)
{
    diskTraffic();
    answers = {notInstalled()};
    TaskResult<bool> first(monitor.hasActiveWrite(app(5), 0));
    scheduler.advance(0.3);
    ASSERT_TRUE(first.isDone());
    EXPECT_TRUE(first.value());
    EXPECT_EQ(helper.networkSampleCalls.size(), 1u);

    scheduler.advance(59);
    TaskResult<bool> latched(monitor.hasActiveWrite(app(5), 0));
    scheduler.advance(0.3);
    EXPECT_TRUE(latched.isDone());
    EXPECT_EQ(helper.networkSampleCalls.size(), 1u);

    scheduler.advance(1);
    answers = {NetworkSamples{{5, {0, 0}}}, NetworkSamples{{5, {0, 0}}}};
    TaskResult<bool> retried(monitor.hasActiveWrite(app(5), 0));
    scheduler.advance(0.3);
    ASSERT_TRUE(retried.isDone());
    EXPECT_FALSE(retried.value());
    EXPECT_EQ(helper.networkSampleCalls.size(), 3u);
}

TEST_F(HelperProbeTest, OtherFailuresFallBackWithoutStoppingTheHelperPath)
{
    diskTraffic();
    // No answer at all: the client gives up after 2 s.
    TaskResult<bool> timedOut(monitor.hasActiveWrite(app(5), 0));
    scheduler.advance(2.0);
    // The fallback's own window follows.
    scheduler.advance(0.3);
    ASSERT_TRUE(timedOut.isDone());
    EXPECT_EQ(helper.networkSampleCalls.size(), 1u);

    answers = {NetworkSamples{{5, {0, 0}}}};
    TaskResult<bool> next(monitor.hasActiveWrite(app(5), 0));
    scheduler.advance(0.3);
    EXPECT_TRUE(next.isDone());
    EXPECT_EQ(helper.networkSampleCalls.size(), 3u);
}

TEST_F(HelperProbeTest, EveryProcessIsAskedAboutSoThatAChildStartedAfterTheListingCounts)
{
    FakeProcessTable table;
    table.processes[50] = {.ppid = 1, .startTime = 100};
    table.processes[60] = {.ppid = 50, .startTime = 200};
    table.processes[61] = {.ppid = 1, .startTime = 210};
    answers = {NetworkSamples{{50, {0, 0}}, {60, {0, 0}}, {61, {0, 0}}}, NetworkSamples{{50, {0, 0}}, {60, {20'000, 0}}, {61, {90'000, 0}}}};
    TaskResult<bool> child(monitor.hasActiveWrite(app(50), 51'200));
    scheduler.advance(0.3);
    ASSERT_TRUE(child.isDone());
    EXPECT_TRUE(child.value()); // 80,000 of the child's; the other tree's 360,000 are not the application's
    ASSERT_EQ(helper.networkSampleCalls.size(), 2u);
    EXPECT_EQ(helper.networkSampleCalls.front(), (std::vector<std::int32_t>{50, 60, 61}));

    // A burst between two measurements shows at its average since the last one.
    scheduler.advance(2);
    answers = {NetworkSamples{{50, {0, 0}}, {60, {6'000'000, 0}}}};
    TaskResult<bool> burst(monitor.hasActiveWrite(app(50), 51'200));
    scheduler.advance(0.3);
    ASSERT_TRUE(burst.isDone());
    EXPECT_TRUE(burst.value());
    scheduler.advance(2);
    TaskResult<bool> quiet(monitor.hasActiveWrite(app(50), 51'200));
    scheduler.advance(0.3);
    ASSERT_TRUE(quiet.isDone());
    EXPECT_FALSE(quiet.value());

    // Asked about its own pids only, the monitor measures those alone.
    answers = {NetworkSamples{{50, {0, 0}}, {60, {6'000'000, 0}}}, NetworkSamples{{50, {0, 0}}, {60, {7'000'000, 0}}}};
    TaskResult<bool> own(monitor.hasActive({50}, 0, PrivilegedNetworkMonitor::Direction::download));
    scheduler.advance(0.3);
    ASSERT_TRUE(own.isDone());
    EXPECT_FALSE(own.value());
    EXPECT_EQ(helper.networkSampleCalls.back(), (std::vector<std::int32_t>{50}));
}

QCoro::Task<QString> failureOf(QCoro::Task<bool> task)
{
    try {
        co_await task;
        co_return QString();
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
}

TEST_F(HelperProbeTest, QuestionsWaitingOnAFailedMeasurementShareItsFailure)
{
    using Direction = PrivilegedNetworkMonitor::Direction;
    answers = {NetworkSamples{{1, {0, 0}}}, std::make_exception_ptr(HelperToolError::connectionFailed())};
    TaskResult<QString> first(failureOf(monitor.hasActive({1}, 0, Direction::download)));
    scheduler.advance(0.1);
    // Arrives during the window, so it waits for the next measurement; the failure ends it too.
    TaskResult<QString> second(failureOf(monitor.hasActive({2}, 0, Direction::upload)));
    scheduler.advance(0.2);
    ASSERT_TRUE(first.isDone() && second.isDone());
    const QString connectionFailed = HelperToolError::connectionFailed().logDescription();
    EXPECT_EQ(first.value(), connectionFailed);
    EXPECT_EQ(second.value(), connectionFailed);
    EXPECT_EQ(helper.networkSampleCalls.size(), 2u);

    TaskResult<QString> third(failureOf(monitor.hasActive({3}, 0, Direction::download)));
    ASSERT_TRUE(third.isDone());
    EXPECT_EQ(third.value(), QStringLiteral("network sampler unavailable"));
}

} // namespace
