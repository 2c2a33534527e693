// The launch path and the application-wide observers, on the manual scheduler over the fake
// application graph; the lock, the windows and the tray icon are recording stand-ins.
#include "AppDelegate.h"
#include "appcore/AppState.h"
#include "history/NotificationManager.h"
#include "history/TipsManager.h"
#include "platform/StringTables.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "settings/PortableSettingsProfile.h"
#include "processes/ProcessMonitor.h"
#include "settings/AppNotifications.h"
#include "settings/UserSettings.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TestAppGraph.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvo {
namespace {

using Kind = StartupBlockReason::Kind;
// The tests launch as the direct edition unless they set environment.bundleIdentifier; kStore
// supplies the bundle identifier of the other edition, either as a lock holder or as the edition
// to launch.
const auto kDirect = DistributionIdentity::forChannel(DistributionChannel::direct);
const auto kStore = DistributionIdentity::forChannel(DistributionChannel::zevare);

// Reports its release through a callback, at most once, whether it is released explicitly or
// simply destroyed.
struct Lease : FamilyLockLease {
    explicit Lease(std::function<void()> onRelease) : onRelease_(std::move(onRelease)) {}
    ~Lease() override { release(); }
    void release() override
    {
        // The exchange empties onRelease_ before the call, so the destructor running after an
        // explicit release() finds nothing left to call and ScriptedLock::releases is not counted
        // twice.
        if (auto f = std::exchange(onRelease_, nullptr))
            f();
    }
    std::function<void()> onRelease_;
};

// Held by `holder` until released; records every attempt.
struct ScriptedLock : FamilyLockAcquiring {
    // While set, each acquire() reports this owner. Tests reset it in the middle of a run to play
    // the old process letting go.
    std::optional<FamilyLockOwnerRecord> holder;
    // Takes precedence over holder: acquire() throws it before looking at who holds the lock.
    std::optional<FamilyLockFailureReason> failure;
    // Counts refused and failed attempts as well, so 0 proves that the start ended before the lock
    // was tried.
    int attempts = 0;
    int releases = 0;
    FamilyLockAcquisition acquire(const FamilyLockOwnerRecord&) override
    {
        ++attempts;
        if (failure)
            throw FamilyLockError(*failure);
        if (holder)
            return {FamilyLockAcquisition::HeldBy{*holder}};
        // The lease's callback keeps a raw pointer to this lock, so the lock has to outlive each
        // lease it hands out. The fixture's shared_ptr sees to that, since the delegates go before
        // the fixture's own members.
        return {FamilyLockAcquisition::Acquired{std::make_shared<Lease>([this] { ++releases; })}};
    }
};

// One ordered log shared by the tray icon, the windows and the hooks, which is what lets a test
// compare the order of calls across all three.
struct Calls {
    std::vector<std::string> log;
    void add(std::string what) { log.push_back(std::move(what)); }
    bool has(const std::string& what) const { return std::find(log.begin(), log.end(), what) != log.end(); }
    // An absent entry yields log.size(), one past the last recorded position. In index(a) <
    // index(b), a missing a therefore fails the comparison, while a missing b passes it; pair it
    // with has(b) where b's presence matters.
    std::ptrdiff_t index(const std::string& what) const { return std::find(log.begin(), log.end(), what) - log.begin(); }
};

// Shows nothing; each request becomes an entry in the shared log, mostly under the method's own
// name.
struct RecordingTrayIcon : TrayIconPresenting {
    explicit RecordingTrayIcon(Calls& c) : calls(c) {}
    void setupMenuBar() override { calls.add("setupMenuBar"); }
    void togglePopover() override { calls.add("togglePopover"); }
    void showPopover() override { calls.add("showPopover"); }
    void showMenuBarHint() override { calls.add("hint"); }
    void updateMenuBarIcon() override { calls.add("updateMenuBarIcon"); }
    Calls& calls;
};

// Plays the user as well as the windows: the callbacks the delegate passes in are kept, and a test
// answers a window by calling the kept one. Block reasons go to their own list, not to the shared
// log, so an empty log can still be asserted for a blocked start.
struct RecordingWindows : ShellWindowPresenting {
    explicit RecordingWindows(Calls& c) : calls(c) {}
    void showStartupBlockedWindow(const StartupBlockReason& reason, std::function<void()>, std::function<void()> quit) override
    {
        blocked.push_back(reason);
        // The other callback is dropped unnamed; no test here presses that button.
        quitBlocked = std::move(quit);
    }
    bool canShowOnboarding() const override { return onboardingWindow; }
    void showOnboardingWindow() override { calls.add("onboarding"); }
    void closeOnboardingWindow() override { calls.add("closeOnboarding"); }
    void startPermissionRescueMonitor() override { calls.add("permissionRescue"); }
    // The history window gets a short name of its own; the others are logged under the id from
    // their declaration, such as "settings" or "about".
    void show(ShellWindow window) override { calls.add(window == ShellWindow::activityHistoryNotClosed ? "history" : declaration(window).id); }
    bool showSettingsMigrationPrompt(const SettingsMigrationCandidate& defaultCandidate, const std::vector<SettingsMigrationCandidate>& alternatives,
                                     bool manual, std::function<bool(const QString&)> onImport, std::function<void()> onDecline,
                                     std::function<void()> onClosed) override
    {
        // Returning false before anything is stored plays a start that has no window to ask in, so
        // isSettingsMigrationPromptOpen() stays false too.
        if (!promptWindow)
            return false;
        calls.add(manual ? "prompt:manual" : "prompt");
        // The default candidate comes first and the alternatives follow in the order given, so one
        // vector comparison checks both the choice and the order.
        promptIds = {defaultCandidate.id};
        for (const auto& c : alternatives)
            promptIds.push_back(c.id);
        promptImport = std::move(onImport);
        promptDecline = std::move(onDecline);
        promptClosed = std::move(onClosed);
        return true;
    }
    // The kept import callback doubles as the open flag, which is why closing the prompt has to
    // clear it. Otherwise the next request would raise a closed prompt and not offer a new one.
    bool isSettingsMigrationPromptOpen() const override { return bool(promptImport); }
    void raiseSettingsMigrationPrompt() override { calls.add("raisePrompt"); }
    void closeSettingsMigrationPrompt() override
    {
        calls.add("closePrompt");
        promptImport = nullptr;
    }
    Calls& calls;
    // False by default, so a test of a first run has to switch it on before launching.
    bool onboardingWindow = false;
    bool promptWindow = true;
    std::vector<QString> promptIds;
    std::function<bool(const QString&)> promptImport;
    std::function<void()> promptDecline;
    std::function<void()> promptClosed;
    std::vector<StartupBlockReason> blocked;
    std::function<void()> quitBlocked;
};

// Wires a delegate to recorders and virtual time. A test adjusts environment and hooks, calls
// launch(), then moves the scheduler and reads calls, windows.blocked, terminated and the shared
// AppState. Launching twice in one test needs AppState::resetShared() in between, since
// servicesCreated() would otherwise still see the services of the first launch.
class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest()
    {
        // Has to come before graph.layers is assigned to environment.platform below, so that the
        // fake workspace goes along with it.
        graph.layers.workspace = &workspace;
        environment.dataHome = QStringLiteral("/nonexistent-data-home");
        environment.processIdentifier = 4242;
        environment.defaults = graph.defaults;
        environment.platform = graph.layers;
        // Hands out the same lock on each request, so attempts and releases add up over several
        // launches in one test. The folder is kept to check where the delegate would place the
        // lock.
        environment.makeFamilyLock = [this](const QString& folder) {
            lockFolder = folder;
            return lock;
        };
        // Records the status and returns, unlike a real exit: the code after a terminate call goes
        // on running in these tests.
        environment.terminate = [this](int status) { terminated.push_back(status); };
        // The entry carries the bundle identifier, so a test sees which edition the updater was
        // created for and not just that it was.
        hooks.createUpdater = [this](const DistributionIdentity& identity) { calls.add("createUpdater:" + identity.appBundleIdentifier); };
        hooks.ensureUpdater = [this] { calls.add("ensureUpdater"); };
        hooks.installURLHandler = [this] { calls.add("urlHandler"); };
        hooks.setupWindowSwitcherHotKey = [this] { calls.add("switcherHotKey"); };
        hooks.notifyMenuBarReady = [this] { calls.add("menuBarReady"); };
        // The coroutine finishes without suspending, so the entry appears at the moment the
        // delegate starts the check.
        hooks.checkHelperTool = [this]() -> QCoro::Task<void> {
            calls.add("helperCheck");
            co_return;
        };
        hooks.checkForUpdates = [this] { calls.add("checkForUpdates"); };
    }

