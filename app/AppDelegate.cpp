/*
 * Takes the application from launch to shutdown as a chain of gates: identity and data folder,
 * hand-over of a URL to a running copy, the single-instance lock, onboarding, then the settings
 * import. Each gate reports readiness to startupCoordinator_, and the coordinator's authorizer
 * calls back into startAuthorizedServices, which brings up the tray, observers and timers. A gate
 * that fails ends in showStartupBlockedWindow instead. Work that may outlive the delegate either
 * checks the alive_ token or sits in scheduled_ or focusFollow_, which the destructor cancels. At
 * run time the class turns notifications into window, tray, update, relaunch and force-quit
 * actions.
 */
#include "AppDelegate.h"

#include "appcore/AppState.h"
#include "appcore/POSIXFamilyLock.h"
#include "appcore/ShellNotificationNames.h"
#include "demo/DemoModeManager.h"
#include "history/ActivityHistoryStore.h"
#include "history/NotificationManager.h"
#include "history/TipsManager.h"
#include "platform/LogFormat.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/StringTables.h"
#include "platform/UserNotificationCenter.h"
#include "processes/ProcessMonitor.h"
#include "settings/AppNotifications.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "platform/UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QScopeGuard>

#include <algorithm>
#include <limits>

namespace orvo {

namespace {

// The shell's own lines (start, end, the answers of its notifications): one line each.
Q_LOGGING_CATEGORY(shellLogCategory, "com.brumix.Orvo.Shell", QtInfoMsg)

void shellLog(const char* line)
{
    // The line goes through "%s" rather than serving as the format itself, so a percent sign in it
    // is printed as it stands.
    qCInfo(shellLogCategory, "%s", line);
}

// Both parameters are taken by value because a coroutine keeps its by-value parameters in its own
// frame; references would dangle once the posted lambda that called it is gone.
QCoro::Task<void> connectThenSyncFocus(std::function<QCoro::Task<bool>()> sync, std::weak_ptr<int> alive)
{
    // The manager first restores its own state from the suite (it is connected when the services
    // are made, so this finds it done); the desktop's do-not-disturb state then acts on it only
    // where it changed.
    if (auto* scenes = AppState::shared().sceneManager)
        scenes->connectToAppGroup();
    // An expired token means that the delegate no longer exists, and the sync is then left out. An
    // empty hook leaves only the connection above.
    if (sync && !alive.expired())
        co_await sync();
}

// Calls then after the sync has finished, so followFocus measures its next interval from the end
// of one round and a slow answer cannot make timed rounds pile up.
QCoro::Task<void> syncFocusThen(std::function<QCoro::Task<bool>()> sync, std::function<void(bool told)> then)
{
    then(co_await sync());
}

// The function object is held in this coroutine's frame until the check is done. If it wraps a
// lambda coroutine, that lambda's captures live in the object and would be lost at the first
// suspension without this.
QCoro::Task<void> checkHelperTool(std::function<QCoro::Task<void>()> check)
{
    co_await check();
}

// app is a copy owned by the coroutine, since the list entry it came from may change while the
// quit is awaited. Without a process monitor the request ends quietly.
QCoro::Task<void> forceQuit(AppInfo app)
{
    auto* monitor = AppState::shared().processMonitor;
    if (!monitor)
        co_return;
    co_await monitor->quitApp(std::move(app), ProcessMonitor::QuitSource::manual, ProcessMonitor::NotificationPriority::timeSensitive, true,
                              ActivityHistoryEvent::ReasonCode::manualRequest);
}

// `orvo orvo://...`: started to pass a command on.
bool carriesURL(const QStringList& arguments)
{
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const QString& argument) { return argument.startsWith(QLatin1String("orvo:"), Qt::CaseInsensitive); });
}

