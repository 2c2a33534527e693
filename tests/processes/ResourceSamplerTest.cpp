/*
 * Tests how a sampler turns a process table into memory, CPU and process lists per application.
 * EditorTree writes made-up processes, a LinuxProcessTable or a recording subclass reads them, and
 * Host supplies the application list and takes each update through its hooks. sampleNow reads and
 * applies within the call, while the result of refreshResourceUsage is applied when the
 * ManualScheduler runs posted work. No sampler is handed the scheduler, yet each test that builds
 * one creates a scheduler first, because elapsed time and posted work go through it. Host and
 * table must outlive the sampler.
 */
#include "processes/ResourceSampler.h"
#include "support/ManualScheduler.h"
#include "support/ProcFixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <mutex>
#include <thread>

using namespace orvo;
using orvo::test::ManualScheduler;
using orvo::test::ProcFixture;

namespace {

// Leaving out the executable gives the sampler no folder to claim processes by, so such an entry
// is counted by its own pid and its descendants: pid 500 without a path ends with empty
// relatedPids and its own 50 MB. The bundle id doubles as the shown name.
RunningApplicationRef application(pid_t pid, const QString& bundleId, std::optional<QString> executable = std::nullopt)
{
    RunningApplication::Facts facts;
    facts.processIdentifier = pid;
    facts.bundleIdentifier = bundleId;
    facts.localizedName = bundleId;
    facts.executableURL = std::move(executable);
    return std::make_shared<RunningApplication>(facts);
}

// The monitor's side: its list, its totals, and how it applies a sample.
struct Host {
    // The hooks hand out this very vector and apply changes it in place, so a test can replace or
    // shorten it between a read and its result.
    std::vector<AppInfo> apps;
    bool advanced = false;
    double totalCPU = 0;
    double totalMemory = 0;
    int applied = 0;
    std::vector<bool> appliedOnMainThread;
    std::vector<ResourceUsageUpdate> updates;

    // The lambdas capture this, so a Host must stay at its address for as long as a sampler holds
    // its hooks.
    ResourceSampler::Host hooks()
    {
        // runningApps spells out a reference as its return type. Without it the lambda would
        // return a copy, and the reference that the hook promises would point to a temporary.
        return {
            .runningApps = [this]() -> const std::vector<AppInfo>& { return apps; },
            .advancedProcessDetection = [this] { return advanced; },
            .isVariantCapable = [](const QString& id) { return id == QStringLiteral("com.google.Chrome"); },
            .apply =
                [this](const ResourceUsageUpdate& update) {
                    ++applied;
                    // Records the fact instead of checking it here; the test with a real worker
                    // thread asserts it once the scheduler has run the posted work.
                    appliedOnMainThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
                    update.applyTo(apps);
                    // The totals move in steps, as a monitor's display would: from 0 to 118 MB the
                    // difference is well over half a unit, so the total becomes 118, while a
                    // change of 0.4 would leave it alone.
                    if (ResourceUsageUpdate::shouldPublishTotal(totalCPU, update.cpuSum))
                        totalCPU = update.cpuSum;
                    if (ResourceUsageUpdate::shouldPublishTotal(totalMemory, update.memorySum))
                        totalMemory = update.memorySum;
                    updates.push_back(update);
                },
        };
    }

    // The id has to be in the list, since the found element is returned as it is. The reference
    // ends when a test assigns a new list to apps.
    const AppInfo& app(std::int32_t id) const
    {
        return *std::find_if(apps.begin(), apps.end(), [&](const AppInfo& a) { return a.id == id; });
    }
};

// A fixture table that tells which reads ran, and on which thread.
class RecordingTable : public LinuxProcessTable {
public:
    using LinuxProcessTable::LinuxProcessTable;
    std::vector<ProcessStat> snapshot() const override
    {
        // Both snapshot methods leave the same word, and so do both stat methods, so a test can
        // state which kind of read ran without depending on whether owners were looked up.
        note("snapshot");
        return LinuxProcessTable::snapshot();
    }
    std::vector<ProcessStat> snapshotWithoutOwners() const override
    {
        note("snapshot");
        return LinuxProcessTable::snapshotWithoutOwners();
    }
    std::optional<ProcessStat> stat(pid_t pid) const override
    {
        note("stat");
        return LinuxProcessTable::stat(pid);
    }
    std::optional<ProcessStat> statWithoutOwner(pid_t pid) const override
    {
        note("stat");
        return LinuxProcessTable::statWithoutOwner(pid);
    }
    std::optional<std::vector<Instance>> instances() const override
    {
        note("listing");
        return LinuxProcessTable::instances();
    }
    // Returns a copy made under the lock, since a worker thread may be adding reads while the test
    // looks.
    std::vector<std::string> reads() const
    {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    std::thread::id lastThread() const
    {
        std::lock_guard lock(mutex_);
        return thread_;
    }
    // Empties the reads but keeps the thread, so until the next read lastThread still answers for
    // those made before the call.
    void clear()
    {
        std::lock_guard lock(mutex_);
        reads_.clear();
    }

private:
    // Folds a run of equal reads into one entry: a listing followed by nine stats leaves
    // "listing", "stat", so expectations do not depend on the number of processes. The thread is
    // stored even for a folded read, so lastThread speaks of the latest call.
    void note(const char* what) const
    {
        std::lock_guard lock(mutex_);
        if (reads_.empty() || reads_.back() != what)
            reads_.push_back(what);
        thread_ = std::this_thread::get_id();
    }
    // Mutable, as the const overrides have to record what they are asked.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> reads_;
    mutable std::thread::id thread_;
};

// An editor with a helper inside its folder, a child started from elsewhere with a grandchild, a
// second instance with a child, and unrelated processes (one in a folder whose name extends the
// editor's).
struct EditorTree {
    // The fixture holds what the table reads and the map holds the fields last written, because
    // changing one field means writing the whole process again.
    ProcFixture proc;
    std::map<pid_t, ProcFixture::Process> processes;