    // Delivers the launch event but does not run the work it queues; tests move the scheduler for
    // that. Values in environment and hooks are set before this call. Conditions that change
    // later, such as lock->holder or backupWorks, take effect because the lock is shared and the
    // lambdas read fixture members through this.
    std::unique_ptr<AppDelegate> launch()
    {
        auto delegate = std::make_unique<AppDelegate>(environment, trayIcon, windows, hooks);
        delegate->applicationDidFinishLaunching();
        return delegate;
    }
    // The process monitor stands for the whole set of services: it is null in the shared AppState
    // until they are created.
    bool servicesCreated() { return AppState::shared().processMonitor != nullptr; }

    test::ManualScheduler scheduler;
    test::FakeWorkspace workspace;
    test::TestAppGraph graph;
    // Declared ahead of trayIcon and windows, which bind a reference to it as they are
    // initialised.
    Calls calls;
    RecordingTrayIcon trayIcon{calls};
    RecordingWindows windows{calls};
    std::shared_ptr<ScriptedLock> lock = std::make_shared<ScriptedLock>();
    QString lockFolder;
    std::vector<int> terminated;
    AppDelegate::Environment environment;
    AppDelegateHooks hooks;
};

// Both conditions are checked ahead of the lock: no attempt is made, no coordinator is created and
// nothing reaches the shared log.
TEST_F(AppDelegateTest, WithoutAnEditionOrADataFolderNothingStarts)
{
    struct Case {
        std::optional<std::string> bundleIdentifier;
        QString dataHome;
        Kind expected;
    };
    // The first case has a usable folder and an unknown bundle identifier, the second a known
    // identifier and an empty folder, so each reason is provoked on its own.
    for (const Case& c : {Case{std::string("org.example.NotOrvo"), QStringLiteral("/data"), Kind::missingIdentity},
                          Case{std::string("com.brumix.Orvo"), QString(), Kind::missingDataFolder}}) {
        windows.blocked.clear();
        environment.bundleIdentifier = c.bundleIdentifier;
        environment.dataHome = c.dataHome;
        auto delegate = launch();
        ASSERT_EQ(windows.blocked.size(), 1u);
        EXPECT_EQ(windows.blocked[0].kind, c.expected);
        EXPECT_EQ(lock->attempts, 0);
        EXPECT_EQ(delegate->startupCoordinator(), nullptr);
        // Gives any deferred start time to show itself before the absence of services is asserted.
        scheduler.advance(5);
        EXPECT_FALSE(servicesCreated());
        EXPECT_TRUE(calls.log.empty());
    }
}