// Tells a lock that waiting may free from one that cannot be used at all. No block reason and
// FamilyLockUnavailable both give false, so tryFamilyLock retries in neither case.
bool isHeldElsewhere(const EditionConflictDecision& decision)
{
    const auto* reason = decision.blockReason();
    return reason && !std::holds_alternative<EditionConflictBlockReason::FamilyLockUnavailable>(reason->value);
}

} // namespace

AppDelegate::AppDelegate(Environment environment, TrayIconPresenting& trayIcon, ShellWindowPresenting& windows, AppDelegateHooks hooks)
    : env_(std::move(environment)), trayIcon_(trayIcon), windows_(windows), hooks_(std::move(hooks))
{
    // A factory supplied by the environment is kept; the POSIX lock is only the fallback, so
    // tryFamilyLock can rely on a factory having been set.
    if (!env_.makeFamilyLock)
        env_.makeFamilyLock = [](const QString& folder) { return std::make_shared<POSIXFamilyLock>(folder); };
}

AppDelegate::~AppDelegate()
{
    // Several of these callbacks capture this without checking alive_ (the lock retry, the menu
    // bar hint, the popover), so they must be cancelled before the members they use are destroyed.
    for (auto& work : scheduled_)
        work.cancel();
    focusFollow_.cancel();
}

void AppDelegate::followFocus(double delay)
{
    // Cancelling first keeps one timer pending at a time. That lets a caller bring the next round
    // forward: followFocus(0) replaces a wait that still had most of its interval to run.
    focusFollow_.cancel();
    std::weak_ptr<int> alive = alive_;
    focusFollow_ = Scheduler::main().after(
        delay,
        [this, alive] {
            // The timer is armed again only from the completion, whatever the sync answered. The
            // token is checked there because the delegate may be destroyed while the sync is
            // suspended, when there is no timer left to cancel.
            syncFocusThen(hooks_.syncFocusFilter, [this, alive](bool) {
                if (!alive.expired())
                    followFocus(kFocusFollowInterval);
            });
        },
        30.0);
}

void AppDelegate::applicationDidFinishLaunching()
{
    // Held back until now: whether this copy runs (its lines are written) or hands its request over
    // (they are dropped: it prints only the answer).
    auto runsHere = qScopeGuard([] { log::writeHeldLines(); });
    shellLog("🚀 [AppDelegate] applicationDidFinishLaunching START");
    processStartedAt_ = Scheduler::main().wallNow().unixSeconds();

    const auto identity = DistributionIdentity::infer(env_.bundleIdentifier);
    if (!identity) {
        showStartupBlockedWindow(StartupBlockReason::of(StartupBlockReason::Kind::missingIdentity));
        return;
    }
    if (env_.dataHome.isEmpty()) {
        showStartupBlockedWindow(StartupBlockReason::of(StartupBlockReason::Kind::missingDataFolder));
        return;
    }
    distributionIdentity_ = identity;

    // A URL for a running Orvo goes to it; this copy then has nothing to do.
    if (const auto status = hooks_.forwardToRunningInstance ? hooks_.forwardToRunningInstance(env_.arguments) : std::nullopt) {
        // The guard must be dismissed before the return, or it would run log::writeHeldLines on
        // the way out of a copy that should print only the answer.
        runsHere.dismiss();
        log::dropHeldLines();
        // Set before terminate so that applicationWillTerminate finds it and skips the shutdown of
        // services that this copy never created.
        handedOff_ = true;
        if (env_.terminate)
            env_.terminate(*status);
        return;
    }
    // Called here rather than left to the guard, which acts only when this method returns, after
    // the lock attempt and everything that attempt starts directly.
    log::writeHeldLines();

    const QString familyDirectory = env_.dataHome + QLatin1Char('/') + QLatin1String(DistributionIdentity::familyDirectoryName);
    familyLock_ = env_.makeFamilyLock(familyDirectory);
    // This callback is the class's only route to startAuthorizedServices. The methods below never
    // call it themselves; they report conflict, onboarding and migration readiness to the
    // coordinator.
    startupAuthorizer_ = std::make_shared<AppStartupServiceAuthorizer>(alive_, [this] { startAuthorizedServices(); });
    startupCoordinator_ = std::make_unique<StartupReadinessCoordinator>(identity->channel, startupAuthorizer_);
    // Only a relaunched process gets time to wait. For an ordinary start the deadline is the
    // present moment, so adding a retry interval already passes it and the first refusal is final.
    tryFamilyLock(Scheduler::main().now() + (env_.relaunched ? kRelaunchLockPatience : 0.0));
}