    EditorTree()
    {
        // Sizes are in MB. By folder, 100, 150 and 200 give 10 + 5 + 20; by descent, 151, 300 and
        // 301 give 1 + 30 + 2; so the editor's total is 68. A process added without a ppid gets
        // the fixture's default parent, pid 1.
        add({.pid = 1, .ppid = 0, .comm = "init", .rssPages = ProcFixture::pagesFor(1), .exe = QByteArray("/sbin/init")});
        add({.pid = 100, .comm = "editor", .rssPages = ProcFixture::pagesFor(10), .exe = QByteArray("/opt/Editor/editor")});
        add({.pid = 150, .comm = "editor", .rssPages = ProcFixture::pagesFor(5), .exe = QByteArray("/opt/Editor/editor")});
        add({.pid = 151, .ppid = 150, .comm = "sh", .rssPages = ProcFixture::pagesFor(1), .exe = QByteArray("/bin/sh")});
        add({.pid = 200, .comm = "helper", .rssPages = ProcFixture::pagesFor(20), .exe = QByteArray("/opt/Editor/lib/helper")});
        add({.pid = 300, .ppid = 100, .comm = "python3", .rssPages = ProcFixture::pagesFor(30), .exe = QByteArray("/usr/bin/python3")});
        add({.pid = 301, .ppid = 300, .comm = "cat", .rssPages = ProcFixture::pagesFor(2), .exe = QByteArray("/usr/bin/cat")});
        // The path /opt/EditorBeta begins with the text /opt/Editor, so a claim that compared bare
        // prefixes, without a closing slash, would count 40 MB too many.
        add({.pid = 400, .comm = "beta", .rssPages = ProcFixture::pagesFor(40), .exe = QByteArray("/opt/EditorBeta/beta")});
        add({.pid = 500, .comm = "other", .rssPages = ProcFixture::pagesFor(50), .exe = QByteArray("/usr/bin/other")});
    }
    // Adding a known pid again replaces its whole record. A different startTime makes it a new
    // process under an old pid; an unchanged one makes it the same process with new facts, such as
    // another parent.
    void add(const ProcFixture::Process& p)
    {
        processes[p.pid] = p;
        proc.write(p);
    }
    // Pid 150 is a second instance under the same entry. It is set by hand here, and its child 151
    // counts as the editor's through it.
    AppInfo editor(const QString& bundleId = QStringLiteral("org.example.Editor")) const
    {
        AppInfo app(application(100, bundleId, QStringLiteral("/opt/Editor/editor")));
        app.secondaryPids = {150};
        return app;
    }
    // Sets the total CPU time since the process began, not an addition: going from 1.0 to 2.0
    // means one more second. The pid must have come through add, as the map would otherwise supply
    // a blank record to write. A fraction of a tick is cut off.
    void setCPU(pid_t pid, double seconds)
    {
        processes[pid].utimeTicks = std::uint64_t(seconds * ProcFixture::ticksPerSecond());
        proc.write(processes[pid]);
    }
    // Starts from the stored record, so an earlier setCPU on the same pid keeps its effect.
    void setMemory(pid_t pid, double megabytes)
    {
        processes[pid].rssPages = ProcFixture::pagesFor(megabytes);
        proc.write(processes[pid]);
    }
};

// Runs a job inside the call that hands it over, so a test using it has no worker thread to wait
// for. The trailing underscore keeps the name apart from the keyword.
ResourceSampler::BackgroundRunner inline_()
{
    return [](std::function<void()> job) { job(); };
}

} // namespace

TEST(ResourceSampler, AnApplicationCountsItsFolderItsInstancesAndEveryDescendant)
{
    ManualScheduler scheduler;
    EditorTree tree;
    LinuxProcessTable table(tree.proc.root());
    Host host;
    host.apps = {tree.editor(), AppInfo(application(500, QStringLiteral("org.example.Other")))};
    ResourceSampler sampler(host.hooks(), &table, inline_());

    sampler.sampleNow(false);
    // The list comes out in ascending order and, for an entry that claims a folder, includes the
    // entry's own pids 100 and 150.
    EXPECT_EQ(host.app(100).relatedPids, (std::vector<std::int32_t>{100, 150, 151, 200, 300, 301}));
    EXPECT_NEAR(host.app(100).memoryUsage, 10 + 5 + 1 + 20 + 30 + 2, 0.01);
    EXPECT_TRUE(host.app(500).relatedPids.empty());
    EXPECT_NEAR(host.app(500).memoryUsage, 50, 0.01);
    EXPECT_NEAR(host.totalMemory, 118, 0.01);

    // Listed per profile, a variant-capable application claims nothing by folder.
    host.advanced = true;
    // Without the folder claim 200 drops out, and so do 100 and 150: what is left are the
    // descendants of the entry's own pids, not those pids themselves.
    host.apps = {tree.editor(QStringLiteral("com.google.Chrome"))};
    sampler.sampleNow(false);
    EXPECT_EQ(host.app(100).relatedPids, (std::vector<std::int32_t>{151, 300, 301}));
}

// Demo rows stand for made-up processes (one of them a pid that happens to exist): whatever a
// sample reads, they keep the figures they were given.
TEST(ResourceSampler, DemoRowsKeepTheirFiguresThroughEverySample)
{
    ManualScheduler scheduler;
    EditorTree tree;
    LinuxProcessTable table(tree.proc.root());
    Host host;
    // Pid 500 exists in the tree with 50 MB, so a sample that matched rows by pid alone would
    // overwrite the 812. Pid 9001 is in no table, and its row must not fall to zero for that.
    AppInfo taken(500, QStringLiteral("com.example.Sample"), QStringLiteral("Sample"));
    AppInfo madeUp(9001, QStringLiteral("com.example.Other"), QStringLiteral("Other"));
    taken.memoryUsage = 812;
    taken.cpuUsage = 3.5;
    madeUp.memoryUsage = 256;
    host.apps = {tree.editor(), taken, madeUp};
    ResourceSampler sampler(host.hooks(), &table, inline_());

    // The full sample goes first because a targeted one reads the processes already known: it
    // reaches all 68 MB through the pids that the full one found.
    for (const bool targeted : {false, true}) {
        SCOPED_TRACE(targeted ? "targeted" : "full");
        sampler.sampleNow(targeted);
        EXPECT_NEAR(host.app(100).memoryUsage, 68, 0.01) << "the real row is sampled";
        EXPECT_EQ(host.app(500).memoryUsage, 812);
        EXPECT_EQ(host.app(500).cpuUsage, 3.5);
        EXPECT_TRUE(host.app(500).relatedPids.empty());
        EXPECT_EQ(host.app(9001).memoryUsage, 256);
    }
}

// A suite ships several applications in one folder; each is listed on its own and must not count
// (or be protected by) the others' processes. The launcher that started both belongs to neither
// application's tree, so both still claim it by folder.
TEST(ResourceSampler, AFolderClaimLeavesAnotherListedApplicationsProcessesToIt)
{
    ManualScheduler scheduler;
    ProcFixture proc;
    const auto add = [&](pid_t pid, pid_t ppid, const char* exe, double megabytes) {
        proc.write({.pid = pid, .ppid = ppid, .comm = "suite", .rssPages = ProcFixture::pagesFor(megabytes), .exe = QByteArray(exe)});
    };
    // Pid 690 sits in the shared folder and started both applications, so its 1 MB counts in both:
    // 13 for pid 700 and 33 for pid 800. Pid 802 lies outside the folder and belongs to 800 by
    // descent through 801.
    add(690, 1, "/opt/Suite/launcher", 1);
    add(700, 690, "/opt/Suite/writer", 10);
    add(701, 700, "/opt/Suite/renderer", 2);
    add(800, 690, "/opt/Suite/sheets", 20);
    add(801, 800, "/opt/Suite/renderer", 4);
    add(802, 801, "/usr/bin/cat", 8);
    LinuxProcessTable table(proc.root());
    Host host;
    host.apps = {AppInfo(application(700, QStringLiteral("org.example.Writer"), QStringLiteral("/opt/Suite/writer"))),
                 AppInfo(application(800, QStringLiteral("org.example.Sheets"), QStringLiteral("/opt/Suite/sheets")))};
    ResourceSampler sampler(host.hooks(), &table, inline_());

    for (const bool targeted : {false, true}) {
        SCOPED_TRACE(targeted ? "targeted" : "full");
        sampler.sampleNow(targeted);
        EXPECT_EQ(host.app(700).relatedPids, (std::vector<std::int32_t>{690, 700, 701}));
        EXPECT_NEAR(host.app(700).memoryUsage, 1 + 10 + 2, 0.01);
        EXPECT_EQ(host.app(800).relatedPids, (std::vector<std::int32_t>{690, 800, 801, 802}));
        EXPECT_NEAR(host.app(800).memoryUsage, 1 + 20 + 4 + 8, 0.01);
    }
}

TEST(ResourceSampler, AttributesARealProcessTree)
{
    ManualScheduler scheduler;
    // timeout runs its command as a child: timeout -> timeout -> cat, all from argument vectors.
    QProcess root;
    root.start(QStringLiteral("timeout"), {QStringLiteral("30"), QStringLiteral("timeout"), QStringLiteral("30"),
                                           QStringLiteral("cat")});
    ASSERT_TRUE(root.waitForStarted());
    // waitForStarted vouches for the outer timeout alone. A sample taken right after it could come
    // before the inner timeout or cat exists, so the test waits for the echo of this line.
    root.write("ready\n");
    ASSERT_TRUE(root.waitForReadyRead(10000)) << "cat answers once the whole tree runs";

    Host host;
    host.apps = {AppInfo(application(pid_t(root.processId()), QStringLiteral("org.example.Tree")))};
    // With no table given, the sampler reads the machine's real processes. The entry has no
    // executable path, so nothing is claimed by folder and the root itself stays out of
    // relatedPids, which leaves its two descendants.
    ResourceSampler sampler(host.hooks(), nullptr, inline_());
    sampler.sampleNow(false);

    const auto& related = host.apps[0].relatedPids;
    ASSERT_EQ(related.size(), 2u);
    LinuxProcessTable table;
    std::vector<QString> names;
    for (std::int32_t pid : related) {
        const auto stat = table.stat(pid);
        ASSERT_TRUE(stat);
        names.push_back(stat->comm);
    }
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("timeout"), QStringLiteral("cat")}));
    EXPECT_GT(host.apps[0].memoryUsage, 0);

    // End of input makes cat exit, and each timeout exits once its command has ended. The 30
    // seconds are a limit in case that does not happen.
    root.closeWriteChannel();
    EXPECT_TRUE(root.waitForFinished(10000));
}

