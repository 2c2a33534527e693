/*
 * Tests how classification rules are downloaded, checked, installed, cached and time-stamped, and
 * when a download is allowed. The fixture writes a shipped document, installs fresh defaults for
 * the stamp and drives the process-wide manager with a fake fetcher and a manual clock, neither of
 * which is passed to it. A test sets the fetcher's answer, calls checkForUpdates or start, lets
 * the scheduler run, and then compares requests, rules in use, stamp and log. Since the manager is
 * shared, TearDown has to stop it and undo the global settings.
 */
#include "processes/RuleUpdateManager.h"

#include "platform/HttpsFetcher.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "processes/AppVariantClassifier.h"
#include "support/FakeVariantRulesFetcher.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>

using namespace orvo;
using orvo::test::FakeVariantRulesFetcher;
using orvo::test::LogCapture;
using orvo::test::ManualScheduler;

namespace {

const QString kKey = QString::fromLatin1(RuleUpdateManager::lastCheckKey);

// The flag goes between two halves of a JSON text without escaping, so it must contain no quote or
// backslash.
QByteArray ruleUpdateDocument(const char* flag)
{
    return QByteArray(R"({"version":1,"rules":[{"bundleIdPrefixes":["com.example."],"strategies":[{"type":"flagPrefix","value":")") +
           flag + R"("}]}]})";
}

// A file that cannot be opened reads as empty, which then fails the comparison with the expected
// document.
QByteArray readRuleFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class RuleUpdateManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Rules loaded by an earlier test live in static state, so they are dropped before the new
        // document is put in place.
        AppVariantClassifier::resetForTesting();
        // The shipped document reads "--old="; downloads in these tests read "--new=".
        const QString resource = orvo::test::dataHome() + QStringLiteral("/resource/AppVariants.json");
        QDir().mkpath(orvo::test::dataHome() + QStringLiteral("/resource"));
        QFile f(resource);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ruleUpdateDocument("--old="));
        // Closing writes out buffered data, so the classifier finds the whole document when it
        // reads the path set next.
        f.close();
        AppVariantClassifier::setResourcePathForTesting(resource);
        // Fresh defaults hold no stamp, so an unforced check in a new test is free to download.
        defaults_ = std::make_shared<UserDefaults>();
        UserDefaults::setStandard(defaults_);
    }
    void TearDown() override
    {
        // The manager outlives the fixture, so its schedule ends before the defaults are taken
        // away.
        manager_.stop();
        UserDefaults::setStandard(nullptr);
        AppVariantClassifier::resetForTesting();
        AppVariantClassifier::setResourcePathForTesting(std::nullopt);
    }

    // Which document's rules classification uses now: "old", "new" or "".
    static QString rulesInUse()
    {
        // Each document's rule matches its own flag, so the two probes tell the documents apart.
        // The new flag is asked first and wins if both should match.
        if (AppVariantClassifier::classify(QStringLiteral("com.example.app"), {"--new=/x/N"}))
            return QStringLiteral("new");
        if (AppVariantClassifier::classify(QStringLiteral("com.example.app"), {"--old=/x/O"}))
            return QStringLiteral("old");
        return {};
    }

    // Reads the scheduler's wall clock, the one the stamp is taken from, so the two can be
    // compared exactly.
    double nowUnix() const { return scheduler_.wallNow().unixSeconds(); }

    ManualScheduler scheduler_;
    FakeVariantRulesFetcher fetcher_;
    std::shared_ptr<UserDefaults> defaults_;
    RuleUpdateManager& manager_ = RuleUpdateManager::shared();
};

