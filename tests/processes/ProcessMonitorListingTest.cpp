/*
 * Checks how `ProcessMonitor` builds its list of applications, what a refresh keeps and announces,
 * and when refreshes happen. A test sets up applications in the fake workspace and options in
 * `settings`, then either calls `refreshApps` itself or uses `start`, after which the manual
 * scheduler and changes to `AppState` drive the monitor. Results are read from `runningApps`, the
 * workspace's count of listing calls and the log. `AppState` is shared beyond a single test, so
 * the fixture resets it before and after each one. Deferred work happens only when the scheduler
 * is run or advanced.
 */
#include "appcore/AppState.h"
#include "demo/DemoModeManager.h"
#include "platform/NotificationCenter.h"
#include "processes/ProcessMonitor.h"
#include "settings/UserSettings.h"
#include "support/FakeProcessTable.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

using test::FakeWorkspace;
using Policy = RunningApplication::ActivationPolicy;

// Lets a test choose the sample rows; the active flag and the notification name stay those of the
// base class.
class SampleDemoMode final : public DemoModeManager {
public:
    std::vector<AppInfo> rows;
    std::vector<AppInfo> getMockAppsForCurrentScenario() const override { return rows; }
};

class ProcessMonitorListingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppState::resetShared();
        monitor = std::make_unique<ProcessMonitor>();
        monitor->settings = settings;
        monitor->setLivenessProbe(workspace.livenessProbe());
        // Samples run at once on this thread, so their results arrive through the manual scheduler.
        monitor->setResourceSampling(nullptr, [](std::function<void()> job) { job(); });
    }
    void TearDown() override
    {
        // The monitor goes first: once started it follows the shared state, and resetting that
        // state under a live monitor could set off another refresh.
        monitor.reset();
        AppState::resetShared();
    }

    std::vector<std::int32_t> listedIds() const
    {
        std::vector<std::int32_t> ids;
        for (const auto& app : monitor->runningApps.get())
            ids.push_back(app.id);
        return ids;
    }
    // Points into the published list, or is null when the pid has no row. A refresh may replace
    // the rows, so look the entry up again after each one.
    const AppInfo* entry(std::int32_t pid) const
    {
        for (const auto& app : monitor->runningApps.get())
            if (app.id == pid)
                return &app;
        return nullptr;
    }
    void start(bool visible)
    {
        // The state is filled in before the start because the monitor is handed its visibility
        // flag and settings, and goes on following both. The pending work runs last, so a test
        // continues after the first listing.
        auto& state = AppState::shared();
        state.settings = settings;
        state.isMenuBarVisible = visible;
        monitor->startAdaptiveRefresh({false, state.isMenuBarVisible, state.settings});
        scheduler.runPending();
    }

    // Declared before the monitor and so destroyed after it: its liveness probe comes from the
    // workspace, and its deferred work waits in the scheduler.
    test::ManualScheduler scheduler;
    FakeWorkspace workspace;
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    std::unique_ptr<ProcessMonitor> monitor;
};

TEST_F(ProcessMonitorListingTest, VariantCapableInstancesFoldIntoTheFirstUnlessAdvancedDetectionIsOn)
{
    workspace.addApp({.pid = 10, .bundleIdentifier = QStringLiteral("com.google.Chrome"), .name = QStringLiteral("Chrome")});
    workspace.addApp({.pid = 11, .bundleIdentifier = QStringLiteral("org.example.Editor"), .name = QStringLiteral("Editor")});
    workspace.addApp({.pid = 12, .bundleIdentifier = QStringLiteral("com.google.Chrome"), .name = QStringLiteral("Chrome")});
    workspace.addApp({.pid = 13, .bundleIdentifier = QStringLiteral("com.sublimetext.9"), .name = QStringLiteral("Sublime")});
    workspace.addApp({.pid = 14, .bundleIdentifier = QStringLiteral("com.google.Chrome"), .name = QStringLiteral("Chrome")});
    workspace.addApp({.pid = 15, .bundleIdentifier = QStringLiteral("com.sublimetext.9"), .name = QStringLiteral("Sublime")});
    workspace.addApp({.pid = 16, .name = QStringLiteral("No id")});
    workspace.addApp({.pid = 17, .name = QStringLiteral("No id either")});

    monitor->refreshApps();
    // Chrome's 10, 12 and 14 become one row under 10, and the two Sublime instances one under 13.
    // 16 and 17 have no identifier, so nothing ties them together and each keeps its own row.
    EXPECT_EQ(listedIds(), (std::vector<std::int32_t>{10, 11, 13, 16, 17}));
    EXPECT_EQ(entry(10)->secondaryPids, (std::set<std::int32_t>{12, 14}));
    EXPECT_EQ(entry(13)->secondaryPids, (std::set<std::int32_t>{15}));
    EXPECT_TRUE(entry(11)->secondaryPids.empty());

    settings->enableAdvancedProcessDetection = true;
    monitor->refreshApps();
    EXPECT_EQ(listedIds(), (std::vector<std::int32_t>{10, 11, 12, 13, 14, 15, 16, 17}));
    scheduler.runPending(); // classifications of the browser instances find no helper and end
}