// Runs once for an ordinary start and repeatedly for a relaunch, with the same absolute deadline
// passed along so that retries do not extend the wait.
void AppDelegate::tryFamilyLock(double deadline)
{
    // A preflight decides once; a relaunch that waits for the old process tries with a fresh one.
    editionConflictPreflight_ = std::make_unique<EditionConflictPreflight>(*distributionIdentity_, familyLock_, env_.processIdentifier,
                                                                          processStartedAt_);
    const auto decision = editionConflictPreflight_->run();
    if (const auto* reason = decision.blockReason()) {
        // The interval is added before the comparison, so a retry is planned only if it falls due
        // by the deadline; otherwise the block is reported now instead of after a useless wait.
        if (isHeldElsewhere(decision) && Scheduler::main().now() + kRelaunchLockRetryInterval <= deadline) {
            scheduled_.push_back(Scheduler::main().after(kRelaunchLockRetryInterval, [this, deadline] { tryFamilyLock(deadline); }));
            return;
        }
        // Only an unusable lock gets this log line, with its folder and cause. A lock held by
        // another copy is an ordinary outcome and goes straight to the blocked window.
        if (const auto* unusable = std::get_if<EditionConflictBlockReason::FamilyLockUnavailable>(&reason->value))
            qCWarning(log::appState, "cannot use the single-instance lock in %s/%s: %s", qUtf8Printable(env_.dataHome),
                      DistributionIdentity::familyDirectoryName, qUtf8Printable(unusable->reason.description()));
        startupCoordinator_->updateConflictReadiness(StartupConflictReadiness::blocked(*reason));
        if (const auto& blocked = startupCoordinator_->decision().blockReason)
            showStartupBlockedWindow(*blocked);
        return;
    }
    // The preflight object stays a member after success because it keeps the lock held; relaunch
    // resets it to let the lock go.
    qCInfo(log::appState, "single-instance lock held: %s", qUtf8Printable(editionConflictPreflight_->ownerRecord().encoded()));
    startupCoordinator_->updateConflictReadiness(StartupConflictReadiness::cleared());
    continueAfterLock();
}

void AppDelegate::continueAfterLock()
{
    // The updater starts only once this process is the one that runs.
    if (hooks_.createUpdater)
        hooks_.createUpdater(*distributionIdentity_);
    // The flag keeps a second pass from registering the observers again, which would handle each
    // completion twice.
    if (!hasInstalledOnboardingReadinessObserver_) {
        hasInstalledOnboardingReadinessObserver_ = true;
        // Registered before beginOnboardingOrMigration can open the window, so a completion cannot
        // be posted with nobody listening.
        onboardingObserver_ = NotificationCenter::defaultCenter().addObserver(ShellNotificationNames::onboardingCompleted,
                                                                              [this](const Notification&) { onOnboardingCompleted(); });
        // Asked for from the start: a second orvo started while onboarding is open brings it forward.
        showOnboardingObserver_ = NotificationCenter::defaultCenter().addObserver(
            AppNotifications::showOnboardingWindow, [this](const Notification&) { windows_.showOnboardingWindow(); });
    }
    beginOnboardingOrMigration();
    shellLog("✅ [AppDelegate] applicationDidFinishLaunching END");
}

