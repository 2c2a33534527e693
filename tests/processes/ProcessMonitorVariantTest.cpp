/*
 * Checks how the monitor tells variants of an application apart by their command line and renames
 * their entries. A refresh lists an application under its plain name and marks its pid as pending;
 * the scheduler then runs the classification. Arguments come from the process table for the test
 * user's own processes and from the helper for those of other users. A found variant is cached by
 * pid, while a plain instance or a failed read leaves nothing behind and is tried again at the
 * next refresh.
 */
#include "processes/AppVariantClassifier.h"
#include "processes/ProcessMonitor.h"
#include "settings/UserSettings.h"
#include "support/FakeHelperToolClient.h"
#include "support/FakeProcessTable.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>

namespace orvo {
namespace {

const QString kChromeBundle = QStringLiteral("com.google.Chrome");
// Only has to differ from the test's own uid, so that the arguments must come through the helper;
// it is written to the fake table and nowhere else.
const uid_t kOtherUser = ::getuid() + 1;

class ProcessMonitorVariantTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        monitor.settings = settings;
        // Classification depends on this switch; one test below turns it off again.
        settings->enableAdvancedProcessDetection = true;
    }

    // Null when the pid is not listed. Look the entry up again after each refresh instead of
    // keeping the pointer.
    const AppInfo* entry(std::int32_t pid) const
    {
        for (const auto& app : monitor.runningApps.get())
            if (app.id == pid)
                return &app;
        return nullptr;
    }

    test::ManualScheduler scheduler;
    test::FakeWorkspace workspace;
    test::FakeHelperToolClient helper;
    test::FakeProcessTable table;

    void own(pid_t pid, uid_t uid, QStringList arguments = {})
    {
        // Takes the start time the fake workspace gives this pid by default, so both fakes
        // describe the same process.
        table.processes[pid] = {.uid = uid, .startTime = test::FakeWorkspace::defaultStartTime(pid), .arguments = arguments};
    }
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    ProcessMonitor monitor;
};

TEST_F(ProcessMonitorVariantTest, ProfilesOfOtherUsersAreReadThroughTheHelperAndNameTheirEntries)
{
    workspace.addApp({.pid = 200, .bundleIdentifier = kChromeBundle, .name = QStringLiteral("Chrome")});
    workspace.addApp({.pid = 201, .bundleIdentifier = kChromeBundle, .name = QStringLiteral("Chrome")});
    own(200, kOtherUser);
    own(201, kOtherUser);
    helper.argumentsByPid[200] = {QStringLiteral("/opt/chrome/chrome"), QStringLiteral("--profile-directory=Work")};
    // Has no profile argument, so this instance stays a plain one.
    helper.argumentsByPid[201] = {QStringLiteral("/opt/chrome/chrome")};

    monitor.refreshApps();
    // The list does not wait for the helper: until the scheduler runs, the entry keeps its plain
    // name.
    EXPECT_EQ(entry(200)->name, QStringLiteral("Chrome"));
    EXPECT_EQ(monitor.pendingClassificationPids(), (std::set<std::int32_t>{200, 201}));
    scheduler.runPending();

    // The expected suffixes come from the classifier itself, so this test checks how the monitor
    // applies them and not their wording.
    const auto expected = AppVariantClassifier::classify(kChromeBundle, helper.argumentsByPid[200], QStringLiteral("Chrome"));
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(monitor.appVariantCache().size(), 1u) << "only a found variant is kept";
    EXPECT_EQ(monitor.appVariantCache().at(200), *expected);
    EXPECT_TRUE(monitor.pendingClassificationPids().empty());
    EXPECT_EQ(entry(200)->name, QStringLiteral("Chrome ") + expected->displaySuffix);
    // The base identifier stays intact in front of the '#', so variants can still be matched to
    // their application.
    EXPECT_EQ(entry(200)->bundleIdentifier, kChromeBundle + QLatin1Char('#') + expected->bundleSuffix);
    EXPECT_EQ(entry(201)->bundleIdentifier, kChromeBundle);

    // The plain instance is asked about again at the next refresh; the classified one is not.
    helper.argumentCalls.clear();
    monitor.refreshApps();
    scheduler.runPending();
    EXPECT_EQ(helper.argumentCalls, (std::vector<pid_t>{201}));

    // Clearing the cache classifies every instance anew.
    helper.argumentCalls.clear();
    // No refresh follows: clearing the cache starts the new classification by itself, including
    // pid 200, which was cached before.
    monitor.clearVariantCache();
    scheduler.runPending();
    EXPECT_EQ(helper.argumentCalls, (std::vector<pid_t>{200, 201}));
    EXPECT_TRUE(monitor.appVariantCache().count(200));
}

