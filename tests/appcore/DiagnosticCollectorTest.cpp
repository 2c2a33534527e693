/*
 * Pins the wording and layout of the diagnostic summary and the rules for its parts: helper
 * status, log tail and performance counters. The tests either call the static helpers of
 * DiagnosticCollector directly or build a Sources object, replace some of its entries and run the
 * whole coroutine through report(). Log files are real files below the test data folder. The
 * performance counters are shared by the whole process, so their state has to be reset around each
 * test.
 */
#include "appcore/DiagnosticCollector.h"

#include "platform/BuildInfo.h"
#include "platform/PerformanceDiagnostics.h"
#include "support/FakeHelperToolClient.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace orvo::test {
namespace {

class DiagnosticCollectorTest : public ::testing::Test {
protected:
    // Reset on both sides: counters or an enabled flag left by other tests would change the last
    // section, and this test's own must not leak on.
    void SetUp() override { PerformanceDiagnostics::shared().resetForTesting(); }
    void TearDown() override { PerformanceDiagnostics::shared().resetForTesting(); }
    // Opening with WriteOnly truncates, so a second call with the same name replaces the log. The
    // file is closed, and its bytes flushed, when the function returns.
    QString writeLog(const char* name, const QByteArray& bytes)
    {
        QDir().mkpath(dataHome());
        const QString path = dataHome() + QLatin1Char('/') + QString::fromLatin1(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Runs the coroutine to its end and returns the text. No time is advanced, so a source that
    // waited on a timer would leave the text empty.
    QString report(DiagnosticCollector::Sources sources)
    {
        QString text;
        // The lambda captures nothing, since captures would die with the temporary lambda while
        // the coroutine may still be suspended. The sources are moved into the coroutine's own
        // parameter; the output reference stays valid because the task finishes before report()
        // returns.
        [](DiagnosticCollector::Sources s, QString& out) -> QCoro::Task<void> {
            out = co_await DiagnosticCollector::getDiagnosticSummary(std::move(s));
        }(std::move(sources), text);
        scheduler.runPending();
        return text;
    }
    // Neither log exists until a test writes it, which is why a plain report says that no log
    // files were found.
    DiagnosticCollector::Sources sources()
    {
        DiagnosticCollector::Sources s;
        s.accessibilityTrusted = [] { return true; };
        s.helperLogPath = dataHome() + QStringLiteral("/helper.log");
        s.fallbackLogPath = dataHome() + QStringLiteral("/scan.log");
        return s;
    }

    ManualScheduler scheduler;
};

TEST_F(DiagnosticCollectorTest, TheReportHasItsSectionsInOrder)
{
    auto s = sources();
    // The status is supplied ready-made, so this test covers the wording only; comparing the two
    // versions is left to the default sources test.
    s.helperVersion = []() -> QCoro::Task<DiagnosticCollector::HelperVersion> {
        co_return DiagnosticCollector::HelperVersion{DiagnosticCollector::HelperStatus::updateRequired, QStringLiteral("2.3.4"),
                                                     QStringLiteral("2.3.10")};
    };
    const QString text = report(s);
    // The expected architecture is asked of the running system, so the test holds on any machine
    // type.
    struct utsname names {};
    ::uname(&names);
    EXPECT_TRUE(text.startsWith(QStringLiteral("--- Diagnostic Information ---\nApp Version: "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nArchitecture: ") + QString::fromLatin1(names.machine) + QLatin1Char('\n')));
    EXPECT_TRUE(text.contains(QStringLiteral("\n\n--- Permissions ---\nAccessibility: Granted\nFull Disk Access: not needed on this platform\n")))
        << text.toStdString();
    // One string spans the helper line and the log heading, which pins their order and the blank
    // line between them.
    EXPECT_TRUE(text.contains(QStringLiteral("\nHelper Tool: Update required (v2.3.4 → 2.3.10)\n\n--- Recent Helper Logs ---\nNo log files found.")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\n--- Local Performance Diagnostics ---\nDisabled (local-only opt-in)\n-----------------------------")));
}

TEST_F(DiagnosticCollectorTest, HelperStatusTexts)
{
    using S = DiagnosticCollector::HelperStatus;
    // Joins both texts around an unclosed bracket, so one comparison covers the status and the
    // version. An empty version reads N/A, and " 1.4 " loses its spaces.
    const auto line = [](S status, const char* current = "") {
        DiagnosticCollector::HelperVersion v{status, QString::fromLatin1(current), {}};
        return DiagnosticCollector::helperStatusText(v) + QStringLiteral(" (v") + DiagnosticCollector::helperVersionText(v);
    };
    EXPECT_EQ(line(S::notInstalled), QStringLiteral("Not Installed (vN/A"));
    EXPECT_EQ(line(S::available, " 1.4 "), QStringLiteral("Installed & Active (v1.4"));
    EXPECT_EQ(line(S::versionUnavailable), QStringLiteral("Installed (version unavailable) (vN/A"));
    EXPECT_EQ(line(S::repairRecommended), QStringLiteral("Installed (repair recommended) (vN/A"));
}

TEST_F(DiagnosticCollectorTest, TheLogTailStartsAtACharacterAndKeepsTheLastThousand)
{
    const QString helper = dataHome() + QStringLiteral("/helper.log");
    const QString scan = dataHome() + QStringLiteral("/scan.log");
    writeLog("scan.log", "only the scan log");
    EXPECT_EQ(DiagnosticCollector::logTail(helper, scan), QStringLiteral("only the scan log"));
    // Once the helper log exists it wins, although the scan log is still there. At 500 characters
    // it is below the limit and comes back whole.
    writeLog("helper.log", QByteArray(500, 'h'));
    EXPECT_EQ(DiagnosticCollector::logTail(helper, scan), QString(500, QLatin1Char('h')));

    // 1 + 3 * 1000 bytes of "€": the last 2000 bytes begin inside a character, which is skipped.
    writeLog("helper.log", "x" + QString(1000, QChar(0x20AC)).toUtf8());
    // The file has 3001 bytes, so the tail starts at offset 1001, the second byte of the 334th
    // sign. Its two leftover bytes are dropped and 1000 - 334 = 666 signs remain.
    const QString tail = DiagnosticCollector::logTail(helper, scan);
    EXPECT_EQ(tail, QString(666, QChar(0x20AC)));

    // Characters, not code units: flags and accented letters stay whole.
    const QString flag = QStringLiteral("🇩🇪");
    // A flag is two code points and four UTF-16 units but counts as one character, so 1000 flags
    // give a size of 4000 and the ten leading letters fall away.
    EXPECT_EQ(DiagnosticCollector::tailText((QString(10, QLatin1Char('a')) + flag.repeated(1000)).toUtf8()).size(),
              flag.size() * 1000);
    EXPECT_EQ(DiagnosticCollector::tailText(QString(1500, QLatin1Char('z')).toUtf8()).size(), 1000);
    // Invalid bytes in the middle replace the whole text with the message, unlike a character cut
    // at the start of the tail.
    EXPECT_EQ(DiagnosticCollector::tailText("ok \xff\xfe bad"), QStringLiteral("Error: Unable to decode log file (non-UTF8 content)"));
}

TEST_F(DiagnosticCollectorTest, LinksAndOtherFilesAreNotRead)
{
    // The target exists and is readable, so the failure must come from the link itself and not
    // from a missing file.
    const QString target = writeLog("secret", "secret");
    const QString link = dataHome() + QStringLiteral("/helper.log");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_TRUE(DiagnosticCollector::logTail(link, QString()).startsWith(QStringLiteral("Failed to read logs from ") + link));
}

TEST_F(DiagnosticCollectorTest, CountersAreListedLocalThenHelperWithTwoDecimals)
{
    auto& diagnostics = PerformanceDiagnostics::shared();
    diagnostics.setEnabled(true);
    // The two records add up: 0.5 + 0.734 = 1.234 prints as 1.23, and the larger one, 0.734, as
    // 0.73.
    diagnostics.record(QStringLiteral("scan"), 0.5);
    diagnostics.record(QStringLiteral("scan"), 0.734);
    // The helper's count is already text and is printed as it stands, while 0.126 seconds is
    // rounded to 0.13.
    std::map<QString, DiagnosticCollector::HelperCounter> helper{
        {QStringLiteral("helper.scanSystemProcesses"), {QStringLiteral("3"), 0.126, 0.1}}};
    EXPECT_EQ(DiagnosticCollector::performanceSection(helper),
              QStringLiteral("scan: count=2, total=1.23s, max=0.73s\nhelper.scanSystemProcesses: count=3, total=0.13s, max=0.10s"));
    // The local switch also hides the helper's counters, even though they are passed in.
    diagnostics.setEnabled(false);
    EXPECT_EQ(DiagnosticCollector::performanceSection(helper), QStringLiteral("Disabled (local-only opt-in)"));
}

// The report as the running program makes it: the helper's version and counters come from the
// shared helper client, the appearance from the palette.
TEST_F(DiagnosticCollectorTest, TheDefaultSourcesAskTheHelperForItsVersionAndCounters)
{
    FakeWorkspace workspace;
    // Not passed to defaultSources, so it has to exist before the report is requested and outlive
    // it.
    FakeHelperToolClient helper;
    // The line break must be trimmed. As numbers 2.3.4 is older than 2.3.10, while a plain text
    // comparison would order them the other way round.
    helper.version = QStringLiteral("2.3.4\n");
    // The partial entry has no max and is left out of the report. A total that is not a number
    // counts as zero, and 0.004 rounds to 0.00.
    helper.diagnosticsCounters = nlohmann::ordered_json::parse(R"({
        "helper.terminateProcess": {"count": 2, "total": 0.25, "max": 0.2},
        "helper.partial": {"count": 1, "total": 0.5},
        "helper.networkSamples": {"count": 7, "total": "n/a", "max": 0.004}})");
    BuildInfo::setMainForTesting(BuildInfo({{QStringLiteral("OrvoHelperVersion"), QStringLiteral("2.3.10")}}));
    // The build info is global to the process, so a destructor clears it even if the test leaves
    // early.
    struct Restore {
        ~Restore() { BuildInfo::setMainForTesting(std::nullopt); }
    } restore;

    auto s = DiagnosticCollector::defaultSources();
    // Points the logs at the test's own folder, so the report does not depend on logs of the
    // machine.
    s.helperLogPath = dataHome() + QStringLiteral("/helper.log");
    s.fallbackLogPath.clear();
    auto& diagnostics = PerformanceDiagnostics::shared();
    diagnostics.setEnabled(false);
    QString text = report(s);
    EXPECT_TRUE(text.contains(QStringLiteral("\nHelper Tool: Update required (v2.3.4 → 2.3.10)\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nAppearance: Unknown\n"))) << "no palette without a GUI";
    EXPECT_EQ(helper.diagnosticsReads, 0) << "the helper's counters are not asked for while ours are off";

    diagnostics.setEnabled(true);
    diagnostics.record(QStringLiteral("autoQuit.checkAndQuit"), 0.5);
    text = report(s);
    // Local counters come first, then the helper's sorted by name: networkSamples precedes
    // terminateProcess although the JSON lists them the other way round.
    EXPECT_TRUE(text.endsWith(QStringLiteral("--- Local Performance Diagnostics ---\n"
                                             "autoQuit.checkAndQuit: count=1, total=0.50s, max=0.50s\n"
                                             "helper.networkSamples: count=7, total=0.00s, max=0.00s\n"
                                             "helper.terminateProcess: count=2, total=0.25s, max=0.20s\n"
                                             "-----------------------------")))
        << text.toStdString();
    diagnostics.setEnabled(false);

    s.appearance = [] { return QStringLiteral("Dark"); };
    EXPECT_TRUE(report(s).contains(QStringLiteral("\nAppearance: Dark\n")));
}

} // namespace
} // namespace orvo::test
