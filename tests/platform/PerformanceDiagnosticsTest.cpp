/*
 * Follows performance counters from recording to their JSON file and back. While switched off, the
 * recorder neither counts nor saves nor shows a snapshot; switching it on takes up a usable file
 * or starts empty. Samples then gather in memory and are written at the first one, later at most
 * once a minute, and also on flush() or on switching off. The fixture supplies a clock moved by
 * hand and reads the file independently of the recorder, so tests can tell what is in memory from
 * what is on disk.
 */
#include "platform/PerformanceDiagnostics.h"
#include "platform/AtomicFile.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace orvo;
using Counter = PerformanceDiagnostics::Snapshot::Counter;

namespace {

class PerformanceDiagnosticsTest : public ::testing::Test {
protected:
    // The recorder is given no clock, yet the times it writes are expected to follow this
    // scheduler. It starts at 800000000, which is why that number returns in the checks of
    // startedAt and updatedAt.
    test::ManualScheduler scheduler{Date::fromSecondsSinceReferenceDate(800000000.0)};
    QString path = test::dataHome() + QStringLiteral("/diag/performance-diagnostics.json");

    std::optional<PerformanceDiagnostics::Snapshot> stored() const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return decodeJson<PerformanceDiagnostics::Snapshot>(parseJson(file.readAll()));
    }
    // Returns -1 when there is no readable snapshot or no such counter, so a missing entry cannot
    // be mistaken for a count of 0.
    std::int64_t storedCount(const QString& name) const
    {
        auto s = stored();
        if (!s || !s->counters.count(name))
            return -1;
        return s->counters.at(name).count;
    }
    // ASSERT_TRUE leaves just this helper on failure: the test is marked failed, but its body
    // carries on.
    void writeFile(const QByteArray& bytes) const { ASSERT_TRUE(writeFileAtomically(path, bytes)); }
};

// Its times lie a hundred million seconds before the scheduler's start, so a start time taken from
// the file cannot be confused with one taken from the clock.
const QByteArray kStoredSnapshot = R"({"counters":{"autoQuit.wake":{"count":5,"totalDuration":0,"maxDuration":0},
    "processMonitor.refreshApps":{"count":2,"totalDuration":0.25,"maxDuration":0.2}},
    "updatedAt":700000100.5,"startedAt":700000000})";

using orvo::test::modeOf;

} // namespace

TEST_F(PerformanceDiagnosticsTest, OffRecordsNothingAndShowsNoSnapshotEvenWithAStoredFile)
{
    writeFile(kStoredSnapshot);
    PerformanceDiagnostics diagnostics(path);
    diagnostics.record(QStringLiteral("autoQuit.wake"), 0);
    // Neither an explicit flush nor switching off may write while recording is off, so the count
    // on disk stays 5, not 6.
    diagnostics.flush();
    diagnostics.setEnabled(false); // already off: nothing to save
    EXPECT_FALSE(diagnostics.isEnabled());
    EXPECT_EQ(diagnostics.snapshot(), std::nullopt);
    EXPECT_EQ(storedCount(QStringLiteral("autoQuit.wake")), 5) << "the file is untouched";

    // With the file gone, a stray save would show by creating it again.
    QFile::remove(path);
    diagnostics.record(QStringLiteral("x"), 1);
    diagnostics.setEnabled(false);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(PerformanceDiagnosticsTest, SwitchingOnResumesFromTheFileAndTheNextSampleSavesAtOnce)
{
    writeFile(kStoredSnapshot);
    PerformanceDiagnostics diagnostics(path);
    diagnostics.setEnabled(true);
    auto snapshot = diagnostics.snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->startedAt, Date::fromSecondsSinceReferenceDate(700000000));
    EXPECT_EQ(snapshot->updatedAt, Date::fromSecondsSinceReferenceDate(700000100.5));
    EXPECT_EQ(snapshot->counters.at(QStringLiteral("processMonitor.refreshApps")), (Counter{2, 0.25, 0.2}));

    scheduler.advance(5);
    // The stored 5 becomes 6 on disk without waiting a minute, because this is the first sample
    // since the recorder was made. The save moves updatedAt to 800000005 and leaves startedAt
    // alone.
    diagnostics.record(QStringLiteral("autoQuit.wake"), 0);
    EXPECT_EQ(storedCount(QStringLiteral("autoQuit.wake")), 6);
    const auto saved = stored();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->startedAt, Date::fromSecondsSinceReferenceDate(700000000)) << "the start of the counting carries over";
    EXPECT_EQ(saved->updatedAt, Date::fromSecondsSinceReferenceDate(800000005));
    // The counter that got no sample is written back too; a save that held just the touched one
    // would lose it.
    EXPECT_EQ(saved->counters.size(), 2u);
}

