// Rules and list entries under the identifier of an application no desktop entry names last while
// the process they were made for runs, and never pass to another process that takes its pid.
#include "processes/ProcessEntries.h"

#include "settings/UserSettings.h"
#include "support/FakeProcessTable.h"
#include "support/ManualScheduler.h"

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
    ProcessEntries entries;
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