void AppDelegate::showStartupBlockedWindow(const StartupBlockReason& reason)
{
    // The first reason shown stands; later ones are ignored until startAuthorizedServices clears
    // the flag.
    if (startupBlockedShown_)
        return;
    startupBlockedShown_ = true;
    // A URL's sender (a script, a browser) waits for its command, never for a window that nobody
    // may be there to answer: what stopped the start-up and what to do go to the log, and it ends.
    if (carriesURL(env_.arguments)) {
        // Without a data home there is no lock folder to name, so the path stays empty rather than
        // becoming a misleading "/" plus the folder name.
        const auto text = startupBlockedPresentation(
            reason, env_.dataHome.isEmpty() ? QString() : env_.dataHome + QLatin1Char('/') + QLatin1String(DistributionIdentity::familyDirectoryName));
        const LanguageBundle language = StringTables::localizedCore();
        QString message = language.localizedString(text.messageKey);
        // The localized texts mark the argument with "%@", which QString::arg does not recognise,
        // hence the plain replacement. A message without the marker is unchanged.
        message.replace(QStringLiteral("%@"), text.messageArgument);
        qCCritical(log::appState, "%s: %s", qUtf8Printable(language.localizedString(text.titleKey)), qUtf8Printable(message));
        if (env_.terminate)
            env_.terminate(1);
        return;
    }
    // The callback captures a copy of terminate and not this, so it does not depend on the
    // delegate's lifetime. Quitting from the window ends with status 1, as the URL case does.
    windows_.showStartupBlockedWindow(reason, env_.openHelp, [terminate = env_.terminate] {
        if (terminate)
            terminate(1);
    });
}

void AppDelegate::beginOnboardingOrMigration()
{
    // The first touch of the application state: every service is created here, none started.
    auto& state = AppState::shared();
    state.createServices(env_.defaults, env_.platform);
    // Started here, ahead of the onboarding and import decisions, whereas the background services
    // wait for authorization.
    state.startCommandService();
    if (state.processMonitor)
        DemoModeManager::driveListing(*state.processMonitor);

    // A first run walks onboarding before anything is imported.
    if (state.showOnboarding.get() && windows_.canShowOnboarding()) {
        // Pending is reported before the window opens; in the other order, a completion arriving
        // during the call would be overwritten by pending.
        startupCoordinator_->updateOnboarding(OnboardingReadiness::pending);
        windows_.showOnboardingWindow();
        return;
    }
    // Also reached when onboarding is due but no window can be shown. It counts as completed for
    // this start only, since showOnboarding is not changed here.
    startupCoordinator_->updateOnboarding(OnboardingReadiness::completed);
    discoverSettingsMigration(false);
}

void AppDelegate::onOnboardingCompleted()
{
    // Set before the coordinator is told anything, because either update below may lead to
    // startAuthorizedServices, which reads this flag.
    pendingPostOnboardingIntroduction_ = true;
    // Read before the update, which may itself change the answer. When services already run, as
    // after onboarding is reopened, the start-up import search is not repeated.
    const bool starting = startupCoordinator_ && !startupCoordinator_->hasAuthorizedStartupServices();
    if (startupCoordinator_)
        startupCoordinator_->updateOnboarding(OnboardingReadiness::completed);
    // The import offer comes up while the onboarding window is still there.
    if (starting)
        discoverSettingsMigration(false);
    windows_.closeOnboardingWindow();
}