TEST_F(PerformanceDiagnosticsTest, CountersAddNonNegativeDurationsAndKeepTheLargest)
{
    PerformanceDiagnostics diagnostics(path);
    diagnostics.setEnabled(true);
    // The sum is 0.5 + 0.2 = 0.7 and the maximum 0.5, while the count is 3 because -1.0 is still a
    // sample.
    for (double d : {0.5, 0.2, -1.0})
        diagnostics.record(QStringLiteral("smartGuard.shouldProtect"), d);
    // Non-finite durations count as samples but change neither sum nor maximum, so the file stays writable.
    for (double d : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        diagnostics.record(QStringLiteral("odd"), d);
    // With no earlier sample to hide it, a negative duration must leave both sum and maximum at 0.
    diagnostics.record(QStringLiteral("negativeOnly"), -2);

    const auto counters = diagnostics.snapshot()->counters;
    const Counter guard = counters.at(QStringLiteral("smartGuard.shouldProtect"));
    EXPECT_EQ(guard.count, 3);
    EXPECT_DOUBLE_EQ(guard.totalDuration, 0.7);
    EXPECT_EQ(guard.maxDuration, 0.5);
    EXPECT_EQ(counters.at(QStringLiteral("odd")), (Counter{2, 0, 0}));
    EXPECT_EQ(counters.at(QStringLiteral("negativeOnly")), (Counter{1, 0, 0}));

    // The first sample was saved at once and the others fell within the same minute, so without
    // this flush the file would lack the "odd" counter.
    diagnostics.flush();
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->counters.at(QStringLiteral("odd")).count, 2);
}

TEST_F(PerformanceDiagnosticsTest, RecordingSavesAtMostOncePerMinute)
{
    PerformanceDiagnostics diagnostics(path);
    diagnostics.setEnabled(true);
    const QString name = QStringLiteral("windowManager.refreshPass");
    diagnostics.record(name, 0.1); // first sample: saved at once
    EXPECT_EQ(storedCount(name), 1);
    // The samples at 30 s and 59.5 s stay in memory. The one at exactly 60 s is allowed to save,
    // and writes all four together.
    scheduler.advance(30);
    diagnostics.record(name, 0.1);
    scheduler.advance(29.5);
    diagnostics.record(name, 0.1);
    EXPECT_EQ(storedCount(name), 1) << "59.5 s after the last save";
    scheduler.advance(0.5);
    diagnostics.record(name, 0.1);
    EXPECT_EQ(storedCount(name), 4) << "60 s after the last save";
    scheduler.advance(1);
    diagnostics.record(name, 0.1);
    EXPECT_EQ(storedCount(name), 4);

    // flush() saves regardless of the minute, and does not restart it.
    diagnostics.flush();
    EXPECT_EQ(storedCount(name), 5);
    // The last save made by recording was at 60 s and the flush came at 61 s. It is now 120 s, a
    // full minute after the former but just 59 s after the latter, so a flush that restarted the
    // minute would leave the count at 5.
    scheduler.advance(59);
    diagnostics.record(name, 0.1);
    EXPECT_EQ(storedCount(name), 6);
}

TEST_F(PerformanceDiagnosticsTest, SwitchingOffSavesAndSwitchingOnAgainKeepsTheCountersInMemory)
{
    PerformanceDiagnostics diagnostics(path);
    diagnostics.setEnabled(true);
    diagnostics.record(QStringLiteral("a"), 1);
    scheduler.advance(10);
    diagnostics.record(QStringLiteral("a"), 1); // within the minute: not saved yet
    EXPECT_EQ(storedCount(QStringLiteral("a")), 1);
    diagnostics.setEnabled(false);
    EXPECT_EQ(storedCount(QStringLiteral("a")), 2);
    EXPECT_EQ(diagnostics.snapshot(), std::nullopt);

    // The file is replaced while recording is off, so the checks below show which side wins. The
    // counters in memory do: one counter with count 2, and the start time of the first switch-on,
    // not the 700000000 in the file or the 800000010 of the second.
    writeFile(kStoredSnapshot); // changed meanwhile by someone else
    diagnostics.setEnabled(true);
    const auto snapshot = diagnostics.snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->counters.size(), 1u);
    EXPECT_EQ(snapshot->counters.at(QStringLiteral("a")).count, 2);
    EXPECT_EQ(snapshot->startedAt, Date::fromSecondsSinceReferenceDate(800000000));
}