TEST_F(AppDelegateTest, AHeldLockBlocksStartUpWithItsHolderAndQuittingEndsTheProcess)
{
    // The holder is the store edition while the launch is the direct one, which makes this an
    // edition conflict. The block reason has to carry this same record.
    lock->holder = FamilyLockOwnerRecord{DistributionChannel::zevare, QString::fromStdString(kStore.appBundleIdentifier), 77, 1};
    auto delegate = launch();
    // The lock lives in an "Orvo" folder below the data home, not in the data home itself.
    EXPECT_EQ(lockFolder, QStringLiteral("/nonexistent-data-home/Orvo"));
    ASSERT_EQ(windows.blocked.size(), 1u);
    ASSERT_EQ(windows.blocked[0].kind, Kind::editionConflict);
    EXPECT_EQ(windows.blocked[0].editionConflict,
              (EditionConflictBlockReason{EditionConflictBlockReason::OtherEditionHoldsFamilyLock{*lock->holder}}));
    EXPECT_FALSE(calls.has("createUpdater:com.brumix.Orvo")) << "the updater waits for the lock";
    // Fifteen seconds is longer than the ten a relaunch would keep trying, so a single attempt
    // shows that no retry was scheduled.
    scheduler.advance(15);
    EXPECT_EQ(lock->attempts, 1) << "a plain start does not wait for the lock";
    EXPECT_FALSE(servicesCreated());
    // Presses quit in the blocked window; the process ends with status 1 because it never started.
    windows.quitBlocked();
    EXPECT_EQ(terminated, std::vector<int>{1});
}

// The onboarding flag in the defaults is what makes this a returning user: no onboarding and no
// block, so the launch authorizes the services right away.
TEST_F(AppDelegateTest, AReturningUserGetsEveryServiceInOrderWithTheirDelays)
{
    graph.defaults->setBool(QStringLiteral("hasCompletedOnboarding_v2"), true);
    auto delegate = launch();
    EXPECT_TRUE(windows.blocked.empty());
    EXPECT_TRUE(servicesCreated());
    EXPECT_TRUE(delegate->startupCoordinator()->hasAuthorizedStartupServices());
    EXPECT_EQ(calls.log, std::vector<std::string>{"createUpdater:com.brumix.Orvo"}) << "the start runs after the launch handler";

    scheduler.runPending();
    // Compared as a whole, so an extra, missing or reordered call fails. A new step in the
    // immediate part of the start has to be added here in its place.
    const std::vector<std::string> atOnce{"createUpdater:com.brumix.Orvo", "permissionRescue", "setupMenuBar", "urlHandler", "ensureUpdater"};
    EXPECT_EQ(calls.log, atOnce);
    EXPECT_TRUE(delegate->hasInstalledObservers());
    // The advances add up to 0.49, 0.51, 0.81 and 2.01 seconds. The switcher hot key therefore
    // falls between 0.49 and 0.51, the popover has opened by 0.81, and the helper check comes
    // after 0.81 but no later than 2.01.
    scheduler.advance(0.49);
    EXPECT_FALSE(calls.has("switcherHotKey"));
    scheduler.advance(0.02);
    EXPECT_TRUE(calls.has("switcherHotKey"));
    scheduler.advance(0.3);
    EXPECT_TRUE(calls.has("togglePopover"));
    EXPECT_FALSE(calls.has("helperCheck"));
    scheduler.advance(1.2);
    EXPECT_TRUE(calls.has("helperCheck"));
    // The hint and the menu bar announcement belong to a start that follows onboarding; a
    // returning user gets neither.
    EXPECT_FALSE(calls.has("hint"));
    EXPECT_FALSE(calls.has("menuBarReady"));
}

