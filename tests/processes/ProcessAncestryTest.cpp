// Whether a process belongs to an application's tree, read when a signal names the process: deep
// and fresh children count, chains are remembered per process and never across a reuse of a pid.
#include "processes/ProcessAncestry.h"

#include "support/FakeProcessTable.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::FakeProcessTable;
using orvo::test::ManualScheduler;

namespace {

constexpr pid_t kApp = 100;
constexpr pid_t kShell = 200;
constexpr pid_t kOther = 900;

class ProcessAncestryTest : public ::testing::Test {
protected:
    ProcessAncestryTest()
    {
        add(kApp, 1, 10);
        add(kShell, kApp, 20);
        add(kOther, 1, 15);
    }

    void add(pid_t pid, pid_t ppid, std::uint64_t startTime)
    {
        FakeProcessTable::Process process;
        process.ppid = ppid;
        process.startTime = startTime;
        table.processes.insert_or_assign(pid, process);
    }

    ManualScheduler scheduler;
    FakeProcessTable table;
    ProcessAncestry ancestry;
};

TEST_F(ProcessAncestryTest, AProcessStartedAnyTimeBelowTheApplicationBelongsToIt)
{
    const std::set<std::int32_t> app{kApp};
    EXPECT_TRUE(ancestry.isWithin(kApp, app));
    EXPECT_TRUE(ancestry.isWithin(kShell, app));
    EXPECT_FALSE(ancestry.isWithin(kOther, app));

    // A player started by the shell a moment ago, and one started by that player.
    add(300, kShell, 30);
    add(301, 300, 31);
    EXPECT_TRUE(ancestry.isWithin(300, app));
    EXPECT_TRUE(ancestry.isWithin(301, app));
    const auto chain = ancestry.ancestors(301);
    ASSERT_TRUE(chain);
    EXPECT_EQ(*chain, (std::vector<ProcessAncestry::Process>{{300, 30}, {kShell, 20}, {kApp, 10}}));

    // Roots of init or below never match, gone processes belong nowhere.
    EXPECT_FALSE(ancestry.isWithin(kShell, {1}));
    EXPECT_FALSE(ancestry.isWithin(4242, app));
    EXPECT_FALSE(ancestry.isWithin(kShell, {}));

    // Another root of the application (a related process, a folded instance) counts the same.
    add(400, kOther, 40);
    EXPECT_TRUE(ancestry.isWithin(400, {kApp, kOther}));
}

TEST_F(ProcessAncestryTest, ChainsAreRememberedPerProcessForAFewSeconds)
{
    add(300, kShell, 30);
    ASSERT_TRUE(ancestry.isWithin(300, {kApp}));

    // Asked again, only the process itself (its start time is the key) and the root (still the same
    // process?) are read; a sibling stops at the parent already walked.
    table.forgetReads();
    EXPECT_TRUE(ancestry.isWithin(300, {kApp}));
    EXPECT_EQ(table.reads().pids(), (std::set<pid_t>{300, kApp}));
    add(301, kShell, 31);
    table.forgetReads();
    EXPECT_TRUE(ancestry.isWithin(301, {kApp}));
    EXPECT_EQ(table.reads().pids(), (std::set<pid_t>{301, kShell, kApp}));

    // The shell ends and its player is adopted by init: the remembered chain may keep the
    // application a moment longer, and is walked afresh once it has expired.
    table.processes.erase(kShell);
    table.processes[300].ppid = 1;
    EXPECT_TRUE(ancestry.isWithin(300, {kApp}));
    scheduler.advance(ProcessAncestry::kChainLifetime);
    EXPECT_FALSE(ancestry.isWithin(300, {kApp}));
}

TEST_F(ProcessAncestryTest, NothingIsCarriedAcrossAReusedPid)
{
    add(300, kShell, 30);
    ASSERT_TRUE(ancestry.isWithin(300, {kApp}));

    // The player's pid now names a process of another tree: a new key, walked afresh at once.
    add(300, kOther, 50);
    EXPECT_FALSE(ancestry.isWithin(300, {kApp}));
    EXPECT_TRUE(ancestry.isWithin(300, {kOther}));

    // The application's pid names another process now: a chain remembered through the old one no
    // longer leads to the application.
    add(301, kShell, 31);
    ASSERT_TRUE(ancestry.isWithin(301, {kApp}));
    add(kApp, kOther, 60);
    EXPECT_FALSE(ancestry.isWithin(301, {kApp}));

    // A parent younger than its child is a pid taken over while the child was read: the chain ends.
    add(302, 303, 70);
    add(303, kApp, 80);
    EXPECT_FALSE(ancestry.isWithin(302, {kApp}));
}

TEST_F(ProcessAncestryTest, TheWalkIsBounded)
{
    // 100 generations below the application.
    pid_t parent = kApp;
    for (pid_t pid = 1000; pid < 1100; ++pid) {
        add(pid, parent, std::uint64_t(pid));
        parent = pid;
    }
    EXPECT_TRUE(ancestry.isWithin(1000 + ProcessAncestry::kMaxDepth - 1, {kApp}));
    EXPECT_FALSE(ancestry.isWithin(1099, {kApp}));
    EXPECT_TRUE(ancestry.isWithin(1099, {1099 - ProcessAncestry::kMaxDepth}));
    const auto chain = ancestry.ancestors(1099);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->size(), std::size_t(ProcessAncestry::kMaxDepth));

    // A parent loop (a table that lies) ends at the bound too.
    add(2000, 2001, 5);
    add(2001, 2000, 5);
    EXPECT_FALSE(ancestry.isWithin(2000, {kApp}));
}

TEST_F(ProcessAncestryTest, TheTreeOfRootsIsListedFromTheWholeTable)
{
    add(300, kShell, 30);
    add(301, 300, 31);
    add(400, kOther, 40);
    EXPECT_EQ(ancestry.descendants({kApp}), (std::vector<pid_t>{kShell, 300, 301}));
    EXPECT_EQ(ancestry.descendants({kApp, kOther}), (std::vector<pid_t>{kShell, 300, 301, 400}));
    EXPECT_TRUE(ancestry.descendants({1}).empty());
}

TEST(ProcessAncestrySharedTest, ChainsOfOneSharedTableAreNotTakenForAnother)
{
    ManualScheduler scheduler;
    auto first = std::make_unique<FakeProcessTable>();
    first->processes[kShell] = {.ppid = kApp, .startTime = 20};
    first->processes[kApp] = {.ppid = 1, .startTime = 10};
    ProcessAncestry ancestry;
    ASSERT_TRUE(ancestry.isWithin(kShell, {kApp}));
    first.reset();

    FakeProcessTable second;
    second.processes[kShell] = {.ppid = kOther, .startTime = 20};
    second.processes[kApp] = {.ppid = 1, .startTime = 10};
    second.processes[kOther] = {.ppid = 1, .startTime = 15};
    EXPECT_FALSE(ancestry.isWithin(kShell, {kApp}));
    EXPECT_TRUE(ancestry.isWithin(kShell, {kOther}));
}

} // namespace