TEST_F(ProcessMonitorListingTest, ListingFilter)
{
    struct Case {
        const char* what;
        Policy policy;
        std::optional<QString> bundleURL;
        bool showBackground;
        bool showSystem;
        bool advanced;
        std::vector<QString> whitelist;
        std::map<QString, AppConfig> rules;
        bool listed;
    };
    const QString id = QStringLiteral("com.google.Chrome");
    const QString userEntry = QStringLiteral("/usr/share/applications/chrome.desktop");
    // This rule's key is the identifier followed by `#profile:Work`. It gets the background
    // application listed only while advanced detection is on; the plain rule does so with
    // detection off.
    AppConfig variantRule;
    variantRule.bundleIdentifier = id + QStringLiteral("#profile:Work");
    AppConfig plainRule;
    plainRule.bundleIdentifier = id;
    // Showing background applications is not enough by itself: the location must be known and must
    // not be a system one. Showing system applications asks for no location, and a rule or
    // whitelist entry works with both options off.
    const std::vector<Case> cases = {
        {"regular is always listed", Policy::regular, std::nullopt, false, false, false, {}, {}, true},
        {"background hidden by default", Policy::accessory, userEntry, false, false, false, {}, {}, false},
        {"background with a rule", Policy::accessory, userEntry, false, false, false, {}, {{id, plainRule}}, true},
        {"background on the whitelist", Policy::prohibited, std::nullopt, false, false, false, {id}, {}, true},
        {"variant rule, advanced detection on", Policy::accessory, userEntry, false, false, true, {}, {{variantRule.bundleIdentifier, variantRule}}, true},
        {"variant rule, advanced detection off", Policy::accessory, userEntry, false, false, false, {}, {{variantRule.bundleIdentifier, variantRule}}, false},
        {"show background, user location", Policy::accessory, userEntry, true, false, false, {}, {}, true},
        {"show background, system location", Policy::accessory, QStringLiteral("/Library/Apple/x.desktop"), true, false, false, {}, {}, false},
        {"show background, no location", Policy::accessory, std::nullopt, true, false, false, {}, {}, false},
        {"show system lists every background app", Policy::prohibited, std::nullopt, false, true, false, {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        workspace.endApp(40, false);
        workspace.endApp(41, false);
        workspace.addApp({.pid = 40, .bundleIdentifier = id, .name = QStringLiteral("Chrome"), .bundleURL = c.bundleURL, .policy = c.policy});
        workspace.addApp({.pid = 41, .bundleIdentifier = QStringLiteral("org.example.Other"), .policy = Policy::regular});
        settings->showBackgroundApps = c.showBackground;
        settings->showSystemApps = c.showSystem;
        settings->enableAdvancedProcessDetection = c.advanced;
        settings->whitelist = c.whitelist;
        settings->appConfigs = c.rules;
        // A new monitor for each case gives a first listing, with no rows kept from the case
        // before. It ends with the loop body, so it does not react to the next case's settings.
        ProcessMonitor fresh;
        fresh.settings = settings;
        auto& state = AppState::shared();
        state.settings = settings;
        fresh.startAdaptiveRefresh({false, state.isMenuBarVisible, state.settings});
        scheduler.runPending();
        const auto& apps = fresh.runningApps.get();
        const bool listed = std::any_of(apps.begin(), apps.end(), [](const AppInfo& a) { return a.id == 40; });
        EXPECT_EQ(listed, c.listed);
    }
    AppState::resetShared();
    scheduler.runPending();
}

TEST_F(ProcessMonitorListingTest, RefreshKeepsFiguresAndPinsAndUpdatesInPlaceWhileTheSetIsUnchanged)
{
    auto a = workspace.addApp({.pid = 20, .bundleIdentifier = QStringLiteral("com.google.Chrome"), .name = QStringLiteral("Chrome")});
    workspace.addApp({.pid = 21, .bundleIdentifier = QStringLiteral("com.google.Chrome"), .name = QStringLiteral("Chrome")});
    workspace.addApp({.pid = 22, .bundleIdentifier = QStringLiteral("org.example.B"), .name = QStringLiteral("B")});
    monitor->refreshApps();
    // Puts figures straight into the published list, so that the refresh has something to keep.
    // 12.5 and 300 are exact in binary, which is why plain equality works below.
    monitor->runningApps.modify([](std::vector<AppInfo>& apps) {
        apps[0].cpuUsage = 12.5;
        apps[0].memoryUsage = 300;
        apps[0].relatedPids = {99};
    });
    monitor->togglePin(20);
    monitor->togglePin(12345); // not listed: nothing changes

    // The other instance's window goes (its process lives on); the application becomes active and is renamed.
    workspace.endApp(21, false);
    // The process has to be marked alive again, since a refresh drops a folded instance whose
    // process has ended.
    workspace.setProcessAlive(21, true);
    a->setActive(true);
    a->setLocalizedName(QStringLiteral("Chrome Beta"));
    int announcements = 0;
    auto subscription = monitor->objectWillChange.subscribe([&] { ++announcements; });
    monitor->refreshApps();

    const AppInfo* chrome = entry(20);
    ASSERT_NE(chrome, nullptr);
    EXPECT_EQ(chrome->cpuUsage, 12.5);
    EXPECT_EQ(chrome->memoryUsage, 300);
    EXPECT_EQ(chrome->relatedPids, (std::vector<std::int32_t>{99}));
    EXPECT_TRUE(chrome->isPinned);
    EXPECT_TRUE(chrome->isActive);
    EXPECT_EQ(chrome->name, QStringLiteral("Chrome Beta"));
    EXPECT_EQ(chrome->secondaryPids, (std::set<std::int32_t>{21})) << "the old folded instances stay when none are seen";
    EXPECT_FALSE(entry(22)->isPinned);
    EXPECT_GE(announcements, 1);

    // Same applications in another order: the list keeps its own order.
    workspace.endApp(20, false);
    // Adding 20 again puts it behind 22 in the workspace. The set of pids is the same, so the rows
    // keep their places, but row 20 has to take up the new application object.
    auto again = workspace.addApp({.pid = 20, .bundleIdentifier = QStringLiteral("com.google.Chrome"), .name = QStringLiteral("Chrome")});
    monitor->refreshApps();
    EXPECT_EQ(listedIds(), (std::vector<std::int32_t>{20, 22}));
    EXPECT_EQ(entry(20)->runningApp, again);

    // A new application: the list takes the workspace's order.
    workspace.addApp({.pid = 5, .bundleIdentifier = QStringLiteral("org.example.C")});
    monitor->refreshApps();
    // A changed set rebuilds the list in the workspace's order, 22, 20, 5, and the pin survives
    // that too.
    EXPECT_EQ(listedIds(), (std::vector<std::int32_t>{22, 20, 5}));
    EXPECT_TRUE(entry(20)->isPinned);
}

TEST_F(ProcessMonitorListingTest, FoldedInstancesThatEndedOrWereReplacedStopBeingSampled)
{
    for (pid_t pid : {30, 31, 32, 33, 34})
        workspace.addApp({.pid = pid, .bundleIdentifier = QStringLiteral("com.google.Chrome"), .name = QStringLiteral("Chrome")});
    monitor->refreshApps();
    ASSERT_EQ(entry(30)->secondaryPids, (std::set<std::int32_t>{31, 32, 33, 34}));

    // Every other instance leaves the desktop's list: 31 ends, a new process takes 32's pid, 33 and
    // 34 live on.
    for (pid_t pid : {31, 32, 33, 34})
        workspace.endApp(pid, false);
    // The pid is alive, but its start time is not the one it had when it was folded in, so it
    // counts as a different process.
    workspace.setProcessAlive(32, true, 999'999);
    workspace.setProcessAlive(33, true);
    workspace.setProcessAlive(34, true);
    monitor->refreshApps();
    EXPECT_EQ(entry(30)->secondaryPids, (std::set<std::int32_t>{33, 34}));

    // Between listings the samples check their roots: a new process takes 34's pid, and a sample
    // does not start from it.
    workspace.setProcessAlive(34, true, 888'888);
    monitor->refreshResourceUsage(true);
    // Read before the scheduler runs: the root is dropped in the call that starts the sample, not
    // when the result arrives. The refresh afterwards must not bring 34 back either, although its
    // pid is alive.
    EXPECT_EQ(entry(30)->secondaryPids, (std::set<std::int32_t>{33}));
    scheduler.runPending();
    monitor->refreshApps();
    EXPECT_EQ(entry(30)->secondaryPids, (std::set<std::int32_t>{33}));
}

TEST_F(ProcessMonitorListingTest, DemoModePublishesTheSampleRowsAndNothingElse)
{
    SampleDemoMode demo;
    DemoModeManager::setShared(&demo);
    // The posts below rely on this call, which ties the monitor's listing to the demo state
    // notification.
    DemoModeManager::driveListing(*monitor);
    demo.rows = {AppInfo(9001, QStringLiteral("com.example.Sample"), QStringLiteral("Sample")),
                 AppInfo(9002, std::nullopt, QStringLiteral("Other"))};
    workspace.addApp({.pid = 30, .bundleIdentifier = QStringLiteral("org.example.Real")});
    workspace.trusted = false;
    // Demo mode is still off, so the real application is listed although the sample rows are
    // already set.
    monitor->refreshApps();
    EXPECT_EQ(listedIds(), (std::vector<std::int32_t>{30}));
    EXPECT_FALSE(monitor->isTrusted.get());

    // Trust comes back together with the switch to demo mode, so a monitor that still read the
    // flag would show true below.
    workspace.trusted = true;
    demo.isDemoModeActive = true;
    const int callsBefore = workspace.runningApplicationsCalls;
    NotificationCenter::defaultCenter().post(DemoModeManager::stateChangedNotificationName);
    EXPECT_EQ(listedIds(), (std::vector<std::int32_t>{9001, 9002}));
    EXPECT_EQ(workspace.runningApplicationsCalls, callsBefore) << "no workspace listing in demo mode";
    EXPECT_FALSE(monitor->isTrusted.get()) << "the trust flag is not read in demo mode";
    int announcements = 0;
    auto willChange = monitor->objectWillChange.subscribe([&] { ++announcements; });
    monitor->refreshApps();
    EXPECT_EQ(announcements, 0) << "the same sample rows again";

    demo.isDemoModeActive = false;
    NotificationCenter::defaultCenter().post(DemoModeManager::stateChangedNotificationName);
    EXPECT_EQ(listedIds(), (std::vector<std::int32_t>{30}));
    EXPECT_TRUE(monitor->isTrusted.get());
    // `demo` is a local, so the shared pointer to it has to be cleared before it goes out of
    // scope.
    DemoModeManager::setShared(nullptr);
}

TEST_F(ProcessMonitorListingTest, LostTrustIsLoggedOncePerChange)
{
    test::LogCapture logs;
    workspace.trusted = false;
    monitor->refreshApps();
    monitor->refreshApps();
    EXPECT_EQ(logs.messages(QStringLiteral("ProcessMonitor")).filter(QStringLiteral("windows cannot be listed or closed now")).size(), 1);
}

// A desktop with no application open is a normal state: the look among all processes is told at
// the info level, not as an error.
TEST_F(ProcessMonitorListingTest, AnEmptyDesktopIsNoError)
{
    test::LogCapture logs;
    monitor->refreshApps();
    EXPECT_TRUE(listedIds().empty());
    // Without this flag the loop would also pass when the message is not logged at all.
    bool told = false;
    for (const auto& entry : logs.entries()) {
        if (!entry.message.contains(QStringLiteral("the desktop listed no applications")))
            continue;
        told = true;
        EXPECT_EQ(entry.type, QtInfoMsg) << entry.message.toStdString();
    }
    EXPECT_TRUE(told);
}

TEST_F(ProcessMonitorListingTest, ARefreshThatFindsTheSameListingAnnouncesNothing)
{
    auto editor = workspace.addApp({.pid = 90, .bundleIdentifier = QStringLiteral("org.example.Editor"), .name = QStringLiteral("Editor")});
    workspace.addApp({.pid = 91, .bundleIdentifier = QStringLiteral("com.google.Chrome")});
    workspace.addApp({.pid = 92, .bundleIdentifier = QStringLiteral("com.google.Chrome")});
    start(false);
    int announcements = 0;
    int deliveries = 0;
    auto willChange = monitor->objectWillChange.subscribe([&] { ++announcements; });
    auto changes = monitor->runningApps.subscribe([&](const std::vector<AppInfo>&) { ++deliveries; });
    // 600 s on the hidden 30 s timer make twenty rebuilds, none of which finds a difference. The
    // clock then stands on a tick, so each 30 s step below holds exactly one rebuild.
    scheduler.advance(600);
    EXPECT_EQ(announcements, 0);
    EXPECT_EQ(deliveries, 0);

    // Each field a refresh writes is announced when it moves, and only then.
    const std::vector<std::pair<const char*, std::function<void()>>> changesOfTheDesktop = {
        {"renamed", [&] { editor->setLocalizedName(QStringLiteral("Editor 2")); }},
        {"activated", [&] { editor->setActive(true); }},
        {"another instance folded in", [&] { workspace.addApp({.pid = 93, .bundleIdentifier = QStringLiteral("com.google.Chrome")}); }},
        {"a new process under the same pid", [&] {
             workspace.endApp(90, false);
             editor = workspace.addApp({.pid = 90, .bundleIdentifier = QStringLiteral("org.example.Editor"), .name = QStringLiteral("Editor 2")});
         }},
        {"a new application", [&] { workspace.addApp({.pid = 94, .bundleIdentifier = QStringLiteral("org.example.New")}); }},
    };
    for (const auto& [what, change] : changesOfTheDesktop) {
        SCOPED_TRACE(what);
        deliveries = 0;
        change();
        // The first rebuild meets the change and delivers once. The next 60 s hold two more
        // rebuilds, which must add nothing.
        scheduler.advance(30);
        EXPECT_EQ(deliveries, 1);
        scheduler.advance(60);
        EXPECT_EQ(deliveries, 1);
    }
    // 90 was ended and added again, so it stands behind 91 in the workspace. The new 94 changed
    // the set, which made the list take that order; 92 and 93 are folded into 91.
    EXPECT_EQ(listedIds(), (std::vector<std::int32_t>{91, 90, 94}));
    EXPECT_EQ(entry(90)->runningApp, editor);
}

TEST_F(ProcessMonitorListingTest, HiddenCadenceRebuildsEveryThirtySeconds)
{
    workspace.addApp({.pid = 50, .bundleIdentifier = QStringLiteral("org.example.A")});
    start(false);
    EXPECT_EQ(listedIds(), (std::vector<std::int32_t>{50}));
    EXPECT_FALSE(monitor->isUIVisible());
    EXPECT_EQ(scheduler.repeatingTimers(), (std::vector<std::pair<double, double>>{{30.0, 6.0}}));

    const int before = workspace.runningApplicationsCalls;
    // Just short of the timer nothing is listed; the remaining 0.1 s brings the rebuild, and the
    // next one follows a full 30 s later.
    scheduler.advance(29.9);
    EXPECT_EQ(workspace.runningApplicationsCalls, before);
    scheduler.advance(0.1);
    EXPECT_EQ(workspace.runningApplicationsCalls, before + 1);
    scheduler.advance(30);
    EXPECT_EQ(workspace.runningApplicationsCalls, before + 2);
    EXPECT_EQ(monitor->fastRefreshTickCount(), 0);
}

TEST_F(ProcessMonitorListingTest, OpeningTheInterfaceRefreshesAtOnceThenEveryFifthTick)
{
    test::LogCapture logs;
    start(false);
    EXPECT_TRUE(logs.contains(QStringLiteral("processmonitor.startAdaptiverefresh called (onboarding: false)")));
    const int before = workspace.runningApplicationsCalls;
    AppState::shared().isMenuBarVisible = true;
    scheduler.runPending();
    EXPECT_EQ(workspace.runningApplicationsCalls, before + 1) << "the subscription refreshes at once";
    EXPECT_TRUE(monitor->isUIVisible());
    EXPECT_EQ(monitor->fastRefreshTickCount(), 0);
    // Only one repeating timer is left, so the 3 s one has taken the place of the 30 s one and
    // does not run beside it.
    EXPECT_EQ(scheduler.repeatingTimers(), (std::vector<std::pair<double, double>>{{3.0, 0.6}}));

    for (int tick = 1; tick <= 4; ++tick) {
        scheduler.advance(3.0);
        EXPECT_EQ(monitor->fastRefreshTickCount(), tick);
    }
    EXPECT_EQ(workspace.runningApplicationsCalls, before + 1) << "ticks one to four only sample resources";
    scheduler.advance(3.0);
    EXPECT_EQ(workspace.runningApplicationsCalls, before + 2);

    // A change of a listing setting restarts the count.
    settings->showSystemApps = true;
    scheduler.runPending();
    EXPECT_EQ(monitor->fastRefreshTickCount(), 0);
    EXPECT_EQ(workspace.runningApplicationsCalls, before + 3);

    AppState::shared().isMenuBarVisible = false;
    scheduler.runPending();
    // Read once the change to hidden has been handled. 15 s would hold five fast ticks and so a
    // rebuild, but the slow timer has nothing due before 30 s.
    const int hidden = workspace.runningApplicationsCalls;
    scheduler.advance(15);
    EXPECT_EQ(workspace.runningApplicationsCalls, hidden);
}

// Events and the sampling ticks read the listed applications' processes alone; the whole table
// is walked only by the timer's rebuilds and by the full sample a rebuild takes while open.
TEST_F(ProcessMonitorListingTest, OnlyTheTimersRebuildsWalkTheWholeProcessTable)
{
    test::FakeProcessTable table;
    // 300 bystanders, pids 1000 to 1299, that belong to no listed application. Reading any one of
    // them gives away a walk of the table, which `expectNoWalk` also checks pid by pid.
    for (pid_t pid = 1000; pid < 1300; ++pid)
        table.processes[pid] = {.startTime = 7};
    // Has to match the start time the workspace gives 50, or the two fakes would describe
    // different processes under one pid.
    table.processes[50] = {.startTime = FakeWorkspace::defaultStartTime(50)};
    table.processes[51] = {.ppid = 50, .startTime = 8};
    table.processes[60] = {.startTime = FakeWorkspace::defaultStartTime(60)};
    workspace.addApp({.pid = 50, .bundleIdentifier = QStringLiteral("org.example.Editor")});
    const std::set<pid_t> listedProcesses{50, 51, 60};
    // Reads count from the creation of the table or the last `forgetReads`, so the first use
    // covers the very first listing as well.
    auto expectNoWalk = [&](const char* what) {
        EXPECT_EQ(table.reads().walks, 0) << what;
        EXPECT_EQ(workspace.windowlessScans, 0) << what;
        for (pid_t pid : table.reads().pids())
            EXPECT_TRUE(listedProcesses.count(pid)) << what << ": read pid " << pid;
    };

    start(false);
    workspace.launch({.pid = 60, .bundleIdentifier = QStringLiteral("org.example.New")});
    workspace.activateApp(50);
    // Long enough for the refresh half a second after the launch, so 60 is listed before it ends.
    // With the 28 s below this makes 29 s, one second before the hidden timer's tick.
    scheduler.advance(1);
    workspace.endApp(60);
    monitor->refreshApps();
    scheduler.advance(28);
    ASSERT_EQ(listedIds(), (std::vector<std::int32_t>{50}));
    expectNoWalk("hidden, until the first tick");

    scheduler.advance(1);
    EXPECT_EQ(workspace.windowlessScans, 1) << "the hidden tick rebuilds in full";
    EXPECT_EQ(table.reads().walks, 1) << "the scan for new processes and the pruning share one listing";

    AppState::shared().isMenuBarVisible = true;
    scheduler.runPending();
    ASSERT_EQ(entry(50)->relatedPids, (std::vector<std::int32_t>{51})) << "opened: a full sample at once";
    // Opening the interface took a full sample, whose reads must not count against the ticks that
    // follow, so both counters start again.
    table.forgetReads();
    workspace.windowlessScans = 0;
    for (int tick = 1; tick <= 4; ++tick)
        scheduler.advance(3);
    expectNoWalk("visible, ticks one to four");
    EXPECT_GE(table.reads().byPid[51], 4) << "the targeted samples read the known helper";

    scheduler.advance(3);
    EXPECT_EQ(workspace.windowlessScans, 1) << "the fifth tick rebuilds in full";
    EXPECT_GE(table.reads().walks, 1);
}

TEST_F(ProcessMonitorListingTest, ListingFollowsSettingChangesAndAReplacedSettingsObject)
{
    workspace.addApp({.pid = 60, .bundleIdentifier = QStringLiteral("org.example.Tray"),
                      .bundleURL = QStringLiteral("/usr/share/applications/tray.desktop"), .policy = Policy::accessory});
    start(false);
    EXPECT_TRUE(listedIds().empty());

    settings->whitelist = {QStringLiteral("org.example.Tray")};
    scheduler.runPending();
    EXPECT_EQ(listedIds(), (std::vector<std::int32_t>{60}));

    auto replacement = std::make_shared<UserSettings>();
    // The replacement has an empty whitelist, so the row goes although the old object still names
    // the application.
    AppState::shared().settings = replacement;
    scheduler.runPending();
    EXPECT_TRUE(listedIds().empty());
    EXPECT_EQ(monitor->settings, replacement);

    settings->whitelist = {}; // the old object no longer counts
    // The old whitelist is now empty too, so the row can come back only through the replacement.
    // This option suffices because the application has a known location that is not a system one.
    replacement->showBackgroundApps = true;
    scheduler.runPending();
    EXPECT_EQ(listedIds(), (std::vector<std::int32_t>{60}));
}

TEST_F(ProcessMonitorListingTest, LaunchRefreshesHalfASecondLaterAndTerminationAtOnce)
{
    start(false);
    workspace.launch({.pid = 70, .bundleIdentifier = QStringLiteral("org.example.New")});
    scheduler.advance(0.4);
    EXPECT_TRUE(listedIds().empty());
    scheduler.advance(0.1);
    EXPECT_EQ(listedIds(), (std::vector<std::int32_t>{70}));

    workspace.endApp(70);
    // Running what is already due is enough here: unlike a launch, an ended application needs no
    // step of the clock.
    scheduler.runPending();
    EXPECT_TRUE(listedIds().empty());
}

// The desktop's first walk, just after the first listing, finds what ran without a window before
// Orvo looked: listed on the next turn, announced as no launch.
TEST_F(ProcessMonitorListingTest, ApplicationsFoundRunningAfterTheFirstListingAreListedAtOnce)
{
    start(false);
    workspace.addApp({.pid = 75, .bundleIdentifier = QStringLiteral("org.example.Earlier")});
    // `addApp` alone tells the monitor nothing, so the new application stays unlisted until the
    // signal below or a later refresh.
    EXPECT_TRUE(listedIds().empty());
    workspace.didFindRunningApplications.emit();
    scheduler.runPending();
    EXPECT_EQ(listedIds(), (std::vector<std::int32_t>{75}));
}

// A window that names an application better renames its row at once, under its new id.
TEST_F(ProcessMonitorListingTest, AnApplicationKnownByANewIdentityIsRelistedAtOnce)
{
    start(false);
    const auto app = workspace.addApp({.pid = 78, .bundleIdentifier = QStringLiteral("org.example.Interpreter"),
                                       .name = QStringLiteral("Interpreter")});
    monitor->refreshApps();
    ASSERT_TRUE(entry(78));
    // The application object changes in place and keeps its pid; the signal after it is what makes
    // the monitor look again before the next timer tick.
    app->setIdentity(QStringLiteral("org.example.Tool"), QStringLiteral("Tool"), std::nullopt);
    workspace.didChangeApplicationIdentity.emit(app);
    scheduler.runPending();
    ASSERT_TRUE(entry(78));
    EXPECT_EQ(entry(78)->name, QStringLiteral("Tool"));
    EXPECT_EQ(entry(78)->bundleIdentifier, QStringLiteral("org.example.Tool"));
}

TEST_F(ProcessMonitorListingTest, MonitorGoneBeforeDeferredWorkRunsIsHarmless)
{
    start(true);
    // Queues a refresh for half a second later, which is still waiting when the monitor is
    // destroyed.
    workspace.launch({.pid = 80, .bundleIdentifier = QStringLiteral("org.example.New")});
    const int calls = workspace.runningApplicationsCalls;
    monitor.reset();
    ASSERT_EQ(scheduler.pendingCount(), 1u) << "the refresh the launch deferred; the refresh timer went with the monitor";

    // The deferred refresh comes due with its monitor gone. It has to notice that and do nothing:
    // no listing call, and no new work in the queue.
    scheduler.advance(10);
    EXPECT_EQ(workspace.runningApplicationsCalls, calls);
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    // Nothing the monitor listened to reaches it any more.
    workspace.launch({.pid = 81, .bundleIdentifier = QStringLiteral("org.example.Other")});
    workspace.activateApp(80);
    workspace.endApp(80);
    AppState::shared().isMenuBarVisible = false;
    settings->showSystemApps = true;
    AppState::shared().settings = std::make_shared<UserSettings>();
    // Checked before the clock moves, because a refresh queued by one of these events would still
    // be waiting here.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(10);
    EXPECT_EQ(workspace.runningApplicationsCalls, calls);
}

} // namespace
} // namespace orvo

// Rules and list entries under the identifier of an application no desktop entry names go with the
// listing that finds their process ended, and those found when the monitor starts go at its first.
TEST_F(ProcessMonitorListingTest, EntriesUnderAPidGoWhenTheirProcessEnds)
{
    test::FakeProcessTable table;
    const QString earlier = AppInfo::unknownApplicationKey(60);
    // Neither fake has a process 60, so the very first listing has to clear this entry.
    settings->blacklist = {earlier};
    monitor->refreshApps();
    EXPECT_TRUE(settings->blacklist->empty()) << "made for a process of an earlier run";

    workspace.addApp({.pid = 61, .name = QStringLiteral("tool")});
    // Both fakes give 61 the same start time, so the entries made below belong to one process that
    // is seen running.
    table.processes[61] = {.ppid = 1, .startTime = FakeWorkspace::defaultStartTime(61)};
    monitor->refreshApps();
    const QString tool = AppInfo::unknownApplicationKey(61);
    settings->updateConfig(AppConfig(tool, QStringLiteral("tool")));
    settings->whitelist = {tool};
    // A refresh while 61 lives must leave its rule in place, which shows that the later removal
    // comes from the end of the process.
    monitor->refreshApps();
    EXPECT_TRUE(settings->appConfigs->count(tool));

    workspace.endApp(61);
    // The process table is a separate record, so 61 has to go from there as well as from the
    // workspace.
    table.processes.erase(61);
    monitor->refreshApps();
    EXPECT_FALSE(settings->appConfigs->count(tool));
    EXPECT_TRUE(settings->whitelist->empty());
}