// The do-not-disturb state is read at start and whenever a source announces a change; between
// announcements an idle Orvo only reads it on a five-minute safety net, whatever the answer.
TEST_F(AppDelegateTest, TheDoNotDisturbStateIsReadWhenASourceSpeaksAndOtherwiseRarely)
{
    graph.defaults->setBool(QStringLiteral("hasCompletedOnboarding_v2"), true);
    bool known = true;
    std::vector<double> readsAt;
    // Captures locals by reference, which holds because the delegate is declared later and so
    // destroyed first. known is read on each call, so the test can change the answer midway.
    hooks.syncFocusFilter = [&]() -> QCoro::Task<bool> {
        readsAt.push_back(scheduler.now());
        co_return known;
    };
    std::function<void()> sourceChanged;
    hooks.watchFocusSources = [&](std::function<void()> changed) -> std::shared_ptr<void> {
        sourceChanged = std::move(changed);
        // The returned handle has no content of its own; it just has to be a non-null object for
        // the delegate to hold.
        return std::make_shared<int>(0);
    };
    auto delegate = launch();
    scheduler.runPending();
    ASSERT_TRUE(sourceChanged);
    const double start = scheduler.now();
    // Rounds down to whole seconds, so a read that follows an announcement after a fraction of a
    // second, say at 120.05, still counts as 120.
    const auto readsSinceStart = [&] {
        std::vector<double> since;
        for (double at : readsAt)
            since.push_back(std::floor(at - start));
        return since;
    };

    scheduler.advance(120);
    EXPECT_EQ(readsSinceStart(), (std::vector<double>{0})) << "nothing spoke: no read";
    sourceChanged();
    scheduler.runPending();
    // Leaves room for a short delay between the announcement and the read. It also puts the clock
    // at 120.1, the base for the sums below.
    scheduler.advance(0.1);
    EXPECT_EQ(readsSinceStart(), (std::vector<double>{0, 120}));
    // An announcement restarts the safety net.
    scheduler.advance(299);
    // The clock is at 419.1. Had the safety net kept running from the start, it would have fired
    // at 300 and there would be three reads.
    EXPECT_EQ(readsSinceStart().size(), 2u);
    known = false;
    // Reaches 420.1, just past 300 seconds after the read at 120. This read is the first to answer
    // that the state is unknown, and the next one still comes 300 seconds later, at 720.
    scheduler.advance(1);
    EXPECT_EQ(readsSinceStart(), (std::vector<double>{0, 120, 420}));
    scheduler.advance(300);
    EXPECT_EQ(readsSinceStart(), (std::vector<double>{0, 120, 420, 720})) << "an unknown state waits as long";
}

// Without the onboarding flag the coordinator blocks with onboardingPending, which opens the
// onboarding window and not the blocked one. Completing onboarding lifts the block within the same
// process, without a second launch.
TEST_F(AppDelegateTest, AFirstRunStartsTheServicesOnlyOnceOnboardingCompletes)
{
    windows.onboardingWindow = true;
    auto delegate = launch();
    scheduler.advance(5);
    EXPECT_TRUE(calls.has("onboarding"));
    EXPECT_FALSE(calls.has("setupMenuBar"));
    EXPECT_EQ(delegate->startupCoordinator()->decision().blockReason->kind, Kind::onboardingPending);

    AppState::shared().completeOnboarding();
    scheduler.runPending();
    EXPECT_TRUE(calls.has("closeOnboarding"));
    EXPECT_TRUE(calls.has("setupMenuBar"));
    // From here the advances reach 0.21, 0.81 and 1.21 seconds after onboarding: the hint comes
    // first, then the popover, and the menu bar announcement last.
    scheduler.advance(0.21);
    EXPECT_TRUE(calls.has("hint"));
    scheduler.advance(0.6);
    EXPECT_LT(calls.index("hint"), calls.index("togglePopover"));
    scheduler.advance(0.4);
    EXPECT_TRUE(calls.has("menuBarReady"));
}

// The relaunched flag turns a held lock from an immediate block into a wait with repeated
// attempts, because the old process may still be shutting down.
TEST_F(AppDelegateTest, ARelaunchWaitsUpToTenSecondsForTheOldProcessToLetGo)
{
    graph.defaults->setBool(QStringLiteral("hasCompletedOnboarding_v2"), true);
    lock->holder = FamilyLockOwnerRecord{DistributionChannel::direct, QStringLiteral("com.brumix.Orvo"), 1, 1};
    environment.relaunched = true;
    auto delegate = launch();
    scheduler.advance(3);
    EXPECT_TRUE(windows.blocked.empty());
    EXPECT_FALSE(servicesCreated());
    // The delegate is not told of this; it finds out on its next attempt, which has to come within
    // the 0.3 seconds below.
    lock->holder.reset();
    scheduler.advance(0.3);
    EXPECT_TRUE(servicesCreated());
    EXPECT_TRUE(windows.blocked.empty());

    // One that never lets go blocks after ten seconds.
    AppState::resetShared();
    lock->holder = FamilyLockOwnerRecord{DistributionChannel::direct, QStringLiteral("com.brumix.Orvo"), 1, 1};
    auto stuck = launch();
    // The wait counts from this launch and not from the first: still waiting after 9.5 seconds,
    // given up by 10.5.
    scheduler.advance(9.5);
    EXPECT_TRUE(windows.blocked.empty());
    scheduler.advance(1);
    ASSERT_EQ(windows.blocked.size(), 1u);
    EXPECT_FALSE(servicesCreated());
}

// An answer from forwardToRunningInstance means that another instance took the arguments, so this
// process has nothing left to do but end with the returned status.
TEST_F(AppDelegateTest, AURLForARunningOrvoIsHandedOverBeforeTheLockIsTried)
{
    environment.arguments = {QStringLiteral("orvo://status")};
    QStringList forwarded;
    hooks.forwardToRunningInstance = [&](const QStringList& arguments) -> std::optional<int> {
        forwarded = arguments;
        return 2;
    };
    auto delegate = launch();
    EXPECT_EQ(forwarded, environment.arguments);
    EXPECT_EQ(lock->attempts, 0);
    EXPECT_EQ(terminated, std::vector<int>{2}) << "the status of the hand-off is this process's";
}