TEST(ResourceSampler, CPUIsAPercentOfOneCPUSmoothedOverSamples)
{
    ManualScheduler scheduler;
    EditorTree tree;
    LinuxProcessTable table(tree.proc.root());
    Host host;
    host.apps = {tree.editor()};
    ResourceSampler sampler(host.hooks(), &table, inline_());

    // This sample stores the CPU times that the next one subtracts from its own.
    scheduler.advance(2);
    sampler.sampleNow(false);
    EXPECT_EQ(host.app(100).cpuUsage, 0) << "a first sample has no previous times";

    tree.setCPU(100, 1.0); // +1.0 s
    tree.setCPU(301, 0.5); // +0.5 s in a grandchild
    tree.setCPU(500, 9.0); // not the editor's
    scheduler.advance(2);
    sampler.sampleNow(false);
    // 1.0 s plus 0.5 s of CPU time over 2 s is 75 percent. The new value weighs 0.6 and the old
    // one 0.4; the old one is 0, which gives 45.
    EXPECT_NEAR(host.app(100).cpuUsage, 0.6 * 75.0, 1e-9);

    tree.setCPU(100, 2.0);
    scheduler.advance(2);
    sampler.sampleNow(false);
    // Process 100 used one more second in 2 s, which is 50 percent: 0.6 * 50 + 0.4 * 45 = 48.
    EXPECT_NEAR(host.app(100).cpuUsage, 0.6 * 50.0 + 0.4 * 45.0, 1e-9);

    // Samples 0.04 s apart leave CPU as it is, but not memory.
    tree.setCPU(100, 3.0);
    tree.setMemory(200, 60);
    // One second of CPU time within 0.04 s would come out as 2500 percent. The update carries no
    // CPU value for such a span, so 48 stays, while memory needs no earlier sample and goes from
    // 68 to 108.
    scheduler.advance(0.04);
    const auto update = sampler.sampleNow(false);
    EXPECT_FALSE(update.apps[0].cpuUsage);
    EXPECT_NEAR(host.app(100).cpuUsage, 48.0, 1e-9);
    EXPECT_NEAR(host.app(100).memoryUsage, 10 + 5 + 1 + 60 + 30 + 2, 0.01);

    // A new process with the same pid and less CPU time adds nothing.
    tree.setCPU(100, 0.5);
    scheduler.advance(2);
    sampler.sampleNow(false);
    EXPECT_NEAR(host.app(100).cpuUsage, 0.4 * 48.0, 1e-9);
}