std::unique_ptr<SettingsMigrationCoordinator> AppDelegate::makeSettingsMigrationCoordinator()
{
    auto& state = AppState::shared();
    // Stays null unless both the settings and the scene manager exist; the coordinator is created
    // all the same.
    std::shared_ptr<SettingsMigrationDestinationWriting> destination;
    if (state.settings.get() && state.sceneManager)
        destination = std::make_shared<CurrentSettingsMigrationDestination>(state.settings.get(), *state.sceneManager,
                                                                            hooks_.backupSettingsBeforeImport);
    // The lambdas below hold copies of the store, key, hook and identity instead of this, so they
    // stay valid independently of the delegate.
    const auto defaults = env_.defaults;
    const QString declinedKey = QString::fromLatin1(kSettingsMigrationDeclinedKey);
    auto sources = [provide = hooks_.settingsMigrationSources, identity = distributionIdentity_] {
        return provide && identity ? provide(*identity) : std::vector<SettingsMigrationRawSource>{};
    };
    // The two lambdas read and write the declined mark. A missing store or an unset key reads as
    // not declined, and writing without a store does nothing.
    return std::make_unique<SettingsMigrationCoordinator>(
        std::move(sources), std::move(destination),
        [defaults, declinedKey] { return defaults && defaults->boolean(declinedKey).value_or(false); },
        [defaults, declinedKey] {
            if (defaults)
                defaults->setBool(declinedKey, true);
        });
}

// Serves both start-up and the user's own request. Only the start-up run (manual false) reports
// migration readiness; a manual run that finds nothing opens the settings window so that the
// request has a visible result.
void AppDelegate::discoverSettingsMigration(bool manual)
{
    // Each search gets a new coordinator, and the import and decline handlers act on whichever one
    // is current.
    settingsMigrationCoordinator_ = makeSettingsMigrationCoordinator();
    const auto discovery = settingsMigrationCoordinator_->discover(manual);
    if (discovery.isPrompt()) {
        // Reported before the prompt appears, so an answer given while it is being shown is not
        // overwritten.
        if (!manual && startupCoordinator_)
            startupCoordinator_->updateMigration(MigrationReadiness::pendingUserChoice);
        showSettingsMigrationPrompt(*discovery.defaultCandidate, discovery.alternatives, manual);
        return;
    }
    if (manual) {
        qCInfo(log::appState, "no settings to import");
        windows_.show(ShellWindow::settings);
    } else if (startupCoordinator_) {
        startupCoordinator_->updateMigration(MigrationReadiness::noImportRequired);
    }
}

void AppDelegate::showSettingsMigrationPrompt(const SettingsMigrationCandidate& defaultCandidate,
                                              const std::vector<SettingsMigrationCandidate>& alternatives, bool manual)
{
    // An open prompt is only brought forward; it keeps the candidates and callbacks it was opened
    // with.
    if (windows_.isSettingsMigrationPromptOpen()) {
        windows_.raiseSettingsMigrationPrompt();
        return;
    }
    const std::weak_ptr<int> alive = alive_;
    const bool shown = windows_.showSettingsMigrationPrompt(
        defaultCandidate, alternatives, manual,
        [this, alive, manual](const QString& id) { return !alive.expired() && importSettingsMigrationCandidate(id, manual); },
        [this, alive, manual] {
            if (!alive.expired())
                declineSettingsMigration(manual);
        },
        // The start-up prompt has no close button; closed anyway, nothing runs yet, so Orvo ends
        // and asks again next time.
        [terminate = env_.terminate, manual] {
            // Closing a manual prompt without an answer changes nothing. At start-up it ends with
            // status 0, being the user's choice and not a failure.
            if (!manual && terminate) {
                qCInfo(log::appState, "settings import prompt closed before an answer; quitting");
                terminate(0);
            }
        });
    if (!shown && !manual && startupCoordinator_) {
        // Nobody could answer a prompt (no display): nothing is imported this time, and nothing recorded.
        qCInfo(log::appState, "settings to import were found, but no window can offer them; starting without an import");
        startupCoordinator_->updateMigration(MigrationReadiness::noImportRequired);
    }
}

