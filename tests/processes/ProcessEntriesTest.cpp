// Rules and list entries under the identifier of an application no desktop entry names last while
// the process they were made for runs, and never pass to another process that takes its pid.
#include "processes/ProcessEntries.h"

#include "settings/UserSettings.h"
#include "support/FakeProcessTable.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeProcessTable;

namespace {

AppInfo unknownScript(pid_t pid, std::uint64_t startTime)
{
    auto running = std::make_shared<RunningApplication>(
        RunningApplication::Facts{.processIdentifier = pid, .processStartTime = startTime, .localizedName = QStringLiteral("script")});
    return AppInfo(running);
}

class ProcessEntriesTest : public ::testing::Test {
protected:
    // Every list and a rule under the key.
    void enter(const QString& key)
    {
        settings.whitelist.modify([&](auto& l) { l.push_back(key); });
        settings.blacklist.modify([&](auto& l) { l.push_back(key); });
        settings.instantTaskApps.modify([&](auto& l) { l.push_back(key); });
        settings.dockAutoQuitExclusions.modify([&](auto& l) { l.push_back(key); });
        settings.appConfigs.modify([&](auto& rules) { rules.insert_or_assign(key, AppConfig(key, QStringLiteral("script"))); });
    }
    bool entered(const QString& key) const
    {
        const auto in = [&](const std::vector<QString>& list) { return std::find(list.begin(), list.end(), key) != list.end(); };
        const bool all = in(settings.whitelist.get()) && in(settings.blacklist.get()) && in(settings.instantTaskApps.get())
            && in(settings.dockAutoQuitExclusions.get()) && settings.appConfigs->count(key);
        const bool none = !in(settings.whitelist.get()) && !in(settings.blacklist.get()) && !in(settings.instantTaskApps.get())
            && !in(settings.dockAutoQuitExclusions.get()) && !settings.appConfigs->count(key);
        EXPECT_TRUE(all || none) << "in some lists only";
        return all;
    }

    test::ManualScheduler scheduler;
    FakeProcessTable table;
    UserSettings settings;
    QTemporaryDir folder;
    QString statePath = folder.filePath(QStringLiteral("Orvo/process-entries.json"));
    ProcessEntries entries{statePath, QStringLiteral("boot-1")};
};

} // namespace

TEST_F(ProcessEntriesTest, AnEntryLastsWhileItsProcessRunsAndNeverPassesToTheNextHolderOfItsPid)
{
    const QString stored = AppInfo::unknownApplicationKey(40);
    const QString made = AppInfo::unknownApplicationKey(41);
    const QString program = QStringLiteral("org.example.Editor");
    settings.whitelist = {program};
    enter(stored);
    table.processes[40] = {.ppid = 1, .startTime = 400};
    table.processes[41] = {.ppid = 1, .startTime = 410};

    // Found when the program starts: made for a process of an earlier run, which cannot be told
    // from the one that holds the pid now.
    entries.prune(settings, {unknownScript(40, 400)}, table);
    EXPECT_FALSE(entered(stored));

    // Made now for a listed process: it lasts while that process runs, listed or not.
    enter(made);
    entries.prune(settings, {unknownScript(41, 410)}, table);
    EXPECT_TRUE(entered(made));
    entries.prune(settings, {}, table);
    EXPECT_TRUE(entered(made)) << "still running, though no longer listed";

    // Its pid taken by another process: the entry does not pass to it.
    table.processes[41] = {.ppid = 1, .startTime = 999};
    entries.prune(settings, {unknownScript(41, 999)}, table);
    EXPECT_FALSE(entered(made));

    // Made for a process that has ended already, and one whose process ends.
    const QString late = AppInfo::unknownApplicationKey(42);
    enter(late);
    entries.prune(settings, {}, table);
    EXPECT_FALSE(entered(late));
    enter(made);
    entries.prune(settings, {unknownScript(41, 999)}, table);
    ASSERT_TRUE(entered(made));
    table.processes.erase(41);
    entries.prune(settings, {}, table);
    EXPECT_FALSE(entered(made));

    EXPECT_EQ(settings.whitelist.get(), std::vector<QString>{program}) << "entries that name a program stay";
}

