#include "helperclient/MaintenanceScreenModel.h"
#include "support/FakeHelperToolClient.h"
#include "support/MaintenanceProcessFixture.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::FakeHelperToolClient;
using Type = MaintenanceProcess::ProcessType;
using Model = MaintenanceScreenModel;

constexpr std::int32_t kMe = 1000;

MaintenanceProcess proc(std::int32_t pid, std::int32_t ppid, std::int32_t uid, Type type = Type::running, std::int32_t pgid = 0)
{
    return test::makeProcess(pid, ppid, uid, type, pgid);
}

// A group rendered as "uid:[pid(children) ...]" so trees compare at a glance.
std::string render(const std::vector<Model::ProcessNode>& nodes)
{
    std::string out;
    for (const auto& node : nodes) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(node.process.pid);
        if (node.children)
            out += '(' + render(*node.children) + ')';
    }
    return out;
}

std::string render(const std::vector<Model::UserGroup>& groups)
{
    std::string out;
    for (const auto& g : groups) {
        if (!out.empty())
            out += " | ";
        out += std::to_string(g.uid) + ':' + render(g.roots);
    }
    return out;
}

// init(1, root) -> daemon(100, root) -> shell(200, me) -> zombie(201, me) and editor(202, me);
// orphan(300, me) under init; root's zombie(400) under daemon 100; other user's 500 under my shell;
// root's plain process 600 under init.
std::vector<MaintenanceProcess> machine()
{
    return {
        proc(202, 200, kMe), proc(1, 0, 0, Type::parent), proc(100, 1, 0, Type::parent), proc(200, 100, kMe, Type::parent),
        proc(201, 200, kMe, Type::zombie), proc(300, 1, kMe, Type::orphan, 300), proc(400, 100, 0, Type::zombie),
        proc(500, 200, 2000), proc(600, 1, 0),
    };
}

class MaintenanceScreenModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake.scanResult = machine();
        model.setCurrentUid(kMe);
    }
    test::ManualScheduler scheduler;
    FakeHelperToolClient fake;
    Model model{&fake};
};

TEST_F(MaintenanceScreenModelTest, GroupingUnderFiltersAndShowSystem)
{
    struct Case {
        const char* name;
        Model::FilterMode filter;
        bool showSystem;
        std::string expected;
    };
    const std::vector<Case> cases{
        // Root's zombie is shown with its root-owned ancestors from pid 2 up; the root group holds them; my group is
        // first; my shell's parent is root's, so the shell is a root of my group; uid 2000's child of
        // my shell is a root of its own group.
        // The ancestor walk stops below pid 2, so init stays hidden; with everything shown, a process
        // whose parent is init is still a root, so 100 is listed under 1 and on its own.
        {"all, system hidden", Model::FilterMode::all, false, "1000:300 200(201 202) | 0:100(400) | 2000:500"},
        {"all, system shown", Model::FilterMode::all, true, "1000:300 200(201 202) | 0:1(100(400) 600) 100(400) 600 | 2000:500"},
        {"zombies", Model::FilterMode::zombie, false, "1000:200(201) | 0:100(400)"},
        {"orphans", Model::FilterMode::orphan, false, "1000:300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.setFilterMode(c.filter);
        model.setShowSystemProcesses(c.showSystem);
        EXPECT_EQ(render(model.buildUserGroups(machine())), c.expected);
    }
}

TEST_F(MaintenanceScreenModelTest, RootsAreOrderedByTypeThenPidAndChildrenByPid)
{
    const std::vector<MaintenanceProcess> list{
        proc(50, 1, kMe), proc(40, 1, kMe, Type::parent), proc(30, 1, kMe, Type::orphan), proc(60, 1, kMe, Type::zombie),
        proc(45, 40, kMe, Type::zombie), proc(41, 40, kMe), proc(10, 1, kMe),
    };
    const auto groups = model.buildUserGroups(list);
    EXPECT_EQ(render(groups), "1000:60 30 40(41 45) 10 50");
    ASSERT_EQ(groups.size(), 1u);
    std::vector<std::int32_t> flat;
    for (const auto& p : Model::flatList(groups[0]))
        flat.push_back(p.pid);
    EXPECT_EQ(flat, (std::vector<std::int32_t>{10, 30, 40, 41, 45, 50, 60}));
}

TEST_F(MaintenanceScreenModelTest, OddScansDoNotStopTheScreen)
{
    // A pid that is its own parent, a two-process cycle, a process without a uid and the
    // kernel's "nobody" id above 2^31.
    MaintenanceProcess nobody = proc(70, 1, std::int32_t(std::uint32_t(4294967294u)));
    const std::vector<MaintenanceProcess> list{proc(5, 5, kMe), proc(6, 7, kMe), proc(7, 6, kMe), proc(8, 1, -1), nobody};
    model.setShowSystemProcesses(true);
    const auto groups = model.buildUserGroups(list);
    EXPECT_EQ(render(groups), "1000:5 | 4294967294:70 | 4294967295:8");
    model.setFilterMode(Model::FilterMode::zombie);
    EXPECT_TRUE(model.buildUserGroups({proc(9, 10, kMe, Type::zombie), proc(10, 9, kMe)}).size() <= 1);
}

TEST_F(MaintenanceScreenModelTest, GroupsOfTheCurrentUserThenRootThenByUid)
{
    const auto groups = model.buildUserGroups({proc(10, 1, 3000), proc(11, 1, 0, Type::orphan), proc(12, 1, 2000), proc(13, 1, kMe)});
    std::vector<std::uint32_t> uids;
    for (const auto& g : groups)
        uids.push_back(g.uid);
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{1000, 0, 2000, 3000}));
}