// Returns true only for a completed import, the one result for which this method closes the
// prompt. After a failure it stays open and another candidate can still be tried.
bool AppDelegate::importSettingsMigrationCandidate(const QString& id, bool manual)
{
    if (!settingsMigrationCoordinator_)
        return false;
    switch (settingsMigrationCoordinator_->importCandidate(id)) {
    case SettingsMigrationActionResult::imported:
        windows_.closeSettingsMigrationPrompt();
        if (!manual && startupCoordinator_)
            startupCoordinator_->updateMigration(MigrationReadiness::imported);
        return true;
    // Leaves the readiness as it was; a refusal by the user is reported through
    // declineSettingsMigration.
    case SettingsMigrationActionResult::declined:
        return false;
    case SettingsMigrationActionResult::failed:
        if (!manual && startupCoordinator_)
            startupCoordinator_->updateMigration(MigrationReadiness::failed);
        return false;
    }
    return false;
}

void AppDelegate::declineSettingsMigration(bool manual)
{
    if (!settingsMigrationCoordinator_)
        return;
    settingsMigrationCoordinator_->decline();
    windows_.closeSettingsMigrationPrompt();
    if (!manual && startupCoordinator_)
        startupCoordinator_->updateMigration(MigrationReadiness::declined);
}

void AppDelegate::startAuthorizedServices()
{
    // A block reported earlier may have been resolved by the time authorization comes. Clearing
    // the flag lets a later block be shown again.
    if (startupBlockedShown_) {
        windows_.closeStartupBlockedWindow();
        startupBlockedShown_ = false;
    }
    auto& state = AppState::shared();
    state.startBackgroundServices();

    std::weak_ptr<int> alive = alive_;
    // Posted rather than called, so the scene connection and first sync run on a later turn of the
    // main loop. The lambda holds the hook and the token, not this.
    Scheduler::main().post([sync = hooks_.syncFocusFilter, alive] { connectThenSyncFocus(sync, alive); });
    if (hooks_.syncFocusFilter) {
        followFocus(kFocusFollowInterval);
        if (hooks_.watchFocusSources)
            focusSourceWatch_ = hooks_.watchFocusSources([this, alive] {
                // A change in a watched source replaces the waiting timer with one of zero delay,
                // and the regular interval resumes after that round.
                if (!alive.expired())
                    followFocus(0);
            });
    }
    windows_.startPermissionRescueMonitor();
    trayIcon_.setupMenuBar();
    installObservers();
    if (distributionIdentity_ && distributionIdentity_->channel == DistributionChannel::direct && hooks_.ensureUpdater)
        hooks_.ensureUpdater();
    // The delays spread the remaining work after the tray is set up: menu bar hint at 0.2 s, hot
    // key at 0.5, popover at 0.8, ready notification at 1.2 and helper check at 2.0. Each handle
    // goes into scheduled_ so that the destructor can cancel it.
    auto& scheduler = Scheduler::main();
    if (hooks_.checkHelperTool)
        scheduled_.push_back(scheduler.after(2.0, [check = hooks_.checkHelperTool] { checkHelperTool(check); }));
    if (hooks_.setupWindowSwitcherHotKey)
        scheduled_.push_back(scheduler.after(0.5, hooks_.setupWindowSwitcherHotKey));
    // Cleared on use, so the introduction follows a completed onboarding once and an ordinary
    // start goes without it.
    if (pendingPostOnboardingIntroduction_) {
        pendingPostOnboardingIntroduction_ = false;
        state.showMenuBarHereHint = true;
        scheduled_.push_back(scheduler.after(0.2, [this] { trayIcon_.showMenuBarHint(); }));
        if (hooks_.notifyMenuBarReady)
            scheduled_.push_back(scheduler.after(1.2, hooks_.notifyMenuBarReady));
    }
    scheduled_.push_back(scheduler.after(0.8, [this] { trayIcon_.openPopoverAtStartup(); }));
    shellLog("✅ [AppDelegate] authorized startup services started");
    if (hooks_.servicesStarted)
        hooks_.servicesStarted();
}