TEST(ResourceSampler, TotalsMoveOnlyByMoreThanHalfAUnit)
{
    // The three moves are 0.4, 0.6 and -0.6: the size of the move decides, not its direction.
    EXPECT_FALSE(ResourceUsageUpdate::shouldPublishTotal(100.2, 100.6));
    EXPECT_TRUE(ResourceUsageUpdate::shouldPublishTotal(100.2, 100.8));
    EXPECT_TRUE(ResourceUsageUpdate::shouldPublishTotal(100.2, 99.6));
}

TEST(ResourceSampler, TargetedSamplesReadOnlyKnownProcessesAndForgetVanishedOnes)
{
    EditorTree tree;
    LinuxProcessTable table(tree.proc.root());

    // Each element is an entry's pid followed by two lists of further pids. An empty result is no
    // error: it tells the caller to read every process.
    EXPECT_FALSE(ResourceSampler::trackedProcessIdentifiers({{100, {150}, {200}}}, false)) << "full: every process";
    EXPECT_FALSE(ResourceSampler::trackedProcessIdentifiers({{0, {-1}, {}}}, true)) << "nothing known: every process";
    // Zero and negative pids are dropped, 300 occurs in two entries but is listed once, and the
    // result is sorted.
    const auto tracked = ResourceSampler::trackedProcessIdentifiers({{100, {150, 0}, {300, 200}}, {300, {}, {-4}}}, true);
    EXPECT_EQ(tracked, (std::vector<std::int32_t>{100, 150, 200, 300}));

    ProcessResourceMetadataCache stale;
    // No process 999 is in the fixture, so this path and parent describe one that has ended.
    stale.pidPaths[999] = QStringLiteral("/gone");
    stale.parentMap[999] = 1;
    const auto full = sampleProcessResources(table, stale, std::nullopt);
    EXPECT_EQ(full.stats.size(), 9u);
    EXPECT_FALSE(full.cache.pidPaths.contains(999)) << "a full sample keeps only living processes";
    EXPECT_EQ(full.cache.pidPaths.at(200), QStringLiteral("/opt/Editor/lib/helper"));
    EXPECT_EQ(full.cache.parentMap.at(301), 300);
    EXPECT_FALSE(full.cache.parentMap.contains(1)) << "no parent 0";

    tree.proc.remove(300);
    // Pid 300 is still in the tracked list but gone from the table, so it yields no stat and its
    // path and parent leave the cache. Pid 500 was not asked for; its absence from the stats
    // proves nothing, so its path stays.
    const auto targeted = sampleProcessResources(table, full.cache, tracked);
    std::vector<std::int32_t> measured;
    for (const auto& [pid, stat] : targeted.stats)
        measured.push_back(pid);
    std::sort(measured.begin(), measured.end());
    EXPECT_EQ(measured, (std::vector<std::int32_t>{100, 150, 200}));
    EXPECT_FALSE(targeted.cache.pidPaths.contains(300));
    EXPECT_FALSE(targeted.cache.parentMap.contains(300));
    EXPECT_TRUE(targeted.cache.pidPaths.contains(500)) << "not sampled, not forgotten";
}