TEST_F(MaintenanceScreenModelTest, ScanPreselectsEveryZombieAndKeepsOldResultOnFailure)
{
    EXPECT_TRUE(model.isScanning());
    model.setFilterMode(Model::FilterMode::orphan);
    model.startScan();
    EXPECT_FALSE(model.isScanning());
    // Zombies hidden by the filter are selected too.
    EXPECT_EQ(model.selectedPids(), (std::set<std::int32_t>{201, 400}));
    EXPECT_EQ(render(model.userGroups()), "1000:300");

    fake.onScan = [](auto reply) { reply(std::nullopt, std::make_exception_ptr(HelperToolError::notInstalled())); };
    model.startScan();
    EXPECT_EQ(model.error(), QStringLiteral("The helper tool is not installed"));
    EXPECT_EQ(model.processes().size(), machine().size());
    EXPECT_EQ(model.selectedPids(), (std::set<std::int32_t>{201, 400}));
    EXPECT_FALSE(model.isScanning());

    // A helper that never answers ends the scan with the time-out, sized to the machine.
    fake.onScan = [](auto) {};
    fake.processCount = 400;
    model.startScan();
    EXPECT_FALSE(model.error());
    EXPECT_TRUE(model.isScanning());
    scheduler.advance(HelperToolClient::replyTimeout(400));
    EXPECT_EQ(model.error(), QStringLiteral("The helper tool did not respond in time"));
    EXPECT_FALSE(model.isScanning());
}

TEST_F(MaintenanceScreenModelTest, SelectionToggles)
{
    model.startScan();
    model.setShowSystemProcesses(true);
    const auto& mine = model.userGroups().front();
    ASSERT_EQ(mine.uid, 1000u);
    const auto& shell = mine.roots[1];
    ASSERT_EQ(shell.process.pid, 200);
    // 201 is preselected: a partly selected subtree gets all of it, then loses all of it.
    model.toggleSubtree(shell);
    EXPECT_EQ(model.selectedPids(), (std::set<std::int32_t>{200, 201, 202, 400}));
    model.toggleSubtree(shell);
    EXPECT_EQ(model.selectedPids(), (std::set<std::int32_t>{400}));
    model.toggleProcess(shell.process);
    model.toggleProcess(shell.process);
    EXPECT_EQ(model.selectedPids(), (std::set<std::int32_t>{400}));

    EXPECT_FALSE(model.isGroupFullySelected(mine));
    model.toggleGroup(mine);
    EXPECT_TRUE(model.isGroupFullySelected(mine));
    EXPECT_EQ(model.selectedPids(), (std::set<std::int32_t>{200, 201, 202, 300, 400}));
    model.toggleGroup(mine);
    EXPECT_EQ(model.selectedPids(), (std::set<std::int32_t>{400}));
    // A filter change keeps the selection.
    model.setFilterMode(Model::FilterMode::orphan);
    EXPECT_EQ(model.selectedPids(), (std::set<std::int32_t>{400}));
}