void AppDelegate::installObservers()
{
    // Keeps a repeated call from subscribing twice, which would run each handler twice for one
    // notification.
    if (!observers_.empty())
        return;
    observers_.push_back(UserNotificationCenter::current().didReceiveResponse.subscribe(
        [this](const UserNotificationResponse& response) { didReceiveNotificationResponse(response); }));
    auto& center = NotificationCenter::defaultCenter();
    const auto on = [&](const QString& name, std::function<void(const Notification&)> handler) {
        // The returned handle is stored because observers_ owns the subscriptions; the local
        // lambda itself is used only within this method.
        observers_.push_back(center.addObserver(name, std::move(handler)));
    };
    on(AppNotifications::showPopover, [this](const Notification&) {
        if (!trayIcon_.isPopoverShown())
            trayIcon_.showPopover();
    });
    // Every window's request; onboarding's is answered from the start (continueAfterLock).
    for (const auto& row : kShellWindows)
        if (row.window != ShellWindow::onboarding)
            on(windowRequest(row.window), [this, window = row.window](const Notification&) { windows_.show(window); });
    on(AppNotifications::showSettingsMigration, [this](const Notification&) { showSettingsMigration(); });
    on(AppNotifications::forceQuitFromFailureNotification, [this](const Notification& n) { forceQuitFromFailureNotification(n); });
    on(ShellNotificationNames::showHelperToolInstall, [this](const Notification& n) {
        // The installer may post from elsewhere; the window work runs on the main loop.
        Scheduler::main().post([this, alive = std::weak_ptr<int>(alive_), info = n.userInfo] {
            if (!alive.expired())
                windows_.handleHelperToolInstallRequest(info);
        });
    });
    on(AppNotifications::sceneDidSwitch, [this](const Notification&) { trayIcon_.updateMenuBarIcon(); });
    on(ShellNotificationNames::requestCheckForUpdates, [this](const Notification&) { handleCheckForUpdatesRequest(); });
    on(ShellNotificationNames::relaunchRequested, [this](const Notification&) { relaunch(); });
    // Comes last so that requests raised by an incoming URL meet observers that are already
    // registered.
    if (hooks_.installURLHandler)
        hooks_.installURLHandler();
}

void AppDelegate::didReceiveNotificationResponse(const UserNotificationResponse& response)
{
    qCInfo(shellLogCategory, "🖱️ NotificationDelegate: didReceive response: %s", qUtf8Printable(response.actionIdentifier));
    // The type is checked as well as the text, so a missing or non-string target is treated as
    // another feature's notification.
    const QVariant target = response.userInfo.value(QStringLiteral("target"));
    if (target.typeId() != QMetaType::QString || target.toString() != QLatin1String("activityHistoryNotClosed"))
        return; // smart-suggestion answers are the application state's (it applies an accepted one)
    // The response is copied because the reference may not outlive this call. Its userInfo becomes
    // the notification's object, which forceQuitFromFailureNotification casts back to a
    // QVariantMap. Any action other than force quit, a plain click included, opens the history.
    Scheduler::main().post([response] {
        auto& center = NotificationCenter::defaultCenter();
        if (response.actionIdentifier == NotificationManager::quitFailureForceQuitActionIdentifier)
            center.post(AppNotifications::forceQuitFromFailureNotification, response.userInfo);
        else
            center.post(AppNotifications::showActivityHistoryNotClosed);
    });
}

void AppDelegate::withholdTipsOfMissingFeatures()
{
    TipsManager::setUnavailableTips({QStringLiteral("Tip_Lock"), QStringLiteral("Tip_ConfigExport")});
}