TEST(ResourceSampler, APidTakenOverByANewProcessIsNotJudgedByWhatTheOldOneWas)
{
    for (const bool targeted : {false, true}) {
        SCOPED_TRACE(targeted ? "targeted" : "full");
        ManualScheduler scheduler;
        EditorTree tree;
        LinuxProcessTable table(tree.proc.root());
        Host host;
        host.apps = {tree.editor()};
        ResourceSampler sampler(host.hooks(), &table, inline_());
        sampler.sampleNow(false);
        ASSERT_EQ(host.app(100).relatedPids, (std::vector<std::int32_t>{100, 150, 151, 200, 300, 301}));

        // The helper and the child end; unrelated programs get their pids.
        tree.proc.remove(301);
        // The new startTime is what gives the reuse away. Judged by the cached facts, 200 would
        // still count by its path in the editor's folder, and 300 as a child of 100.
        tree.add({.pid = 200, .comm = "other", .startTime = 7000, .exe = QByteArray("/usr/bin/other")});
        tree.add({.pid = 300, .comm = "other", .startTime = 7000, .exe = QByteArray("/usr/bin/other")});
        sampler.sampleNow(targeted);
        EXPECT_EQ(host.app(100).relatedPids, (std::vector<std::int32_t>{100, 150, 151}));
        EXPECT_EQ(sampler.resourceMetadataCache().pidPaths.at(200).toStdString(), "/usr/bin/other");
        EXPECT_EQ(sampler.resourceMetadataCache().parentMap.at(300), 1);
    }

    // An orphan is adopted by pid 1; its old parent's pid, reused by a new child of the editor,
    // does not make it the editor's.
    ManualScheduler scheduler;
    EditorTree tree;
    LinuxProcessTable table(tree.proc.root());
    Host host;
    host.apps = {tree.editor()};
    ResourceSampler sampler(host.hooks(), &table, inline_());
    sampler.sampleNow(false);
    // Pid 301 keeps its start time, so it is the same process with a new parent. If the cached
    // parent 300 were believed, it would count through the new 300, which really is a child of
    // 100.
    tree.add({.pid = 301, .ppid = 1, .comm = "cat", .exe = QByteArray("/usr/bin/cat")});
    tree.add({.pid = 300, .ppid = 100, .comm = "sh", .startTime = 7000, .exe = QByteArray("/bin/sh")});
    sampler.sampleNow(false);
    EXPECT_EQ(host.app(100).relatedPids, (std::vector<std::int32_t>{100, 150, 151, 200, 300}));
}

TEST(ResourceSampler, PreviousCPUTimesOfHelpersSurviveAPruneAgainstTheProcessTable)
{
    ManualScheduler scheduler;
    EditorTree tree;
    LinuxProcessTable table(tree.proc.root());
    Host host;
    host.apps = {tree.editor()};
    ResourceSampler sampler(host.hooks(), &table, inline_());
    scheduler.advance(1);
    sampler.sampleNow(false);
    EXPECT_TRUE(sampler.lastCPUTotalTimes().contains(200));
    EXPECT_TRUE(sampler.lastCPUTotalTimes().contains(301));

    // The monitor prunes at each rebuild of its refresh timer, which walks the table anyway.
    tree.proc.remove(301);
    // Takes the living pids from the table, whereas prune keeps just the pids it is given, as the
    // end of this test shows.
    sampler.pruneToLiveProcesses();
    EXPECT_TRUE(sampler.lastCPUTotalTimes().contains(200)) << "a helper is no application, but it lives";
    EXPECT_FALSE(sampler.lastCPUTotalTimes().contains(301));

    tree.setCPU(200, 1.0);
    scheduler.advance(1);
    sampler.sampleNow(false);
    // One second of CPU time within one second is 100 percent, weighed 0.6 against an old value of
    // 0. Had the prune dropped 200, this second would have had nothing to be compared with.
    EXPECT_NEAR(host.app(100).cpuUsage, 60.0, 1e-9) << "the helper's second counts";

    sampler.prune({100});
    EXPECT_EQ(sampler.lastCPUTotalTimes().size(), 1u);
}

