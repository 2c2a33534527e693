#include "platform/ProcessTable.h"
#include "processes/ProcessMonitor.h"
#include "settings/UserSettings.h"
#include "support/FakeHelperToolClient.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>

namespace orvo {
namespace {

// Owners and command lines of a few processes; everything else does not exist.
class FakeProcessTable final : public ProcessTable {
public:
    FakeProcessTable() { ProcessTable::setShared(this); }
    ~FakeProcessTable() override { ProcessTable::setShared(nullptr); }

    std::map<pid_t, uid_t> owners;
    std::map<pid_t, QStringList> commandLines;

    std::vector<pid_t> allProcessIdentifiers() const override
    {
        std::vector<pid_t> pids;
        for (const auto& [pid, uid] : owners)
            pids.push_back(pid);
        return pids;
    }
    std::optional<ProcessStat> stat(pid_t pid) const override
    {
        const auto it = owners.find(pid);
        if (it == owners.end())
            return std::nullopt;
        ProcessStat stat;
        stat.pid = pid;
        stat.uid = it->second;
        stat.startTime = test::FakeWorkspace::defaultStartTime(pid);
        return stat;
    }
    std::vector<ProcessStat> snapshot() const override
    {
        std::vector<ProcessStat> all;
        for (pid_t pid : allProcessIdentifiers())
            all.push_back(*stat(pid));
        return all;
    }
    std::optional<QString> executablePath(pid_t) const override { return std::nullopt; }
    std::optional<QStringList> arguments(pid_t pid) const override
    {
        const auto it = commandLines.find(pid);
        return it == commandLines.end() ? std::nullopt : std::optional<QStringList>(it->second);
    }
    std::optional<QString> cgroup(pid_t) const override { return std::nullopt; }
    std::optional<QString> environmentValue(pid_t, const QString&) const override { return std::nullopt; }
};

const QString kChrome = QStringLiteral("com.google.Chrome");
const uid_t kOtherUser = ::getuid() + 1;

class ProcessMonitorVariantTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        monitor.settings = settings;
        settings->enableAdvancedProcessDetection = true;
    }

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
    FakeProcessTable table;
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    ProcessMonitor monitor;
};

TEST_F(ProcessMonitorVariantTest, ProfilesOfOtherUsersAreReadThroughTheHelperAndNameTheirEntries)
{
    workspace.addApp({.pid = 200, .bundleIdentifier = kChrome, .name = QStringLiteral("Chrome")});
    workspace.addApp({.pid = 201, .bundleIdentifier = kChrome, .name = QStringLiteral("Chrome")});
    table.owners = {{200, kOtherUser}, {201, kOtherUser}};
    helper.argumentsByPid[200] = {QStringLiteral("/opt/chrome/chrome"), QStringLiteral("--profile-directory=Work")};
    helper.argumentsByPid[201] = {QStringLiteral("/opt/chrome/chrome")};

    monitor.refreshApps();
    EXPECT_EQ(entry(200)->name, QStringLiteral("Chrome"));
    EXPECT_EQ(monitor.pendingClassificationPids(), (std::set<std::int32_t>{200, 201}));
    scheduler.runPending();

    const auto expected = AppVariantClassifier::classify(kChrome, helper.argumentsByPid[200], QStringLiteral("Chrome"));
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(monitor.appVariantCache().size(), 1u) << "only a found variant is kept";
    EXPECT_EQ(monitor.appVariantCache().at(200), *expected);
    EXPECT_TRUE(monitor.pendingClassificationPids().empty());
    EXPECT_EQ(entry(200)->name, QStringLiteral("Chrome ") + expected->displaySuffix);
    EXPECT_EQ(entry(200)->bundleIdentifier, kChrome + QLatin1Char('#') + expected->bundleSuffix);
    EXPECT_EQ(entry(201)->bundleIdentifier, kChrome);

    // The plain instance is asked about again at the next refresh; the classified one is not.
    helper.argumentCalls.clear();
    monitor.refreshApps();
    scheduler.runPending();
    EXPECT_EQ(helper.argumentCalls, (std::vector<pid_t>{201}));

    // Clearing the cache classifies every instance anew.
    helper.argumentCalls.clear();
    monitor.clearVariantCache();
    scheduler.runPending();
    EXPECT_EQ(helper.argumentCalls, (std::vector<pid_t>{200, 201}));
    EXPECT_TRUE(monitor.appVariantCache().count(200));
}

TEST_F(ProcessMonitorVariantTest, OwnProcessesAreReadFromTheProcessTable)
{
    workspace.addApp({.pid = 210, .bundleIdentifier = kChrome, .name = QStringLiteral("Chrome")});
    table.owners = {{210, ::getuid()}};
    table.commandLines[210] = {QStringLiteral("/opt/chrome/chrome"), QStringLiteral("--profile-directory=Home")};
    monitor.refreshApps();
    scheduler.runPending();
    EXPECT_TRUE(helper.argumentCalls.empty());
    EXPECT_TRUE(monitor.appVariantCache().count(210));
}

TEST_F(ProcessMonitorVariantTest, OnlyVariantCapableApplicationsAreClassifiedAndOnlyWithAdvancedDetection)
{
    auto editor = workspace.addApp({.pid = 220, .bundleIdentifier = QStringLiteral("org.example.Editor")});
    auto chrome = workspace.addApp({.pid = 221, .bundleIdentifier = kChrome});
    table.owners = {{220, kOtherUser}, {221, kOtherUser}};
    monitor.classifyVariantIfNeeded(editor);
    EXPECT_TRUE(monitor.pendingClassificationPids().empty());

    settings->enableAdvancedProcessDetection = false;
    monitor.classifyVariantIfNeeded(chrome);
    scheduler.runPending();
    EXPECT_TRUE(monitor.pendingClassificationPids().empty());
    EXPECT_TRUE(helper.argumentCalls.empty());
}

TEST_F(ProcessMonitorVariantTest, UnreadableArgumentsAreLoggedOnEveryRefreshAndNeverCached)
{
    test::LogCapture logs;
    workspace.addApp({.pid = 230, .bundleIdentifier = kChrome});
    table.owners = {{230, kOtherUser}};
    helper.argumentsDefault = test::FakeHelperToolClient::hanging();

    monitor.refreshApps();
    monitor.refreshApps(); // while the first is pending
    EXPECT_TRUE(logs.contains(QStringLiteral("[variant] pid 230 already pending, skipping")));
    scheduler.advance(2.0); // the helper never answers: the client gives up
    EXPECT_EQ(helper.argumentCalls.size(), 1u);
    EXPECT_TRUE(monitor.pendingClassificationPids().empty());

    helper.argumentsDefault = test::FakeHelperToolClient::failingNotInstalled();
    monitor.refreshApps();
    scheduler.runPending();
    const auto failures = logs.messages(QStringLiteral("ProcessMonitor")).filter(QStringLiteral("[variant] failed to get arguments for pid 230"));
    ASSERT_EQ(failures.size(), 2);
    EXPECT_TRUE(failures[0].endsWith(QStringLiteral("Helper Tool 响应超时")));
    EXPECT_TRUE(failures[1].endsWith(QStringLiteral("Helper Tool 未安装")));
    EXPECT_TRUE(monitor.appVariantCache().empty());
    EXPECT_EQ(entry(230)->bundleIdentifier, kChrome);
}

} // namespace
} // namespace orvo