// Accepts an optional sign followed by ASCII digits and nothing else: "+007" gives 7, while " 7",
// "7a" and an empty text give nothing.
std::optional<std::int32_t> AppDelegate::parseProcessIdentifier(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Catches both an empty text and a lone sign.
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is:
        // it enters a round at 2147483648 at most and leaves the multiplication at 21474836489 at
        // most. The extra 1 lets "-2147483648" through.
        if (value > qint64(std::numeric_limits<std::int32_t>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // Rejects the one value the loop lets through without a minus sign: "2147483648" is one above
    // the maximum, while its negative is exactly the minimum.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(value);
}

// Force quits only if the payload, the running application and the current rule all agree. Each
// check that fails opens the history of applications not closed, so the click still leads
// somewhere.
void AppDelegate::forceQuitFromFailureNotification(const Notification& notification)
{
    // The pointer form of any_cast gives null for an empty object or another type, where the
    // reference form would throw.
    const auto* info = std::any_cast<QVariantMap>(&notification.object);
    const auto showHistory = [this] { windows_.show(ShellWindow::activityHistoryNotClosed); };
    if (!info)
        return showHistory();
    const QVariant bundleValue = info->value(QStringLiteral("bundleId"));
    const QString bundleId = bundleValue.typeId() == QMetaType::QString ? bundleValue.toString().trimmed() : QString();
    if (bundleId.isEmpty())
        return showHistory();
    const QVariant pidValue = info->value(QStringLiteral("pid"));
    // A missing or unreadable pid becomes no pid, and the search below then goes by bundle
    // identifier alone.
    const auto pid = pidValue.typeId() == QMetaType::QString ? parseProcessIdentifier(pidValue.toString()) : std::nullopt;

    auto& state = AppState::shared();
    if (!state.processMonitor)
        return showHistory();
    std::optional<AppInfo> found;
    for (const auto& app : state.processMonitor->runningApps.get()) {
        // When a pid was given it must match too, so an application restarted since the
        // notification under a new pid is not taken for the one that failed to quit.
        if (app.bundleIdentifier == bundleId && (!pid || app.id == *pid)) {
            found = app;
            break;
        }
    }
    if (!found)
        return showHistory();
    const auto settings = state.settings.get();
    const auto rule = settings ? settings->config(bundleId) : std::nullopt;
    // The rule is read at the time of the click: if force quit has been switched off since the
    // notification, or the rule removed, nothing is killed.
    if (!rule || !rule->enableForceQuit)
        return showHistory();
    Scheduler::main().post([app = *found] { forceQuit(app); });
}

void AppDelegate::handleCheckForUpdatesRequest()
{
    // Other distribution channels ignore the request, matching startAuthorizedServices, which sets
    // up the updater only for the direct channel.
    if (distributionIdentity_ && distributionIdentity_->channel == DistributionChannel::direct && hooks_.checkForUpdates)
        hooks_.checkForUpdates();
}

void AppDelegate::relaunch()
{
    AppState::shared().flushForTermination();
    // The lock goes before the new process starts, so it never finds the lock still held.
    editionConflictPreflight_.reset();
    // A failed start is only logged. The lock has already been released by then, so this process
    // quits in either case instead of running on without it.
    if (!env_.startRelaunchedProcess || !env_.startRelaunchedProcess()) {
        qCWarning(log::appState, "could not start a new Orvo; quitting without one");
    }
    if (env_.terminate)
        env_.terminate(0);
}

void AppDelegate::applicationDidResignActive()
{
    if (trayIcon_.isPopoverShown())
        trayIcon_.closePopover();
    AppState::shared().isMenuBarVisible = false;
}

void AppDelegate::applicationWillTerminate()
{
    // A copy that only handed its request over never ran: nothing of it ends.
    if (handedOff_)
        return;
    // Batches and the monitor are stopped before the flush, so that whatever state they leave
    // behind is settled when flushForTermination runs. The monitor is null if the application ends
    // before its services were created, for example from the blocked window.
    DemoModeManager::shared().endBatchesForExit();
    // A quit still waiting on its application would stay suspended past the end.
    if (ProcessMonitor* monitor = AppState::shared().processMonitor)
        monitor->stop();
    AppState::shared().flushForTermination();
    shellLog("❌ App is terminating!");
}

} // namespace orvo