TEST_F(PerformanceDiagnosticsTest, UnusableFilesAreIgnoredAsAWhole)
{
    // In order: one counter without maxDuration beside a good one, no startedAt, a fractional
    // count, a date given as text, an array instead of an object, and JSON that breaks off. The
    // first case matters most, as the good counter must not be kept on its own.
    const QByteArray cases[] = {
        R"({"startedAt":1,"updatedAt":2,"counters":{"good":{"count":1,"totalDuration":0,"maxDuration":0},
            "bad":{"count":1,"totalDuration":0}}})",
        R"({"updatedAt":2,"counters":{}})",
        R"({"startedAt":1,"updatedAt":2,"counters":{"c":{"count":1.5,"totalDuration":0,"maxDuration":0}}})",
        R"({"startedAt":"yesterday","updatedAt":2,"counters":{}})",
        R"([1,2,3])",
        "{\"startedAt\":1,",
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        writeFile(bytes);
        PerformanceDiagnostics diagnostics(path);
        diagnostics.setEnabled(true);
        const auto snapshot = diagnostics.snapshot();
        ASSERT_TRUE(snapshot);
        EXPECT_TRUE(snapshot->counters.empty());
        // Counting starts afresh at the current time; a 1 here would mean part of the rejected
        // file was used.
        EXPECT_EQ(snapshot->startedAt, scheduler.wallNow());
    }
    QFile::remove(path);
    PerformanceDiagnostics missing(path);
    missing.setEnabled(true);
    EXPECT_TRUE(missing.snapshot()->counters.empty());

    // Nor is a link in place of the file followed, even to good counters.
    const QString elsewhere = test::dataHome() + QStringLiteral("/elsewhere.json");
    // The target is a valid snapshot, so empty counters can come from refusing the link but not
    // from bad content.
    ASSERT_TRUE(writeFileAtomically(elsewhere, R"({"startedAt":1,"updatedAt":2,"counters":{"c":{"count":1,"totalDuration":0,"maxDuration":0}}})"));
    ASSERT_TRUE(QFile::link(elsewhere, path));
    PerformanceDiagnostics linked(path);
    linked.setEnabled(true);
    EXPECT_TRUE(linked.snapshot()->counters.empty());
}

TEST_F(PerformanceDiagnosticsTest, FileFormatAndPrivacy)
{
    PerformanceDiagnostics diagnostics(path);
    diagnostics.setEnabled(true);
    // Moves the clock so that startedAt and updatedAt differ and a mix-up of the two would show in
    // the text.
    scheduler.advance(2.5);
    diagnostics.record(QStringLiteral("appIcon.cacheHit"), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compares exact bytes, so key order and number style are part of the format: times and
    // durations keep a decimal part even when whole, while count is a plain integer.
    EXPECT_EQ(file.readAll(), QByteArray(R"({"startedAt":800000000.0,"updatedAt":800000002.5,"counters":{"appIcon.cacheHit":)"
                                         R"({"count":1,"totalDuration":0.0,"maxDuration":0.0}}})"));
    // Reading and writing are for the owner alone, and the folder must be closed to others as
    // well.
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), mode_t(0700));
}

TEST_F(PerformanceDiagnosticsTest, AFailedSaveIsSwallowed)
{
    // The file's folder cannot be made: the parent is a regular file.
    const QString blocked = test::dataHome() + QStringLiteral("/blocked");
    ASSERT_TRUE(writeFileAtomically(blocked, "x"));
    PerformanceDiagnostics diagnostics(blocked + QStringLiteral("/performance-diagnostics.json"));
    diagnostics.setEnabled(true);
    // The first sample tries to save at once, and flush() and switching off try again. None of the
    // failures may throw or drop the count held in memory.
    diagnostics.record(QStringLiteral("a"), 1);
    diagnostics.flush();
    diagnostics.setEnabled(false);
    // Switched on again because snapshot() gives nothing while recording is off.
    diagnostics.setEnabled(true);
    EXPECT_EQ(diagnostics.snapshot()->counters.at(QStringLiteral("a")).count, 1);
}

TEST(PerformanceDiagnostics, DefaultFileLiesInTheDirectEditionsFolderForBothEditions)
{
    EXPECT_EQ(PerformanceDiagnostics::defaultFilePath(),
              test::dataHome() + QStringLiteral("/com.brumix.Orvo/performance-diagnostics.json"));
    // The shared instance keeps the location of its first use; when earlier tests ran in this
    // process, that was their data folder. A fresh process makes it here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The "threadsafe" style runs the test program anew for the child, so shared() is first used
    // there. _Exit passes the result on as the exit code without running static destructors.
    EXPECT_EXIT(std::_Exit(PerformanceDiagnostics::shared().filePath() == PerformanceDiagnostics::defaultFilePath() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(PerformanceDiagnosticsTest, RecordingFromManyThreadsLosesNoSample)
{
    PerformanceDiagnostics diagnostics(path);
    diagnostics.setEnabled(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Odd i goes to the common counter and even i to the thread's own: 4 * 250 = 1000
            // samples on "shared" and 250 on each "own" counter. t is captured by value because
            // the loop changes it while threads run.
            for (int i = 0; i < 500; ++i)
                diagnostics.record(i % 2 ? QStringLiteral("shared") : QStringLiteral("own%1").arg(t), 0.001);
        });
    // The threads use diagnostics by reference, so they must end before the counts are read and
    // before it is destroyed.
    for (auto& thread : threads)
        thread.join();
    const auto counters = diagnostics.snapshot()->counters;
    EXPECT_EQ(counters.at(QStringLiteral("shared")).count, 1000);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(counters.at(QStringLiteral("own%1").arg(t)).count, 250);
}