TEST(ResourceSampler, TheReadRunsOffTheMainThreadAndIsAppliedThroughTheScheduler)
{
    ManualScheduler scheduler;
    EditorTree tree;
    RecordingTable table(tree.proc.root());
    Host host;
    host.apps = {tree.editor()};
    {
        // Without a runner argument the sampler uses a worker thread of its own. The enclosing
        // block ends the sampler's life while its second result is still waiting in the scheduler.
        ResourceSampler sampler(host.hooks(), &table);
        sampler.refreshResourceUsage(false);
        EXPECT_TRUE(sampler.resourceRefreshState().isRunning);
        // Waiting here means the read is complete, so the checks below do not race with the
        // worker.
        sampler.waitForBackgroundWork();
        EXPECT_NE(table.lastThread(), std::this_thread::get_id());
        EXPECT_EQ(host.applied, 0) << "nothing is applied until the main thread runs posted work";

        scheduler.runPending();
        EXPECT_EQ(host.applied, 1);
        EXPECT_EQ(host.appliedOnMainThread, std::vector<bool>{true});
        EXPECT_FALSE(sampler.resourceRefreshState().isRunning);
        EXPECT_EQ(host.app(100).relatedPids.size(), 6u);
        EXPECT_EQ(sampler.resourceMetadataCache().pidPaths.size(), 9u);

        // A result that arrives after the sampler went is dropped.
        sampler.refreshResourceUsage(true);
        sampler.waitForBackgroundWork();
    }
    scheduler.runPending();
    EXPECT_EQ(host.applied, 1);
}

// The editor's tree read through a recording table, by a sampler whose worker's jobs wait here
// until the test runs them.
struct HeldWorker {
    // The sampler is built before this body fills the list. That works because it asks the hook
    // for the list when a sample is taken.
    HeldWorker() { host.apps = {tree.editor()}; }
    // The order of the members matters: the table needs the tree's root, and the sampler needs
    // table, host and jobs and, being last, is destroyed first. Tests also unpack this struct by
    // position, so adding or moving a member means changing their bindings.
    ManualScheduler scheduler;
    EditorTree tree;
    RecordingTable table{tree.proc.root()};
    Host host;
    std::vector<std::function<void()>> jobs;
    ResourceSampler sampler{host.hooks(), &table, [this](std::function<void()> job) { jobs.push_back(std::move(job)); }};
};

TEST(ResourceSampler, TargetedSamplesAreReadOnTheMainThreadAndFullOnesByTheWorker)
{
    HeldWorker held;
    auto& [scheduler, tree, table, host, jobs, sampler] = held;
    // sampleNow does not go through the runner: the job list is still empty at the check below,
    // and applied is already 1.
    sampler.sampleNow(false);
    table.clear();

    sampler.refreshResourceUsage(true);
    EXPECT_TRUE(jobs.empty()) << "no worker wakes for the entries' own processes";
    EXPECT_EQ(table.lastThread(), std::this_thread::get_id());
    EXPECT_FALSE(table.reads().empty());
    EXPECT_EQ(host.applied, 1) << "applied after the work that asked, as a worker's result is";
    scheduler.runPending();
    EXPECT_EQ(host.applied, 2);
    EXPECT_FALSE(sampler.resourceRefreshState().isRunning);

    table.clear();
    sampler.refreshResourceUsage(false);
    EXPECT_EQ(jobs.size(), 1u) << "every process is read off the main thread";
    EXPECT_TRUE(table.reads().empty());
}

