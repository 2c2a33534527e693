/*
 * Closes windows that have stayed out of the front longer than their application's rule allows.
 * System events, settings changes and a repeating timer lead to reloadRules, which drops stale
 * idle timers, arms the next timer and starts a pass or queues one. A pass takes a snapshot of the
 * windows and runs the rules over it, and windows that a rule may close end up in evaluateWindow.
 * Idle times live in windowLastActiveMap_ under the application key, a colon and the window id,
 * and outlast the pass, while the pass fields are filled anew by the next one.
 */
#include "windows/WindowAutomationManager.h"

#include "platform/StringTables.h"
#include "platform/Workspace.h"
#include "processes/TerminalJobs.h"
#include "settings/UserSettings.h"
#include "windows/WindowRuleMarkers.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>

namespace orvo {

namespace {

// With QtInfoMsg as the threshold, the debug lines about single timers stay silent unless logging
// rules turn them on.
Q_LOGGING_CATEGORY(windowAutomationLog, "com.brumix.Orvo.WindowAutomationManager", QtInfoMsg)

constexpr double kDefaultWindowRuleTimeout = 900;

using Strategy = AppConfig::WindowRuleStrategy;

// Decides which rules keep events and the timer going. runRulePass makes the same test in two
// steps, so that it can log an unsupported strategy.
bool ruleIsEnabledAndSupported(const AppConfig& rule)
{
    return rule.enableWindowRules && rule.windowRuleStrategy != Strategy::none
        && AppConfig::supportsWindowRuleStrategy(rule.windowRuleStrategy, rule.bundleIdentifier);
}

QString strategyRawValue(Strategy strategy)
{
    switch (strategy) {
    case Strategy::none: return QStringLiteral("none");
    case Strategy::closeIncognito: return QStringLiteral("closeIncognito");
    case Strategy::closeNonWhitelisted: return QStringLiteral("closeNonWhitelisted");
    case Strategy::closeIdle: return QStringLiteral("closeIdle");
    }
    return {};
}

// Drops the fraction for the log only: 29.9 shows as 29. The decision to close compares the
// untruncated values.
long wholeSeconds(double seconds) { return static_cast<long>(std::trunc(seconds)); }

// Whether a file manager's key for a window names this X window.
bool fileManagerKeyNames(const QString& key, const WorkspaceWindow& w, pid_t serviceOwner)
{
    // For window 42 the accepted spellings are 42, 0x2a, x11:0x2a and x11:2a, in either letter
    // case and with blanks around them. Digits after x11: are read as hexadecimal, so x11:42 means
    // window 66.
    const QString lower = key.trimmed().toLower();
    const QString hex = QStringLiteral("0x") + QString::number(w.id, 16);
    if (lower == QString::number(w.id) || lower == hex || lower == QStringLiteral("x11:") + hex
        || lower == QStringLiteral("x11:") + QString::number(w.id, 16))
        return true;
    // A GTK file manager names its windows by object path; those repeat across applications, so
    // only the window of the process that serves the interface is meant.
    return !w.gtkObjectPath.isEmpty() && key == w.gtkObjectPath && serviceOwner > 0 && serviceOwner == w.pid;
}

} // namespace

WindowAutomationManager::WindowAutomationManager(Services services) : services_(std::move(services)) {}

// A suspended pass holds its own share of alive_, so it cannot learn from expiry that the manager
// is gone. It reads the flag after each co_await instead and must leave without touching a member
// once the flag is false.
WindowAutomationManager::~WindowAutomationManager()
{
    *alive_ = false;
    timer_.cancel();
    settingsDebounce_.cancel();
    screenDebounce_.cancel();
    wakeDelay_.cancel();
}

Scheduler& WindowAutomationManager::scheduler() const { return services_.scheduler ? *services_.scheduler : Scheduler::main(); }

// Before monitoring starts the object is only stored; startMonitoring subscribes to it later. A
// null pointer is accepted and leaves no rules, so the reload then stops the timer.
void WindowAutomationManager::setSettings(std::shared_ptr<UserSettings> settings)
{
    settings_ = std::move(settings);
    if (isMonitoring_) {
        observeSettings();
        reloadRules(true);
    }
}

void WindowAutomationManager::startMonitoring()
{
    if (isMonitoring_) {
        qCDebug(windowAutomationLog, "🪟 [WindowAutomationManager] startMonitoring ignored; service already running.");
        return;
    }
    isMonitoring_ = true;
    // Recorded before the activation subscription exists, so that the first activation already
    // knows which application was left.
    lastFrontmostBundleIdentifier_ = frontmostBundleIdentifier();
    qCInfo(windowAutomationLog, "🪟 [WindowAutomationManager] Service started.");
    observeSettings();
    if (Workspace* ws = services_.workspace) {
        std::weak_ptr<bool> alive = alive_;
        workspaceSubscriptions_.push_back(ws->didLaunchApplication.subscribe([this, alive](const RunningApplicationRef& app) {
            if (alive.expired() || !app)
                return;
            if (enabledRuleBundleIdentifiers().count(app->applicationKey()))
                reloadRules(true);
        }));
        workspaceSubscriptions_.push_back(ws->didTerminateApplication.subscribe([this, alive](const RunningApplicationRef& app) {
            if (alive.expired() || !app)
                return;
            // An application that quit leaves no windows to check. The reload only drops its idle
            // timers and, if it was the last one with a rule, stops the repeating timer.
            if (enabledRuleBundleIdentifiers().count(app->applicationKey()))
                reloadRules(false);
        }));
        workspaceSubscriptions_.push_back(ws->didActivateApplication.subscribe([this, alive](const RunningApplicationRef& app) {
            if (alive.expired())
                return;
            onActivated(app ? std::optional<QString>(app->applicationKey()) : std::nullopt);
        }));
    }
    reloadRules(true);
}

// Clears everything that monitoring built up but keeps settings_, so startMonitoring can follow.
// Idle times are forgotten: after a restart each window gets its full timeout again.
void WindowAutomationManager::stopMonitoring()
{
    isMonitoring_ = false;
    timer_.cancel();
    timer_ = {};
    settingsDebounce_.cancel();
    settingsSubscription_ = {};
    workspaceSubscriptions_.clear();
    screenDebounce_.cancel();
    wakeDelay_.cancel();
    windowLastActiveMap_.clear();
    refreshState_ = {};
    lastFrontmostBundleIdentifier_.reset();
    qCInfo(windowAutomationLog, "🪟 [WindowAutomationManager] Service stopped.");
}

void WindowAutomationManager::screenConfigurationChanged()
{
    if (!isMonitoring_)
        return;
    // Each change restarts the two-second wait, so changes at 0, 1 and 2 seconds give one reload
    // at 4.
    screenDebounce_.cancel();
    std::weak_ptr<bool> alive = alive_;
    screenDebounce_ = scheduler().after(2.0, [this, alive] {
        if (alive.expired())
            return;
        qCInfo(windowAutomationLog, "🖥️ [WindowAutomation] Screen configuration changed. Triggering rules check.");
        reloadRules(true);
    });
}

void WindowAutomationManager::systemDidWake()
{
    if (!isMonitoring_)
        return;
    qCInfo(windowAutomationLog, "⏰ [WindowAutomation] System woke up. Triggering rules check.");
    std::weak_ptr<bool> alive = alive_;
    wakeDelay_ = scheduler().after(3.0, [this, alive] {
        if (!alive.expired())
            reloadRules(true);
    });
}

void WindowAutomationManager::observeSettings()
{
    // The old subscription and its pending reload go first, because this also runs when
    // setSettings swaps the object. Otherwise edits to the former settings would still cause
    // reloads.
    settingsSubscription_ = {};
    settingsDebounce_.cancel();
    if (!settings_)
        return;
    std::weak_ptr<bool> alive = alive_;
    settingsSubscription_ = settings_->appConfigs.subscribeAfterChange([this, alive](const auto&) {
        if (alive.expired())
            return;
        // Edits in quick succession make one reload, 200 ms after the last.
        settingsDebounce_.cancel();
        settingsDebounce_ = scheduler().after(0.2, [this, alive] {
            if (!alive.expired())
                reloadRules(true);
        });
    });
}

// Runs a pass when the application being left or the one coming to the front has a rule. The first
// starts idle timers promptly for windows that have just gone behind, and the second resets the
// timer of the window now in front. lastFrontmostBundleIdentifier_ is updated before the reload on
// both paths.
void WindowAutomationManager::onActivated(const std::optional<QString>& bundleIdentifier)
{
    const std::set<QString> enabled = enabledRuleBundleIdentifiers();
    const std::optional<QString> previous = lastFrontmostBundleIdentifier_;
    if (previous && enabled.count(*previous)) {
        lastFrontmostBundleIdentifier_ = bundleIdentifier;
        reloadRules(true);
        return;
    }
    if (!bundleIdentifier) {
        lastFrontmostBundleIdentifier_.reset();
        return;
    }
    lastFrontmostBundleIdentifier_ = bundleIdentifier;
    if (enabled.count(*bundleIdentifier))
        reloadRules(true);
}

// Goes by the identifier inside each rule, not by the key it is stored under. The set is empty
// while there are no settings.
std::set<QString> WindowAutomationManager::enabledRuleBundleIdentifiers() const
{
    std::set<QString> out;
    if (!settings_)
        return out;
    for (const auto& [_, rule] : settings_->appConfigs.get())
        if (ruleIsEnabledAndSupported(rule))
            out.insert(rule.bundleIdentifier);
    return out;
}

std::set<QString> WindowAutomationManager::activeRuleBundleIdentifiers() const
{
    const std::set<QString> enabled = enabledRuleBundleIdentifiers();
    std::set<QString> out;
    if (enabled.empty() || !services_.workspace)
        return out;
    for (const auto& app : services_.workspace->runningApplications())
        if (app && enabled.count(app->applicationKey()))
            out.insert(app->applicationKey());
    return out;
}

// Example: timeouts of 60 and 900 seconds give 60 / 3 = 20. A lone 9 gives 3, raised to 5, and a
// lone 900 gives 300, lowered to 30. A rule without a timeout counts as 900, and disabled or
// unsupported rules do not count.
double WindowAutomationManager::timerInterval(const std::vector<AppConfig>& rules)
{
    std::optional<double> shortest;
    for (const AppConfig& rule : rules) {
        if (!ruleIsEnabledAndSupported(rule))
            continue;
        const double timeout = rule.windowRuleTimeout.value_or(kDefaultWindowRuleTimeout);
        shortest = shortest ? std::min(*shortest, timeout) : timeout;
    }
    if (!shortest)
        return 30;
    return std::min(std::max(*shortest / 3, 5.0), 30.0);
}

// The single entry for all triggers; it does nothing unless monitoring is on. With refreshNow
// false it only tidies the idle timers and the repeating timer.
void WindowAutomationManager::reloadRules(bool refreshNow)
{
    if (!isMonitoring_)
        return;
    const std::set<QString> active = activeRuleBundleIdentifiers();
    for (auto it = windowLastActiveMap_.begin(); it != windowLastActiveMap_.end();) {
        // The colon is part of the prefix, so an active org.app does not keep the timers of
        // org.application alive.
        const bool keep = std::any_of(active.begin(), active.end(),
                                      [&](const QString& id) { return it->first.startsWith(id + QLatin1Char(':')); });
        it = keep ? std::next(it) : windowLastActiveMap_.erase(it);
    }
    if (active.empty()) {
        timer_.cancel();
        timer_ = {};
        return;
    }
    scheduleTimerIfNeeded(active);
    if (refreshNow) {
        // A running pass is not interrupted. Three requests during it set the same flag and so
        // lead to one further pass.
        if (refreshState_.isRunning) {
            refreshState_.hasQueuedRefresh = true;
        } else {
            // Must be set before the call: a QCoro task starts at once, and a pass that never
            // suspends has already cleared isRunning when startPassTask returns.
            refreshState_ = {true, false};
            startPassTask();
        }
    }
}

void WindowAutomationManager::scheduleTimerIfNeeded(const std::set<QString>& active)
{
    // An armed timer is left alone, so frequent activations cannot keep pushing the periodic pass
    // back. A changed timeout therefore affects the interval only from the next arming.
    if (hasArmedTimer() || !settings_)
        return;
    std::vector<AppConfig> rules;
    for (const auto& [_, rule] : settings_->appConfigs.get())
        if (active.count(rule.bundleIdentifier))
            rules.push_back(rule);
    const double interval = timerInterval(rules);
    armedInterval_ = interval;
    std::weak_ptr<bool> alive = alive_;
    timer_ = scheduler().after(interval, [this, alive] {
        if (alive.expired())
            return;
        // Emptied first, so that hasArmedTimer is false and the reload arms the next round. This
        // is what makes the one-shot timer repeat.
        timer_ = {};
        reloadRules(true);
    }, std::min(interval * 0.2, 6.0));
}

void WindowAutomationManager::startPassTask()
{
    // The manager and the flag are parameters, not captures: parameters are copied into the
    // coroutine frame, whereas captures would die with this temporary lambda at the first
    // suspension.
    [](WindowAutomationManager* self, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        co_await self->runRulePass();
        if (!*alive)
            co_return;
        // The queued flag is cleared as the follow-up pass starts, so a request during that pass
        // can queue another. passFinished for this pass is emitted after the follow-up has begun,
        // so listeners may find isRunning still true.
        if (self->refreshState_.hasQueuedRefresh) {
            self->refreshState_ = {true, false};
            self->startPassTask();
        } else {
            self->refreshState_.isRunning = false;
        }
        self->passFinished.emit();
    }(this, alive_);
}

// Goes from the active window to its process and then to that process's application key, and gives
// nothing if a step fails. It is asked once at the start; later values come from onActivated.
std::optional<QString> WindowAutomationManager::frontmostBundleIdentifier()
{
    if (!services_.server || !services_.workspace)
        return std::nullopt;
    const std::uint32_t active = services_.server->activeWindow();
    if (active == 0)
        return std::nullopt;
    const pid_t pid = services_.server->ownerOf(active);
    if (pid <= 0)
        return std::nullopt;
    return services_.workspace->applicationKeyOf(pid);
}

QCoro::Task<void> WindowAutomationManager::runRulePass()
{
    const std::shared_ptr<bool> alive = alive_;
    if (!settings_ || !services_.server || !services_.workspace)
        co_return;
    if (!services_.server->hasWindowManager()) {
        // Windows cannot be listed or closed safely without one; said once, not at every pass.
        if (!std::exchange(pausedForWindowManager_, true))
            qCWarning(windowAutomationLog, "🪟 [WindowAutomation] Window rules paused: no window manager that follows EWMH is running.");
        co_return;
    }
    // The idle timers were not touched while passes were paused, so the paused time counts as idle
    // time.
    if (std::exchange(pausedForWindowManager_, false))
        qCInfo(windowAutomationLog, "🪟 [WindowAutomation] Window rules resumed: the window manager is back.");

    std::set<QString> running;
    for (const auto& app : services_.workspace->runningApplications())
        if (app)
            running.insert(app->applicationKey());
    // Copies, not references, because the settings can change while the file manager's answer is
    // awaited.
    std::vector<AppConfig> rules;
    for (const auto& [_, rule] : settings_->appConfigs.get())
        if (rule.enableWindowRules && rule.windowRuleStrategy != Strategy::none && running.count(rule.bundleIdentifier))
            rules.push_back(rule);
    if (rules.empty())
        co_return;

    // One snapshot serves all rules of the pass. The front application is derived from the same
    // list, so it agrees with the stacking order, and it stays unset if the active window is not
    // listed or has no known process.
    passWindows_ = services_.server->windows();
    passActiveWindow_ = services_.server->activeWindow();
    passBundles_.clear();
    passFrontmost_.reset();
    for (const WorkspaceWindow& w : passWindows_)
        if (w.id == passActiveWindow_ && w.pid > 0)
            passFrontmost_ = services_.workspace->applicationKeyOf(w.pid);

    for (const AppConfig& rule : rules) {
        const QString& bundle = rule.bundleIdentifier;
        if (!AppConfig::supportsWindowRuleStrategy(rule.windowRuleStrategy, bundle)) {
            qCCritical(windowAutomationLog, "⚠️ [WindowAutomationManager] Skipping unsupported strategy %s for %s",
                       qUtf8Printable(strategyRawValue(rule.windowRuleStrategy)), qUtf8Printable(bundle));
            continue;
        }
        const double timeout = rule.windowRuleTimeout.value_or(kDefaultWindowRuleTimeout);
        switch (rule.windowRuleStrategy) {
        case Strategy::closeIncognito:
            qCInfo(windowAutomationLog, "🕵️♂️ Checking Incognito Rules for %s", qUtf8Printable(bundle));
            applyListedRule(rule, timeout, true);
            break;
        case Strategy::closeNonWhitelisted:
            // The only strategy that suspends the pass. The manager may be destroyed meanwhile,
            // hence the check before the next rule uses members.
            co_await applyFileManagerRule(rule, timeout, alive);
            if (!*alive)
                co_return;
            break;
        case Strategy::closeIdle:
            applyListedRule(rule, timeout, false);
            break;
        case Strategy::none:
            break;
        }
    }
}

std::vector<std::pair<const WorkspaceWindow*, int>> WindowAutomationManager::listedWindowsOf(const QString& bundle)
{
    std::vector<std::pair<const WorkspaceWindow*, int>> listed;
    // The snapshot runs from bottom to top, so it is walked backwards to number the topmost window
    // 1.
    for (auto it = passWindows_.rbegin(); it != passWindows_.rend(); ++it) {
        const WorkspaceWindow& w = *it;
        // Skipped windows take no number: a desktop component or a window of another kind above an
        // ordinary one does not stop that one from being number 1.
        if (w.pid <= 0 || w.kind == WorkspaceWindow::Kind::other || w.desktopComponent)
            continue;
        // Each process is looked up once per pass, even across several rules, and a failed lookup
        // is remembered too.
        auto [slot, inserted] = passBundles_.try_emplace(w.pid);
        if (inserted)
            slot->second = services_.workspace->applicationKeyOf(w.pid);
        if (slot->second == bundle)
            listed.emplace_back(&w, int(listed.size()) + 1);
    }
    return listed;
}

void WindowAutomationManager::applyListedRule(const AppConfig& rule, double timeout, bool privateOnly)
{
    const QString& bundle = rule.bundleIdentifier;
    std::vector<ListedWindow> listed;
    std::map<QString, pid_t> owners;
    for (const auto& [window, index] : listedWindowsOf(bundle)) {
        const WorkspaceWindow& w = *window;
        // Filtering comes after numbering. A private window behind an ordinary one keeps index 2,
        // so it is not mistaken for the front window and its timer runs.
        if (privateOnly && !windowrules::isPrivateBrowserWindow(bundle, w.title))
            continue;
        const QString id = QString::number(w.id);
        listed.push_back({id, index});
        owners[id] = w.pid;
    }
    // Called for an empty list as well: its text {} parses to no windows, and pruning then removes
    // all timers of this application.
    processListedWindows(bundle, windowListText(listed), timeout, owners);
}

void WindowAutomationManager::processListedWindows(const QString& bundleIdentifier, const QString& output, double timeout,
                                                   const std::map<QString, pid_t>& owners)
{
    const std::vector<ListedWindow> listed = parseWindowList(output);
    std::set<QString> keys;
    for (const ListedWindow& w : listed)
        keys.insert(bundleIdentifier + QLatin1Char(':') + w.windowID);
    pruneWindowTimers(bundleIdentifier, keys);
    for (const ListedWindow& w : listed) {
        const auto owner = owners.find(w.windowID);
        evaluateWindow(bundleIdentifier + QLatin1Char(':') + w.windowID, bundleIdentifier, w.windowID, w.index,
                       owner == owners.end() ? 0 : owner->second, timeout);
    }
}

// Drops the timers of this application's windows that are no longer listed, whether they closed
// or, under the private-window rule, changed to a title that does not match. If they come back
// they start from zero.
void WindowAutomationManager::pruneWindowTimers(const QString& bundleIdentifier, const std::set<QString>& keeping)
{
    const QString prefix = bundleIdentifier + QLatin1Char(':');
    for (auto it = windowLastActiveMap_.begin(); it != windowLastActiveMap_.end();)
        it = it->first.startsWith(prefix) && !keeping.count(it->first) ? windowLastActiveMap_.erase(it) : std::next(it);
}

void WindowAutomationManager::evaluateWindow(const QString& key, const QString& bundleIdentifier, const QString& windowID,
                                             int index, pid_t owner, double timeout)
{
    // Two ways to be in front: the topmost listed window of the front application, or the active
    // window itself, whatever its index. The first spares an application's top window when the
    // active one is a window the listing skips.
    const bool front = (index == 1 && passFrontmost_ == bundleIdentifier)
        || (passActiveWindow_ != 0 && windowID == QString::number(passActiveWindow_));
    if (front) {
        // Erasing rather than restarting means that idle time begins at the first pass that finds
        // the window out of the front, not at the last one that saw it there.
        if (windowLastActiveMap_.erase(key))
            qCDebug(windowAutomationLog, "⏳ [WindowAutomation] Reset timer for %s (Frontmost)", qUtf8Printable(key));
        return;
    }
    const double now = scheduler().now();
    auto it = windowLastActiveMap_.find(key);
    // The id has passed to a window of another process: that is a new window.
    if (it != windowLastActiveMap_.end() && it->second.owner != owner) {
        windowLastActiveMap_.erase(it);
        it = windowLastActiveMap_.end();
    }
    if (it == windowLastActiveMap_.end()) {
        it = windowLastActiveMap_.emplace(key, WindowTimer{now, owner}).first;
        qCDebug(windowAutomationLog, "⏱️ [WindowAutomation] Started timer for %s (Timeout: %fs)", qUtf8Printable(key), timeout);
    }
    // A timer created just above gives 0 here, so with a timeout of 60 and passes every 20 seconds
    // the passes read 0, 20, 40 and 60. 60 is not greater than 60, so the window closes at the
    // next pass, at 80.
    const double idle = now - it->second.startedAt;
    // The job check comes second, so processes are examined only for windows whose time is up.
    if (idle > timeout && closingEndsAJob(owner)) {
        // Closing a terminal's window ends what runs in it: its timer starts again instead.
        qCInfo(windowAutomationLog, "⏳ [WindowAutomation] Keeping %s: its terminal runs a job that closing it would end",
               qUtf8Printable(key));
        it->second.startedAt = now;
        return;
    }
    if (idle > timeout) {
        qCInfo(windowAutomationLog, "🗑️ [WindowAutomation] Closing %s (Idle %lds > %lds)", qUtf8Printable(key), wholeSeconds(idle),
               wholeSeconds(timeout));
        // A true result means that the window was asked to close, not that it has gone. The timer
        // is dropped either way, so a window that stays, or a request that failed, is tried again
        // only after another full timeout.
        const bool closed = closeWindow(windowID, owner);
        recordRuleOutcome(bundleIdentifier, closed);
        windowLastActiveMap_.erase(key);
    } else {
        qCDebug(windowAutomationLog, "⏳ [WindowAutomation] Waiting for %s: %lds / %lds", qUtf8Printable(key), wholeSeconds(idle),
                wholeSeconds(timeout));
    }
}

// An owner that is unknown or no longer listed as running counts as having no job.
bool WindowAutomationManager::closingEndsAJob(pid_t owner) const
{
    const RunningApplicationRef app = owner > 0 && services_.workspace ? services_.workspace->runningApplication(owner) : nullptr;
    return app && TerminalJobs::runningJob(AppInfo(app)).has_value();
}

bool WindowAutomationManager::closeWindow(const QString& windowID, pid_t owner)
{
    bool ok = false;
    // Fails for text that is not a decimal number of at most 32 bits. The owner goes along with
    // the id because an id alone may by now belong to another process's window.
    const std::uint32_t id = windowID.toUInt(&ok);
    if (!ok || owner <= 0 || !services_.server) {
        qCWarning(windowAutomationLog, "❌ Failed to close window %s: its owner is not known", qUtf8Printable(windowID));
        return false;
    }
    if (services_.server->closeWindow(id, owner)) {
        qCInfo(windowAutomationLog, "✅ Asked window %s to close", qUtf8Printable(windowID));
        return true;
    }
    qCWarning(windowAutomationLog, "❌ Failed to close window %s", qUtf8Printable(windowID));
    return false;
}

QCoro::Task<void> WindowAutomationManager::applyFileManagerRule(AppConfig rule, double timeout, std::shared_ptr<bool> alive)
{
    const QString bundle = rule.bundleIdentifier;
    const QStringList kept = windowrules::keptFolders(QStringList(rule.windowRuleTargets.begin(), rule.windowRuleTargets.end()));
    std::optional<FileManagerWindowListing> listing;
    if (services_.fileManager) {
        // Other main-thread work can run during this wait. The window list is read only
        // afterwards, so no pointer into passWindows_ is held across it.
        listing = co_await services_.fileManager->openWindowsWithLocations();
        if (!*alive)
            co_return;
    }
    QString appName;
    if (const auto apps = services_.workspace->runningApplications(bundle); !apps.empty() && apps.front()->localizedName())
        appName = *apps.front()->localizedName();

    std::set<QString> listed;
    for (const auto& [window, index] : listedWindowsOf(bundle)) {
        const WorkspaceWindow& w = *window;
        const QString id = QString::number(w.id);
        const QString key = bundle + QLatin1Char(':') + id;
        listed.insert(key);

        // Where the window is: what the file manager says, else a title that is a path.
        std::optional<QStringList> folders;
        // folders has three states. Unset means the file manager said nothing about this window,
        // so its title is tried. Empty means it named a place that is not a local folder, and the
        // title is then ignored. Otherwise it holds the local paths.
        if (listing) {
            for (const auto& [fmKey, locations] : listing->locations) {
                if (!fileManagerKeyNames(fmKey, w, listing->owner))
                    continue;
                QStringList paths;
                // One location without a local path makes the whole window unknown: a local folder
                // beside a remote one gives an empty list, and the window stays open.
                bool known = !locations.isEmpty();
                for (const QString& location : locations) {
                    const auto path = windowrules::localPathOfLocation(location);
                    known = known && path.has_value();
                    if (path)
                        paths.push_back(*path);
                }
                if (known)
                    folders = paths;
                else
                    folders = QStringList{}; // told, but not a folder on disk
                break;
            }
        }
        if (!folders)
            if (const auto path = windowrules::folderFromTitle(w.title, appName))
                folders = QStringList{*path};
        if (!folders || folders->isEmpty()) {
            // A window whose folder cannot be known is never closed.
            windowLastActiveMap_.erase(key);
            continue;
        }
        // One kept folder among several is enough to spare the window. Its timer is erased, so
        // after moving to another folder it gets the full timeout.
        if (std::any_of(folders->begin(), folders->end(), [&](const QString& p) { return windowrules::isKeptFolder(p, kept); })) {
            windowLastActiveMap_.erase(key);
            continue;
        }
        evaluateWindow(key, bundle, id, index, w.pid, timeout);
    }
    // listed also holds the windows spared above, so what goes here are timers of windows that no
    // longer appear in the snapshot.
    pruneWindowTimers(bundle, listed);
}

void WindowAutomationManager::recordRuleOutcome(const QString& bundleIdentifier, bool success)
{
    // The identifier stands in for the name when no running instance offers a localized one.
    QString appName = bundleIdentifier;
    if (services_.workspace)
        if (const auto apps = services_.workspace->runningApplications(bundleIdentifier); !apps.empty() && apps.front()->localizedName())
            appName = *apps.front()->localizedName();
    if (!activityHistoryRecorder)
        return;
    using E = ActivityHistoryEvent;
    const QString status = localizedString(success ? QStringLiteral("Window rule applied") : QStringLiteral("Window rule failed"));
    activityHistoryRecorder(E::make({
        .bundleId = bundleIdentifier,
        .appName = appName,
        .category = E::Category::window,
        .action = success ? E::Action::windowRuleApplied : E::Action::windowRuleFailed,
        .outcome = success ? E::Outcome::success : E::Outcome::failed,
        .reasonCode = success ? E::ReasonCode::windowRuleTimeout : E::ReasonCode::windowRuleExecutionFailed,
        .message = fillObjectPlaceholders(localizedString(QStringLiteral("%@ — %@")), {status, appName}),
        .source = E::Source::windowRule,
    }));
}

// Reads the form windowListText writes: {{42, 1}, {57, 2}} gives windows 42 and 57 with indexes 1
// and 2. The outer brace is passed over because a match needs a digit after the brace, with at
// most blanks between.
std::vector<ListedWindow> WindowAutomationManager::parseWindowList(const QString& output)
{
    static const QRegularExpression pair(QStringLiteral("\\{\\s*(\\d+)\\s*,\\s*(\\d+)\\s*\\}"));
    std::vector<ListedWindow> out;
    if (!pair.isValid())
        return out;
    for (auto it = pair.globalMatch(output); it.hasNext();) {
        const auto match = it.next();
        bool ok = false;
        const int index = match.captured(2).toInt(&ok);
        if (ok)
            out.push_back({match.captured(1), index});
    }
    if (!out.empty())
        return out;
    // Without a braced pair, the plain numbers are taken two by two: 42, 1, 57, 2 gives the same
    // two windows.
    std::vector<qlonglong> numbers;
    QString run;
    auto flush = [&] {
        bool ok = false;
        const qlonglong n = run.toLongLong(&ok);
        if (!run.isEmpty() && ok)
            numbers.push_back(n);
        run.clear();
    };
    for (QChar ch : output) {
        if (ch.isDigit())
            run.append(ch);
        else
            flush();
    }
    // Text that ends in a digit has no separator after it, so the last number is still waiting in
    // run.
    flush();
    // A last number without a partner is dropped: 42, 1, 57 gives one window. The range check
    // precedes the cast because an index beyond int would change its value.
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
        if (numbers[i + 1] >= INT_MIN && numbers[i + 1] <= INT_MAX)
            out.push_back({QString::number(numbers[i]), int(numbers[i + 1])});
    return out;
}

QString WindowAutomationManager::windowListText(const std::vector<ListedWindow>& windows)
{
    QStringList parts;
    for (const ListedWindow& w : windows)
        parts.push_back(QLatin1Char('{') + w.windowID + QStringLiteral(", ") + QString::number(w.index) + QLatin1Char('}'));
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace orvo