TEST_F(RuleUpdateManagerTest, FirstCheckDownloadsInstallsCachesAndStamps)
{
    LogCapture logs;
    fetcher_.answerWith(ruleUpdateDocument("--new="));
    EXPECT_EQ(rulesInUse(), QStringLiteral("old"));

    manager_.checkForUpdates(false);
    scheduler_.runPending();

    ASSERT_EQ(fetcher_.requests.size(), 1u);
    EXPECT_EQ(fetcher_.requests[0].url.toString(), productWebHostBaseURL() + QStringLiteral("/orvo/rules/app_variants.v1.json"));
    EXPECT_EQ(fetcher_.requests[0].url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(fetcher_.requests[0].maxBytes, AppVariantClassifier::kMaxDocumentBytes);
    EXPECT_EQ(rulesInUse(), QStringLiteral("new"));
    // The cache holds the downloaded bytes unchanged, not a rewritten form of the rules.
    EXPECT_EQ(readRuleFile(AppVariantClassifier::cacheFileURL()), ruleUpdateDocument("--new="));
    EXPECT_DOUBLE_EQ(defaults_->doubleValue(kKey).value_or(0), nowUnix());
    EXPECT_EQ(logs.messages(QStringLiteral("RuleUpdate")), QStringList{QStringLiteral("successfully updated rules from remote.")});

    // The next launch starts from the cache, even without the shipped document.
    AppVariantClassifier::resetForTesting();
    AppVariantClassifier::setResourcePathForTesting(QString());
    EXPECT_EQ(rulesInUse(), QStringLiteral("new"));
}

TEST_F(RuleUpdateManagerTest, DailyLimitUnlessForced)
{
    fetcher_.answerWith(ruleUpdateDocument("--new="));
    struct Case {
        // The age must be more than 86400 seconds: exactly a day does not download, half a second
        // more does. A stamp in the future has a negative age and so blocks unforced checks, but
        // not a forced one.
        const char* label;
        double stampAge; // seconds before now
        bool force;
        bool downloads;
    };
    const std::vector<Case> cases{
        {"exactly a day", 86400.0, false, false},
        {"just over a day", 86400.5, false, true},
        {"an hour", 3600.0, false, false},
        {"stamp in the future", -7200.0, false, false},
        {"forced, stamp in the future", -7200.0, true, true},
        {"forced, fresh stamp", 0.0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fetcher_.requests.clear();
        // Each case writes its own stamp, since a download in the case before has replaced the
        // last one. In the final case the stamp already equals the present, so the request count
        // alone shows the download.
        defaults_->setDouble(kKey, nowUnix() - c.stampAge);
        manager_.checkForUpdates(c.force);
        scheduler_.runPending();
        EXPECT_EQ(fetcher_.requests.size(), c.downloads ? 1u : 0u);
        // A download that ran overwrote the stamp with the present.
        EXPECT_DOUBLE_EQ(defaults_->doubleValue(kKey).value_or(0), c.downloads ? nowUnix() : nowUnix() - c.stampAge);
    }
}

TEST_F(RuleUpdateManagerTest, NextUnforcedDownloadComesOnlyAfterADayOfSchedulerTime)
{
    fetcher_.answerWith(ruleUpdateDocument("--new="));
    manager_.checkForUpdates(false);
    // On the main thread the request goes out within the call, before any posted work has run.
    ASSERT_EQ(fetcher_.requests.size(), 1u);

    scheduler_.advance(86400);
    manager_.checkForUpdates(false);
    EXPECT_EQ(fetcher_.requests.size(), 1u);

    scheduler_.advance(1);
    manager_.checkForUpdates(false);
    EXPECT_EQ(fetcher_.requests.size(), 2u);
}

// Started, the rules refresh on their own (no update feed or updater is involved): first shortly
// after the start, then once the last success is over a day old; a failure is tried again within
// the hour.
TEST_F(RuleUpdateManagerTest, TheRulesRefreshOnTheirOwnScheduleOnceStarted)
{
    fetcher_.answerWith(ruleUpdateDocument("--new="));
    manager_.start();
    scheduler_.advance(RuleUpdateManager::kFirstScheduledCheckDelay - 1);
    EXPECT_TRUE(fetcher_.requests.empty());
    scheduler_.advance(1);
    ASSERT_EQ(fetcher_.requests.size(), 1u);
    EXPECT_EQ(rulesInUse(), QStringLiteral("new"));

    scheduler_.advance(RuleUpdateManager::minCheckInterval - 60);
    EXPECT_EQ(fetcher_.requests.size(), 1u) << "at most one download a day";
    // The window ends two check intervals less 60 seconds after the first download turned a day
    // old, which leaves room for a scheduled check to notice it.
    scheduler_.advance(2 * RuleUpdateManager::kScheduledCheckInterval);
    EXPECT_EQ(fetcher_.requests.size(), 2u);

    fetcher_.failWith(FetchError::network, QStringLiteral("offline"));
    scheduler_.advance(RuleUpdateManager::minCheckInterval + RuleUpdateManager::kScheduledCheckInterval);
    const auto afterFailure = fetcher_.requests.size();
    EXPECT_EQ(afterFailure, 3u);
    // The failure left the stamp of the last success alone, and that is over a day old, so the
    // next scheduled check downloads again instead of waiting another day.
    scheduler_.advance(RuleUpdateManager::kScheduledCheckInterval + 60);
    EXPECT_GT(fetcher_.requests.size(), afterFailure) << "a failed download is tried again within the hour";

    manager_.stop();
    const auto whenStopped = fetcher_.requests.size();
    scheduler_.advance(3 * RuleUpdateManager::minCheckInterval);
    EXPECT_EQ(fetcher_.requests.size(), whenStopped);
}

TEST_F(RuleUpdateManagerTest, RefusedDocumentsChangeNothing)
{
    struct Case {
        const char* label;
        QByteArray body;
    };
    const std::vector<Case> cases{
        {"not JSON", "<html>maintenance</html>"},
        {"no version", R"({"rules":[]})"},
        {"version not an integer", R"({"version":"1","rules":[]})"},
        {"bad strategy", R"({"version":1,"rules":[{"bundleIdPrefixes":["com.example."],"strategies":[{"type":"regex","value":".*"}]}]})"},
        {"too large", ruleUpdateDocument("--new=") + QByteArray(AppVariantClassifier::kMaxDocumentBytes, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture logs;
        fetcher_.answerWith(c.body);
        // Each body is refused whole: the rules in use, the cache file and the stamp are all left
        // as they were, so one test body can run the cases in a row.
        manager_.checkForUpdates(true);
        scheduler_.runPending();
        EXPECT_EQ(rulesInUse(), QStringLiteral("old"));
        EXPECT_FALSE(QFile::exists(AppVariantClassifier::cacheFileURL()));
        EXPECT_FALSE(defaults_->contains(kKey));
        const QStringList lines = logs.messages(QStringLiteral("RuleUpdate"));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("rejected downloaded rules: "))) << qPrintable(lines[0]);
    }
}

TEST_F(RuleUpdateManagerTest, FetchFailures)
{
    struct Case {
        const char* label;
        FetchError error;
        int status;
        std::optional<QString> logLine;
    };
    const std::vector<Case> cases{
        {"status 500", FetchError::httpStatus, 500, std::nullopt},
        {"status 304", FetchError::httpStatus, 304, std::nullopt},
        {"offline", FetchError::network, 0, QStringLiteral("failed to fetch rules: host unreachable")},
        {"time-out", FetchError::timeout, 0, QStringLiteral("failed to fetch rules: host unreachable")},
        {"over the size cap", FetchError::tooLarge, 200, QStringLiteral("rejected downloaded rules: host unreachable")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture logs;
        // The same message goes with each error, so the start of the log line shows how it was
        // sorted: network trouble and time-outs count as failed fetches, an oversized body as a
        // rejected document, and a plain HTTP status logs nothing.
        fetcher_.failWith(c.error, QStringLiteral("host unreachable"), c.status);
        manager_.checkForUpdates(false);
        scheduler_.runPending();
        EXPECT_EQ(rulesInUse(), QStringLiteral("old"));
        EXPECT_FALSE(defaults_->contains(kKey));
        const QStringList lines = logs.messages(QStringLiteral("RuleUpdate"));
        EXPECT_EQ(lines, c.logLine ? QStringList{*c.logLine} : QStringList{});
    }
    // Without a stamp every trigger tries again.
    EXPECT_EQ(fetcher_.requests.size(), cases.size());
}

TEST_F(RuleUpdateManagerTest, UnwritableCacheStillUpdatesInMemoryAndStamps)
{
    // A plain file where the cache folder should be.
    const QString folder = paths::dataHome() + QStringLiteral("/com.brumix.Orvo");
    QDir().mkpath(paths::dataHome());
    QFile blocker(folder);
    // With a file of this name in the way the cache folder cannot be created, so saving fails
    // while the download itself succeeds.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    fetcher_.answerWith(ruleUpdateDocument("--new="));
    manager_.checkForUpdates(false);
    scheduler_.runPending();
    EXPECT_EQ(rulesInUse(), QStringLiteral("new"));
    // The stamp is set although nothing was cached, so after a restart the shipped rules stay in
    // use until a forced check or until the day has passed.
    EXPECT_TRUE(defaults_->contains(kKey));

    // The next launch falls back to the shipped document.
    AppVariantClassifier::resetForTesting();
    EXPECT_EQ(rulesInUse(), QStringLiteral("old"));
}

TEST_F(RuleUpdateManagerTest, CheckFromAnotherThreadRunsOnTheMainThread)
{
    fetcher_.answerWith(ruleUpdateDocument("--new="));
    std::thread caller([&] { manager_.checkForUpdates(true); });
    // Joining first proves that the call has returned, so the empty request list means the check
    // was handed over and not merely late.
    caller.join();
    EXPECT_TRUE(fetcher_.requests.empty());
    scheduler_.runPending();
    EXPECT_EQ(fetcher_.requests.size(), 1u);
    EXPECT_EQ(rulesInUse(), QStringLiteral("new"));
}

} // namespace