TEST(ResourceSampler, RequestsDuringASampleFoldIntoOneQueuedSample)
{
    const struct {
        // One request for a full sample outweighs the targeted ones in either order, as a full
        // sample covers what they would have read.
        std::vector<bool> whileRunning;
        std::optional<bool> queued;
        std::vector<std::string> nextReads;
    } cases[] = {
        {{true, true}, true, {"stat"}},
        {{true, false}, false, {"listing", "stat"}},
        {{false, true}, false, {"listing", "stat"}},
        {{}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        HeldWorker held;
        auto& [scheduler, tree, table, host, jobs, sampler] = held;
        sampler.refreshResourceUsage(false);
        for (bool targeted : c.whileRunning)
            sampler.refreshResourceUsage(targeted);
        EXPECT_EQ(jobs.size(), 1u) << "one sample at a time";
        EXPECT_EQ(sampler.resourceRefreshState().hasQueuedRefresh, c.queued.has_value());
        EXPECT_EQ(sampler.queuedRefreshPrefersTargetedSampling(), c.queued);

        // The first sample's read happens here. Clearing the table afterwards leaves the recording
        // to the queued sample.
        jobs.front()();
        table.clear();
        // Applying the first result also starts the queued sample within this run. A targeted one
        // reads at once and is applied in the same run, so applied reaches 2; a full one leaves a
        // second job waiting.
        scheduler.runPending();
        if (c.nextReads.empty()) {
            EXPECT_EQ(host.applied, 1);
            EXPECT_EQ(jobs.size(), 1u);
            EXPECT_FALSE(sampler.resourceRefreshState().isRunning);
            continue;
        }
        if (c.queued == true) {
            // A targeted sample is read on the main thread as it starts, and applied after.
            EXPECT_EQ(jobs.size(), 1u);
            EXPECT_EQ(table.reads(), c.nextReads);
            EXPECT_EQ(host.applied, 2);
            EXPECT_FALSE(sampler.resourceRefreshState().isRunning);
            continue;
        }
        EXPECT_EQ(host.applied, 1);
        ASSERT_EQ(jobs.size(), 2u) << "the queued sample starts once the first is applied";
        EXPECT_TRUE(sampler.resourceRefreshState().isRunning);
        EXPECT_FALSE(sampler.resourceRefreshState().hasQueuedRefresh);
        // This asks whether the optional holds a value, so a false left over from a queued full
        // sample would fail it too.
        EXPECT_FALSE(sampler.queuedRefreshPrefersTargetedSampling());
        jobs.back()();
        EXPECT_EQ(table.reads(), c.nextReads);
        scheduler.runPending();
        EXPECT_EQ(host.applied, 2);
        EXPECT_FALSE(sampler.resourceRefreshState().isRunning);
    }
}

TEST(ResourceSampler, AnEntryThatLeftTheListBeforeTheResultIsSkipped)
{
    ManualScheduler scheduler;
    EditorTree tree;
    LinuxProcessTable table(tree.proc.root());
    Host host;
    host.apps = {tree.editor(), AppInfo(application(500, QStringLiteral("org.example.Other")))};
    std::vector<std::function<void()>> jobs;
    ResourceSampler sampler(host.hooks(), &table, [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
    sampler.sampleNow(false);
    // These are the six processes of the editor's tree and pid 500.
    EXPECT_EQ(sampler.lastCPUTotalTimes().size(), 7u);

    sampler.refreshResourceUsage(false);
    // The request was made while both entries were listed, so the read still measures the editor,
    // whose entry is gone by the time the result is applied.
    host.apps.erase(host.apps.begin());
    tree.proc.remove(300);
    jobs.front()();
    scheduler.runPending();
    // The first update came from sampleNow, so index 1 is the refresh.
    ASSERT_EQ(host.updates.size(), 2u);
    ASSERT_EQ(host.updates[1].apps.size(), 1u);
    EXPECT_EQ(host.updates[1].apps[0].id, 500);
    // The editor's previous CPU times survive for the processes that were measured.
    std::vector<std::int32_t> kept;
    for (const auto& [pid, seconds] : sampler.lastCPUTotalTimes())
        kept.push_back(pid);
    std::sort(kept.begin(), kept.end());
    // Pid 300 ended before the read and is the one that loses its stored time. Pid 301 still names
    // it as parent, but it was measured and stays.
    EXPECT_EQ(kept, (std::vector<std::int32_t>{100, 150, 151, 200, 301, 500}));
}

namespace {

// Counts the reads of executable links, and answers "not permitted" for the pids it is told to.
class LinkCountingTable : public LinuxProcessTable {
public:
    using LinuxProcessTable::LinuxProcessTable;
    // Counts the attempt before answering, so refused reads count as well. A refused link differs
    // from a missing one: the sampler remembers that a link is missing but asks again after a
    // refusal.
    ExecutableLink executableLink(pid_t pid) const override
    {
        ++linkReads[pid];
        if (forbidden.count(pid))
            return {ExecutableLink::State::unreadable, {}};
        return LinuxProcessTable::executableLink(pid);
    }
    mutable std::map<pid_t, int> linkReads;
    std::set<pid_t> forbidden;
};

class StatCountingTable : public LinuxProcessTable {
public:
    using LinuxProcessTable::LinuxProcessTable;
    // A set is enough, as the test asks which processes were read and not how often.
    std::optional<ProcessStat> statWithoutOwner(pid_t pid) const override
    {
        read.insert(pid);
        return LinuxProcessTable::statWithoutOwner(pid);
    }
    mutable std::set<pid_t> read;
};

} // namespace

// A sample of every process costs what the listed entries may count and what is new, not the
// machine's processes: the others keep their parent and path from an earlier read, and one whose
// parent ended is read again, since its parent changed.
TEST(ResourceSampler, ASampleOfEveryProcessReadsWhatTheEntriesMayCountAndWhatIsNew)
{
    ManualScheduler scheduler;
    EditorTree tree;
    StatCountingTable table(tree.proc.root());
    Host host;
    host.apps = {tree.editor()};
    ResourceSampler sampler(host.hooks(), &table, inline_());
    sampler.sampleNow(false);
    EXPECT_EQ(table.read, (std::set<pid_t>{1, 100, 150, 151, 200, 300, 301, 400, 500})) << "at first, every process";

    table.read.clear();
    // Pid 600 is outside the editor's tree, but its parent and path are unknown until it has been
    // read once.
    tree.add({.pid = 600, .ppid = 500, .comm = "new", .exe = QByteArray("/usr/bin/new")});
    tree.setMemory(200, 70);
    sampler.sampleNow(false);
    EXPECT_EQ(table.read, (std::set<pid_t>{100, 150, 151, 200, 300, 301, 600})) << "the entry's processes, and the new one";
    EXPECT_EQ(host.app(100).relatedPids, (std::vector<std::int32_t>{100, 150, 151, 200, 300, 301}));
    EXPECT_NEAR(host.app(100).memoryUsage, 10 + 5 + 1 + 70 + 30 + 2, 0.01) << "its figures are fresh";

    // The child's parent ends; the orphan is adopted by pid 1 and leaves the tree.
    table.read.clear();
    tree.proc.remove(300);
    tree.add({.pid = 301, .ppid = 1, .comm = "cat", .exe = QByteArray("/usr/bin/cat")});
    sampler.sampleNow(false);
    // Pid 600 is known by now and is not read again. Pid 301 is, which is how its new parent comes
    // to light.
    EXPECT_EQ(table.read, (std::set<pid_t>{100, 150, 151, 200, 301}));
    EXPECT_EQ(host.app(100).relatedPids, (std::vector<std::int32_t>{100, 150, 151, 200}));
}

TEST(ResourceSampler, ExecutablePathsAreReadOncePerProcessAndNeverForKernelThreads)
{
    ManualScheduler scheduler;
    EditorTree tree;
    // Kernel threads: kthreadd and one of its children, PF_KTHREAD in their flags and no exe link.
    for (pid_t pid : {2, 3}) {
        // The replacement depends on statLine writing 4194304 as the flags; with another default
        // it would change nothing and leave ordinary processes. 2129984 contains the PF_KTHREAD
        // bit, 2097152, and 4194304 does not.
        ProcFixture::Process thread{.pid = pid, .ppid = pid == 2 ? 0 : 2, .comm = "kworker/0:1"};
        tree.proc.writeFile(pid, "stat", ProcFixture::statLine(thread).replace(" 4194304 ", " 2129984 "));
    }
    // Children of the editor, so targeted samples read them too: one without an exe link, one of
    // another user's.
    tree.add({.pid = 600, .ppid = 100, .comm = "zombie", .state = 'Z'});
    tree.add({.pid = 700, .ppid = 100, .comm = "theirs", .exe = QByteArray("/usr/bin/theirs")});
    LinkCountingTable table(tree.proc.root());
    table.forbidden = {700};
    Host host;
    host.apps = {tree.editor()};
    ResourceSampler sampler(host.hooks(), &table, inline_());

    // A full sample goes first, so the targeted ones already know the children of 100.
    for (bool targeted : {false, true, false, true})
        sampler.sampleNow(targeted);
    EXPECT_EQ(table.linkReads.count(2), 0u);
    EXPECT_EQ(table.linkReads.count(3), 0u);
    EXPECT_EQ(table.linkReads[100], 1);
    // A missing link is an answer that can be kept, so one read serves all four samples.
    EXPECT_EQ(table.linkReads[600], 1);
    EXPECT_EQ(table.linkReads[700], 4) << "a link we may not read is tried again";
    EXPECT_EQ(sampler.resourceMetadataCache().pidPaths.at(100).toStdString(), "/opt/Editor/editor");
    // A kernel thread gets an empty path in the cache, while 700 gets no entry at all, which
    // leaves its link to be asked for again.
    EXPECT_TRUE(sampler.resourceMetadataCache().pidPaths.at(2).isEmpty());
    EXPECT_FALSE(sampler.resourceMetadataCache().pidPaths.contains(700));

    // A new process under a known pid is read afresh, once.
    tree.add({.pid = 600, .ppid = 100, .comm = "editor", .startTime = 9000, .exe = QByteArray("/opt/Editor/editor")});
    sampler.sampleNow(false);
    sampler.sampleNow(true);
    EXPECT_EQ(table.linkReads[600], 2);
    EXPECT_EQ(sampler.resourceMetadataCache().pidPaths.at(600).toStdString(), "/opt/Editor/editor");
}

// Executable paths serve only the entries that claim the processes under their own folder: samples
// for none of them read no link, and the first sample for one reads the links it needs.
TEST(ResourceSampler, ExecutablePathsAreReadOnlyForEntriesThatClaimTheirFolder)
{
    ManualScheduler scheduler;
    EditorTree tree;
    LinkCountingTable table(tree.proc.root());
    Host host;
    host.advanced = true; // Chrome profiles are listed apart: none claims the folder
    // The second entry has an executable path too, yet no link is read for it: a program in
    // /usr/bin lays no claim to that folder.
    host.apps = {tree.editor(QStringLiteral("com.google.Chrome")),
                 AppInfo(application(500, QStringLiteral("org.example.Other"), QStringLiteral("/usr/bin/other")))};
    ResourceSampler sampler(host.hooks(), &table, inline_());

    for (bool targeted : {false, true, false})
        sampler.sampleNow(targeted);
    EXPECT_TRUE(table.linkReads.empty());
    EXPECT_EQ(host.app(100).relatedPids, (std::vector<std::int32_t>{151, 300, 301})) << "the tree is walked all the same";

    // This gives the editor its folder claim back. Pid 200 is no descendant of 100 or 150, so it
    // can be found by its path alone, and this sample has to read the links skipped so far.
    host.advanced = false;
    sampler.sampleNow(false);
    EXPECT_EQ(table.linkReads[200], 1);
    EXPECT_EQ(host.app(100).relatedPids, (std::vector<std::int32_t>{100, 150, 151, 200, 300, 301}));
}