TEST_F(ProcessMonitorVariantTest, OwnProcessesAreReadFromTheProcessTable)
{
    workspace.addApp({.pid = 210, .bundleIdentifier = kChromeBundle, .name = QStringLiteral("Chrome")});
    own(210, ::getuid(), {QStringLiteral("/opt/chrome/chrome"), QStringLiteral("--profile-directory=Home")});
    monitor.refreshApps();
    scheduler.runPending();
    // The uid matches the test's own, so the helper is not involved at all.
    EXPECT_TRUE(helper.argumentCalls.empty());
    EXPECT_TRUE(monitor.appVariantCache().count(210));
}

TEST_F(ProcessMonitorVariantTest, OnlyVariantCapableApplicationsAreClassifiedAndOnlyWithAdvancedDetection)
{
    auto editor = workspace.addApp({.pid = 220, .bundleIdentifier = QStringLiteral("org.example.Editor")});
    auto chrome = workspace.addApp({.pid = 221, .bundleIdentifier = kChromeBundle});
    own(220, kOtherUser);
    own(221, kOtherUser);
    // Called directly, without a refresh. A pid is marked pending before the scheduler runs, so
    // the empty set right after the call shows that the editor was turned away at once.
    monitor.classifyVariantIfNeeded(editor);
    EXPECT_TRUE(monitor.pendingClassificationPids().empty());

    settings->enableAdvancedProcessDetection = false;
    monitor.classifyVariantIfNeeded(chrome);
    scheduler.runPending();
    EXPECT_TRUE(monitor.pendingClassificationPids().empty());
    EXPECT_TRUE(helper.argumentCalls.empty());
}

TEST_F(ProcessMonitorVariantTest, UnreadableArgumentsAreReportedOncePerProcessAndNeverCached)
{
    // The classifier keeps static state beyond a single test, so it is reset before failures are
    // counted.
    AppVariantClassifier::resetForTesting();
    test::LogCapture logs;
    workspace.addApp({.pid = 230, .bundleIdentifier = kChromeBundle});
    own(230, kOtherUser);
    helper.argumentsDefault = test::FakeHelperToolClient::hanging();

    monitor.refreshApps();
    monitor.refreshApps(); // while the first is pending
    EXPECT_TRUE(logs.contains(QStringLiteral("[variant] pid 230 already pending, skipping")));
    scheduler.advance(2.0); // the helper never answers: the client gives up
    // Two refreshes but one call, because the second found the pid still pending.
    EXPECT_EQ(helper.argumentCalls.size(), 1u);
    // Giving up must also clear the pending mark, or the refreshes below would all be skipped.
    EXPECT_TRUE(monitor.pendingClassificationPids().empty());

    // Every refresh tries again, but the same process is reported as an error only once.
    helper.argumentsDefault = test::FakeHelperToolClient::failingNotInstalled();
    for (int i = 0; i < 3; ++i) {
        monitor.refreshApps();
        scheduler.runPending();
    }
    // One call that timed out plus three that failed.
    EXPECT_EQ(helper.argumentCalls.size(), 4u);
    // Reads the log anew at each call and counts critical messages only, so a failure logged at a
    // lower level does not add to the number.
    const auto errors = [&] {
        QStringList found;
        for (const auto& entry : logs.entries())
            if (entry.type == QtCriticalMsg && entry.message.contains(QStringLiteral("[variant] failed to get arguments")))
                found.append(entry.message);
        return found;
    };
    ASSERT_EQ(errors().size(), 1);
    // The single error is the timeout. The later failures have another cause and still add none,
    // so reports are limited per process and not per cause.
    EXPECT_TRUE(errors()[0].endsWith(QStringLiteral("Helper Tool did not respond in time")));
    EXPECT_TRUE(monitor.appVariantCache().empty());
    EXPECT_EQ(entry(230)->bundleIdentifier, kChromeBundle);

    // A new process under the same pid is a new process: its first failure is reported.
    workspace.endApp(230, false);
    // The pid is reused with a start time other than its default, which is what marks it as a
    // different process.
    workspace.addApp({.pid = 230, .bundleIdentifier = kChromeBundle, .startTime = 777});
    monitor.refreshApps();
    scheduler.runPending();
    ASSERT_EQ(errors().size(), 2);
    EXPECT_TRUE(errors()[1].endsWith(QStringLiteral("Helper Tool not installed")));
}

} // namespace
} // namespace orvo