TEST_F(MaintenanceScreenModelTest, TerminateSelectedCountsWhatANewScanNoLongerFinds)
{
    fake.scanResult[3].startTime = 77; // shell 200
    model.startScan();
    model.toggleProcess(proc(200, 0, 0));
    model.toggleProcess(proc(300, 0, 0));
    // The helper signals all four, but the zombies stay until their parents reap them, and pid 300
    // is taken by a new process by the time of the new scan.
    fake.onTerminateProcesses = [&](const auto& sent, auto reply) {
        auto after = machine();
        std::erase_if(after, [](const MaintenanceProcess& p) { return p.pid == 200; });
        for (auto& p : after)
            if (p.pid == 300)
                p.startTime = 5;
        fake.scanResult = after;
        reply(std::int64_t(sent.size()), nullptr);
    };
    model.terminateSelected();
    ASSERT_EQ(fake.terminateProcessesCalls.size(), 1u);
    std::set<std::int32_t> sent;
    for (const auto& p : fake.terminateProcessesCalls[0]) {
        sent.insert(p.pid);
        if (p.pid == 200) {
            EXPECT_EQ(p.startTime, 77u) << "the start time goes with the pid";
        }
    }
    EXPECT_EQ(sent, (std::set<std::int32_t>{200, 201, 300, 400}));
    // 300 has no start time in the first scan, so the new process counts as the same one.
    EXPECT_EQ(model.cleanedCount(), 1);
    EXPECT_TRUE(model.selectedPids().empty());
    EXPECT_FALSE(model.isCleaning());

    model.finish();
    EXPECT_FALSE(model.cleanedCount());
    EXPECT_EQ(fake.scanCalls, 3);
}

TEST_F(MaintenanceScreenModelTest, TerminateFailuresKeepTheSelection)
{
    model.startScan();
    fake.onTerminateProcesses = [](const auto&, auto reply) {
        reply(std::nullopt, std::make_exception_ptr(HelperRemoteError(QStringLiteral("d"), 1, QStringLiteral("Operation not permitted"))));
    };
    model.terminateSelected();
    EXPECT_EQ(model.error(), QStringLiteral("Operation not permitted"));
    EXPECT_EQ(model.selectedPids(), (std::set<std::int32_t>{201, 400}));
    EXPECT_FALSE(model.isCleaning());
    EXPECT_FALSE(model.cleanedCount());
}

TEST_F(MaintenanceScreenModelTest, GroupTerminationRescansOrShowsTheError)
{
    model.startScan();
    model.terminateGroup(300);
    EXPECT_EQ(fake.terminateGroupCalls, (std::vector<std::vector<std::int32_t>>{{300}}));
    EXPECT_EQ(fake.scanCalls, 2);
    EXPECT_FALSE(model.isCleaning());

    fake.onTerminateGroups = [](const auto&, auto) {};
    model.terminateGroup(300);
    EXPECT_TRUE(model.isCleaning());
    scheduler.advance(HelperToolClient::replyTimeout(1));
    EXPECT_EQ(model.error(), QStringLiteral("The helper tool did not respond in time"));
    EXPECT_FALSE(model.isCleaning());
    EXPECT_EQ(fake.scanCalls, 2);
}

TEST_F(MaintenanceScreenModelTest, AClosedScreenIgnoresLateResults)
{
    FakeHelperToolClient::ScanReply pending;
    fake.onScan = [&](auto reply) { pending = reply; };
    {
        Model shortLived(&fake);
        shortLived.startScan();
    }
    ASSERT_TRUE(pending);
    pending(machine(), nullptr); // must not touch the gone model
    scheduler.advance(3);
}

} // namespace
} // namespace orvo