TEST_F(ProcessEntriesTest, AnEntryOutlivesARestartOfOrvoWhileItsProcessRunsInTheSameBoot)
{
    const QString running = AppInfo::unknownApplicationKey(50);
    const QString retaken = AppInfo::unknownApplicationKey(51);
    table.processes[50] = {.ppid = 1, .startTime = 500};
    table.processes[51] = {.ppid = 1, .startTime = 510};
    enter(running);
    enter(retaken);
    entries.prune(settings, {}, table); // found at the start, with no record: made in an earlier run
    ASSERT_FALSE(entered(running));
    enter(running);
    enter(retaken);
    entries.prune(settings, {unknownScript(50, 500), unknownScript(51, 510)}, table);
    ASSERT_TRUE(entered(running));
    ASSERT_TRUE(entered(retaken));

    // Orvo starts again: 50 still runs, 51's pid went to another process meanwhile.
    table.processes[51] = {.ppid = 1, .startTime = 777};
    ProcessEntries restarted{statePath, QStringLiteral("boot-1")};
    restarted.prune(settings, {}, table);
    EXPECT_TRUE(entered(running));
    EXPECT_FALSE(entered(retaken));

    // After a reboot the same pid and start time name another process.
    ProcessEntries rebooted{statePath, QStringLiteral("boot-2")};
    rebooted.prune(settings, {}, table);
    EXPECT_FALSE(entered(running));
}

TEST_F(ProcessEntriesTest, ADamagedOrForeignRecordKeepsNothing)
{
    const QString key = AppInfo::unknownApplicationKey(60);
    table.processes[60] = {.ppid = 1, .startTime = 600};
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("Orvo"))));
    for (const QByteArray& text : {QByteArray("{\"bootId\": \"boot-1\", \"entries\": {\"com.lumbra.unknown.60\": 6"),
                                   QByteArray("{\"bootId\": \"boot-1\", \"entries\": {\"com.lumbra.unknown.60\": -600}}"),
                                   QByteArray("[\"com.lumbra.unknown.60\", 600]")}) {
        QFile file(statePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        enter(key);
        ProcessEntries fresh{statePath, QStringLiteral("boot-1")};
        fresh.prune(settings, {unknownScript(60, 600)}, table);
        EXPECT_FALSE(entered(key)) << text.constData();
    }
}

// Where the boot cannot be told, the pid and start time alone name the process: an entry outlives
// a restart of Orvo while that process runs, and the log says why each other entry goes.
TEST_F(ProcessEntriesTest, WithoutABootIdAnEntryLastsWhileAProcessWithItsPidAndStartTimeRuns)
{
    const QString running = AppInfo::unknownApplicationKey(70);
    const QString retaken = AppInfo::unknownApplicationKey(71);
    const QString ended = AppInfo::unknownApplicationKey(72);
    table.processes[70] = {.ppid = 1, .startTime = 700};
    table.processes[71] = {.ppid = 1, .startTime = 710};
    table.processes[72] = {.ppid = 1, .startTime = 720};
    ProcessEntries noBoot{statePath, QString()};
    noBoot.prune(settings, {}, table);
    for (const QString& key : {running, retaken, ended})
        enter(key);
    noBoot.prune(settings, {}, table);
    ASSERT_TRUE(entered(running) && entered(retaken) && entered(ended));

    table.processes[71] = {.ppid = 1, .startTime = 999};
    table.processes.erase(72);
    test::LogCapture log;
    ProcessEntries restarted{statePath, QString()};
    restarted.prune(settings, {}, table);
    EXPECT_TRUE(entered(running));
    EXPECT_FALSE(entered(retaken));
    EXPECT_FALSE(entered(ended));
    EXPECT_TRUE(log.contains(QStringLiteral("dropping the rule and list entries of %1: the process they were made for has ended and "
                                            "another one has its pid")
                                 .arg(retaken)));
    EXPECT_TRUE(log.contains(
        QStringLiteral("dropping the rule and list entries of %1: the process they were made for is no longer running").arg(ended)));
    EXPECT_FALSE(log.contains(running));

    // A record that tells no boot is judged by pid and start time even where the boot can be told.
    ProcessEntries told{statePath, QStringLiteral("boot-9")};
    told.prune(settings, {}, table);
    EXPECT_TRUE(entered(running));
}