// Something other than a file in place of the lock: the window names the file and says what to do.
// A URL's sender (a script) never waits on that window: the same words go to the log and it ends.
TEST_F(AppDelegateTest, AnUnusableLockFileIsNamedAndAURLSenderEndsWithoutAWindow)
{
    lock->failure = FamilyLockFailureReason::of(FamilyLockFailureReason::Kind::lockTargetNotRegularFile);
    {
        // The scope destroys the first delegate before the second launch, which meets the same
        // lock failure with a URL among its arguments.
        auto delegate = launch();
        ASSERT_EQ(windows.blocked.size(), 1u);
        // Builds the window's texts from the recorded reason and the folder, so the wording is
        // checked without a window. The lock file's path comes from the folder, with
        // "instance.lock" added.
        const auto shown = startupBlockedPresentation(windows.blocked[0], QStringLiteral("/nonexistent-data-home/Orvo"));
        EXPECT_EQ(shown.titleKey, QStringLiteral("Orvo Cannot Use Its Lock File"));
        EXPECT_EQ(shown.messageArgument, QStringLiteral("/nonexistent-data-home/Orvo/instance.lock"));
        EXPECT_TRUE(shown.messageKey.contains(QStringLiteral("Remove it, then open Orvo again"))) << qPrintable(shown.messageKey);
        EXPECT_TRUE(terminated.empty()) << "the window waits for its reader";
    }
    windows.blocked.clear();
    environment.arguments = {QStringLiteral("orvo://status")};
    // Has to exist before the launch, since the message is logged during it.
    test::LogCapture logs;
    // forwardToRunningInstance is not set here, so the URL finds no one to take it and the start
    // goes on to the lock, which throws.
    auto delegate = launch();
    EXPECT_TRUE(windows.blocked.empty());
    EXPECT_EQ(terminated, std::vector<int>{1});
    EXPECT_TRUE(logs.contains(QStringLiteral(
        "Orvo Cannot Use Its Lock File: Orvo did not start: /nonexistent-data-home/Orvo/instance.lock is not a plain file")))
        << qPrintable(logs.messages().join(QLatin1Char('\n')));
    EXPECT_FALSE(servicesCreated());
}

// Tests the authorizer without a delegate; the fixture contributes the scheduler on which the
// start is queued.
TEST_F(AppDelegateTest, TheAuthorizerStartsOnlyOnceAndOnlyForEveryService)
{
    int started = 0;
    auto alive = std::make_shared<int>();
    AppStartupServiceAuthorizer authorizer(alive, [&] { ++started; });
    auto eleven = startupControlledService::allCasesSet();
    // With the updater missing the set is incomplete, and an incomplete set must start nothing,
    // not even the services it names.
    eleven.erase(StartupControlledService::updater);
    authorizer.authorizeStartupServices(eleven);
    scheduler.runPending();
    EXPECT_EQ(started, 0);
    authorizer.authorizeStartupServices(startupControlledService::allCasesSet());
    EXPECT_EQ(started, 0) << "never inside the coordinator's update";
    // A second complete authorization arrives while the first is still queued; together they may
    // lead to one start.
    authorizer.authorizeStartupServices(startupControlledService::allCasesSet());
    scheduler.runPending();
    EXPECT_EQ(started, 1);

    int late = 0;
    auto gone = std::make_shared<int>();
    AppStartupServiceAuthorizer orphan(gone, [&] { ++late; });
    orphan.authorizeStartupServices(startupControlledService::allCasesSet());
    // The token goes away between the authorization and the queued run, so the check for it has to
    // happen when the run comes up, not when it is queued.
    gone.reset();
    scheduler.runPending();
    EXPECT_EQ(late, 0) << "a delegate that is gone starts nothing";
}

// Starts with a fully running Orvo and two processes of one app, then clears what the launch
// recorded, so the tests see just their own effects.
class ForceQuitFromNotificationTest : public AppDelegateTest {
protected:
    void SetUp() override
    {
        graph.defaults->setBool(QStringLiteral("hasCompletedOnboarding_v2"), true);
        // Both processes share a bundle identifier, so a pid is the one thing that tells them
        // apart.
        workspace.addApp({.pid = 5101, .bundleIdentifier = QStringLiteral("org.example.Stuck"), .name = QStringLiteral("Stuck")});
        workspace.addApp({.pid = 5102, .bundleIdentifier = QStringLiteral("org.example.Stuck"), .name = QStringLiteral("Stuck")});
        delegate = launch();
        scheduler.runPending();
        // Makes the monitor take in the two apps; force quitting looks for its target among the
        // running ones.
        AppState::shared().processMonitor->refreshApps();
        scheduler.runPending();
        workspace.terminateRequests.clear();
        calls.log.clear();
    }
    // insert_or_assign replaces an existing rule for the app, so calling this again switches the
    // permission and does not add a second rule.
    void allowForceQuit(bool allowed)
    {
        AppState::shared().settings.get()->appConfigs.modify([&](auto& rules) {
            AppConfig rule(QStringLiteral("org.example.Stuck"), QStringLiteral("Stuck"));
            rule.enableForceQuit = allowed;
            rules.insert_or_assign(rule.bundleIdentifier, rule);
        });
    }
    // Posts the request directly, skipping the user notification that normally leads to it, and
    // advances a second so that deferred work is done before the caller checks.
    void answer(const QVariantMap& info)
    {
        NotificationCenter::defaultCenter().post(AppNotifications::forceQuitFromFailureNotification, info);
        scheduler.advance(1);
    }
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(ForceQuitFromNotificationTest, OnlyARuleThatAllowsItForceQuitsElseTheHistoryOpens)
{
    allowForceQuit(false);
    answer({{QStringLiteral("bundleId"), QStringLiteral("org.example.Stuck")}});
    EXPECT_TRUE(calls.has("history"));
    EXPECT_TRUE(workspace.terminateRequests.empty());

    // No identifier, one of blanks, one that is a number and one of an app that is not running:
    // each has to end in the history window and none may be ignored silently.
    for (const QVariantMap& malformed : {QVariantMap{}, QVariantMap{{QStringLiteral("bundleId"), QStringLiteral("  \n")}},
                                         QVariantMap{{QStringLiteral("bundleId"), 7}},
                                         QVariantMap{{QStringLiteral("bundleId"), QStringLiteral("org.example.Gone")}}}) {
        calls.log.clear();
        answer(malformed);
        EXPECT_TRUE(calls.has("history"));
    }
}

TEST_F(ForceQuitFromNotificationTest, ThePidFiltersTheProcessWhenItParses)
{
    allowForceQuit(true);
    struct Case {
        const char* pid;
        bool forceQuits;
    };
    // "+5102" parses and matches the second process. "5103" parses but matches none, so nothing is
    // force quit and the history opens. "51a" does not parse, so no pid filter applies and the
    // bundle identifier alone decides.
    for (const Case& c : {Case{"+5102", true}, Case{"5103", false}, Case{"51a", true}}) {
        SCOPED_TRACE(c.pid);
        calls.log.clear();
        test::LogCapture log;
        // The blanks around the identifier are deliberate: it has to be trimmed before it is
        // looked up.
        answer({{QStringLiteral("bundleId"), QStringLiteral(" org.example.Stuck ")}, {QStringLiteral("pid"), QString::fromLatin1(c.pid)}});
        EXPECT_EQ(calls.has("history"), !c.forceQuits);
        // The "[force quit]" mark in the log is the evidence that the force quit path was taken.
        EXPECT_EQ(log.contains(QStringLiteral("[force quit]")), c.forceQuits) << log.messages().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(ForceQuitFromNotificationTest, AnswersToQuitFailureNotificationsAreRouted)
{
    std::vector<QString> posted;
    auto& center = NotificationCenter::defaultCenter();
    const auto a = center.addObserver(AppNotifications::forceQuitFromFailureNotification, [&](const Notification&) { posted.push_back(QStringLiteral("force")); });
    const auto b = center.addObserver(AppNotifications::showActivityHistoryNotClosed, [&](const Notification&) { posted.push_back(QStringLiteral("history")); });
    // Both answers carry the same target and bundle identifier, so the action identifier alone
    // decides between a force quit and the history.
    const QVariantMap info{{QStringLiteral("target"), QStringLiteral("activityHistoryNotClosed")}, {QStringLiteral("bundleId"), QStringLiteral("x")}};
    graph.notificationCenter.didReceiveResponse.emit({NotificationManager::quitFailureForceQuitActionIdentifier, {}, {}, info});
    EXPECT_TRUE(posted.empty()) << "acted on after the response is answered";
    scheduler.runPending();
    graph.notificationCenter.didReceiveResponse.emit({UserNotificationCenter::defaultActionIdentifier(), {}, {}, info});
    graph.notificationCenter.didReceiveResponse.emit({NotificationManager::quitFailureForceQuitActionIdentifier, {}, {}, {}});
    scheduler.runPending();
    EXPECT_EQ(posted, (std::vector<QString>{QStringLiteral("force"), QStringLiteral("history")}))
        << "the last one has no target and is ignored";
}

// Each window of the table opens on its request, by the name other code and the menus post.
TEST_F(ForceQuitFromNotificationTest, EachWindowOpensOnItsRequest)
{
    const std::vector<std::pair<const char*, std::string>> requests{
        {"ShowOnboardingWindow", "onboarding"}, {"ShowAboutWindow", "about"}, {"ShowMaintenanceWindow", "maintenance"},
        {"ShowSettingsWindow", "settings"}, {"ShowActivityHistoryNotClosed", "history"}};
    // Fails as soon as a window is added to kShellWindows without a row here.
    ASSERT_EQ(requests.size(), std::size(kShellWindows));
    for (const auto& [name, opened] : requests) {
        calls.log.clear();
        NotificationCenter::defaultCenter().post(QString::fromLatin1(name));
        // Comparing the whole log also catches a request that opens a second window.
        EXPECT_EQ(calls.log, std::vector<std::string>{opened}) << name;
    }
}

TEST_F(ForceQuitFromNotificationTest, UpdateChecksAreTheDirectEditionsOnly)
{
    NotificationCenter::defaultCenter().post(QStringLiteral("RequestCheckForUpdates"));
    EXPECT_TRUE(calls.has("checkForUpdates"));
    // The first delegate has to be gone before the shared state is reset and the other edition
    // launched; otherwise it would still answer the request posted below.
    delegate.reset();
    AppState::resetShared();
    calls.log.clear();
    environment.bundleIdentifier = kStore.appBundleIdentifier;
    delegate = launch();
    scheduler.runPending();
    NotificationCenter::defaultCenter().post(QStringLiteral("RequestCheckForUpdates"));
    EXPECT_FALSE(calls.has("checkForUpdates"));
}

// The order matters because the new process needs the lock and reads the stored settings as it
// starts. Both conditions are therefore sampled inside startRelaunchedProcess, at the moment it is
// called, and not afterwards.
TEST_F(ForceQuitFromNotificationTest, ARelaunchFlushesAndLetsGoOfTheLockBeforeTheNewProcessStarts)
{
    // (The fixture is only a running Orvo here.)
    int releasesWhenStarted = -1;
    bool savedWhenStarted = false;
    delegate.reset();
    AppState::resetShared();
    environment.startRelaunchedProcess = [&] {
        releasesWhenStarted = lock->releases;
        savedWhenStarted = graph.defaults->contains(QStringLiteral("userSettings"));
        return true;
    };
    delegate = launch();
    scheduler.runPending();
    // Changes a setting right before the request, leaving the delegate no idle time in which to
    // save it.
    AppState::shared().settings.get()->quitTimeout = 1234;
    NotificationCenter::defaultCenter().post(QStringLiteral("RelaunchRequested"));
    EXPECT_GE(releasesWhenStarted, 1);
    EXPECT_TRUE(savedWhenStarted);
    EXPECT_EQ(terminated, std::vector<int>{0});
}

// ---- the settings import ----

class SettingsMigrationStartTest : public AppDelegateTest {
protected:
    // Prepares a returning user with one importable profile, whose whitelist entry "com.imported"
    // later shows whether an import took place.
    SettingsMigrationStartTest()
    {
        graph.defaults->setBool(QStringLiteral("hasCompletedOnboarding_v2"), true);
        PortableSettingsProfile profile;
        profile.updatedAt = Date::fromUnixSeconds(1.7e9);
        profile.whitelist = {QStringLiteral("com.imported")};
        hooks.settingsMigrationSources = [this, data = profile.encoded()](const DistributionIdentity& identity) {
            askedFor = identity;
            // The iCloud source is listed without data and so is not offered. That leaves the
            // previous edition's as the one candidate, until offered is switched off and there is
            // none.
            return std::vector<SettingsMigrationRawSource>{{QStringLiteral("icloud"), SettingsMigrationSourceKind::iCloud, std::nullopt},
                                                           {QStringLiteral("previous-edition-local"), SettingsMigrationSourceKind::previousEditionLocal,
                                                            offered ? std::optional<QByteArray>(data) : std::nullopt}};
        };
        // Counts the call before giving its result, so a failed backup is included.
        hooks.backupSettingsBeforeImport = [this](const QByteArray&) {
            ++backups;
            return backupWorks;
        };
    }
    // Without a block reason this gives the kind of a default-constructed one, so use it where a
    // block is expected.
    Kind blockedBy(AppDelegate& delegate) { return delegate.startupCoordinator()->decision().blockReason.value_or(StartupBlockReason{}).kind; }
    bool started(AppDelegate& delegate)
    {
        // The start is queued by the authorizer, so pending work has to run before the tray icon
        // can have been set up.
        scheduler.runPending();
        return delegate.startupCoordinator()->hasAuthorizedStartupServices() && calls.has("setupMenuBar");
    }
    std::vector<QString> whitelist() { return AppState::shared().settings.get()->whitelist.get(); }
    // An absent key counts as not declined.
    bool declinedStored() { return graph.defaults->boolean(QStringLiteral("OrvoSettingsMigrationDeclined_v1")).value_or(false); }

    bool offered = true;
    bool backupWorks = true;
    int backups = 0;
    std::optional<DistributionIdentity> askedFor;
};

TEST_F(SettingsMigrationStartTest, TheServicesWaitForTheAnswerAndAFailedImportKeepsThemWaiting)
{
    auto delegate = launch();
    EXPECT_EQ(askedFor, kDirect);
    EXPECT_TRUE(calls.has("prompt"));
    EXPECT_EQ(windows.promptIds, std::vector<QString>{QStringLiteral("previous-edition-local")});
    EXPECT_EQ(blockedBy(*delegate), Kind::migrationPendingUserChoice);
    EXPECT_FALSE(started(*delegate));

    // The failed backup makes the import return false, moves the block to migrationFailed and
    // leaves the prompt open, so the same callback can be called again below.
    backupWorks = false;
    EXPECT_FALSE(windows.promptImport(QStringLiteral("previous-edition-local")));
    EXPECT_EQ(blockedBy(*delegate), Kind::migrationFailed);
    EXPECT_FALSE(calls.has("closePrompt"));
    EXPECT_NE(whitelist(), std::vector<QString>{QStringLiteral("com.imported")}) << "nothing replaced without its backup";
    EXPECT_FALSE(started(*delegate));

    backupWorks = true;
    EXPECT_TRUE(windows.promptImport(QStringLiteral("previous-edition-local")));
    // One for the failed attempt and one for the successful one: a retry takes a new backup and
    // does not rely on the earlier try.
    EXPECT_EQ(backups, 2);
    EXPECT_TRUE(calls.has("closePrompt"));
    EXPECT_EQ(whitelist(), std::vector<QString>{QStringLiteral("com.imported")});
    EXPECT_TRUE(started(*delegate));
    EXPECT_FALSE(declinedStored());
}

// The refusal is kept in graph.defaults, which survives the second launch within this test. It
// silences the offer at start-up but not a request made by hand.
TEST_F(SettingsMigrationStartTest, ARefusalStartsTheServicesAndIsNotAskedAgainAtStartUp)
{
    auto delegate = launch();
    ASSERT_TRUE(windows.promptDecline);
    windows.promptDecline();
    EXPECT_TRUE(declinedStored());
    EXPECT_TRUE(calls.has("closePrompt"));
    EXPECT_TRUE(started(*delegate));

    delegate.reset();
    AppState::resetShared();
    calls.log.clear();
    delegate = launch();
    EXPECT_FALSE(calls.has("prompt"));
    EXPECT_TRUE(started(*delegate));

    // Asked for from the settings window, the offer comes again, and its answers report nothing.
    NotificationCenter::defaultCenter().post(QStringLiteral("ShowSettingsMigration"));
    EXPECT_TRUE(calls.has("prompt:manual"));
    NotificationCenter::defaultCenter().post(QStringLiteral("ShowSettingsMigration"));
    EXPECT_TRUE(calls.has("raisePrompt")) << "an open prompt is only brought forward";
    EXPECT_TRUE(windows.promptImport(QStringLiteral("previous-edition-local")));
    EXPECT_EQ(whitelist(), std::vector<QString>{QStringLiteral("com.imported")});

    // The import above closed the prompt, so this request looks at the sources anew and does not
    // just raise an open prompt.
    offered = false;
    NotificationCenter::defaultCenter().post(QStringLiteral("ShowSettingsMigration"));
    EXPECT_TRUE(calls.has("settings")) << "nothing to import: the settings window";
}

// Two different ways to have no question to ask: no source has data, or there is data but the
// prompt cannot be shown. Neither may hold up the services.
TEST_F(SettingsMigrationStartTest, NothingToImportOrNoWindowToOfferItStartsAtOnce)
{
    offered = false;
    auto delegate = launch();
    EXPECT_FALSE(calls.has("prompt"));
    EXPECT_TRUE(started(*delegate));

    delegate.reset();
    AppState::resetShared();
    offered = true;
    windows.promptWindow = false;
    delegate = launch();
    EXPECT_TRUE(started(*delegate));
    EXPECT_FALSE(declinedStored()) << "a headless start records no answer";
}

TEST_F(SettingsMigrationStartTest, AFirstRunIsOfferedTheImportOnceOnboardingCompletes)
{
    // Takes back the flag set by the fixture's constructor, which turns this into a first run.
    graph.defaults->remove(QStringLiteral("hasCompletedOnboarding_v2"));
    windows.onboardingWindow = true;
    auto delegate = launch();
    EXPECT_TRUE(calls.has("onboarding"));
    EXPECT_FALSE(calls.has("prompt"));
    AppState::shared().completeOnboarding();
    EXPECT_LT(calls.index("prompt"), calls.index("closeOnboarding")) << "the offer comes up before onboarding closes";
    EXPECT_EQ(blockedBy(*delegate), Kind::migrationPendingUserChoice);
    // Closing is an answer of its own kind: it is neither an import nor a refusal, and the process
    // ends with status 0.
    windows.promptClosed();
    EXPECT_EQ(terminated, std::vector<int>{0}) << "closing the start-up offer without an answer quits";
}

// An optional sign and ASCII digits that fit 32 bits are accepted. Both limits of the range parse,
// and 2147483648, one above, does not. The twenty-digit number would overflow 64 bits as well, and
// the last text is a digit outside ASCII.
TEST(AppDelegateParsingTest, ProcessIdentifiersParseStrictly)
{
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"5101", 5101}, {"+7", 7}, {"-3", -3}, {"2147483647", 2147483647}, {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"5 1", std::nullopt}, {"51a", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"٣", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(AppDelegate::parseProcessIdentifier(QString::fromUtf8(text)), expected) << text;
}

// The Focus tip speaks of the do-not-disturb link, which exists; the lock and the export do not.
TEST(AppDelegateTipsTest, OnlyTipsOfFeaturesThatAreNotBuiltAreWithheld)
{
    // Sets the process-wide list of withheld tips, the same step the application takes, so the
    // test follows that list and not a copy of it.
    AppDelegate::withholdTipsOfMissingFeatures();
    const auto bundle = StringTables::languageBundle(QStringLiteral("en"));
    ASSERT_TRUE(bundle);
    const LanguageBundle& english = *bundle;
    const QStringList offered = TipsManager::builtInTips(english);
    // The list outlives this test, so it is emptied once the offered tips are read and before the
    // expectations run.
    TipsManager::setUnavailableTips({});
    EXPECT_TRUE(offered.contains(english.localizedString(QStringLiteral("Tip_FocusSync"))));
    EXPECT_FALSE(offered.contains(english.localizedString(QStringLiteral("Tip_Lock"))));
    EXPECT_FALSE(offered.contains(english.localizedString(QStringLiteral("Tip_ConfigExport"))));
}

} // namespace
} // namespace orvo
