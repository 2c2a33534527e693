#include "processes/ProcessMonitor.h"

#include "platform/PerformanceDiagnostics.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/ProcessTable.h"
#include "platform/Workspace.h"
#include "processes/ResourceSampler.h"
#include "settings/UserSettings.h"
#include "platform/Ranges.h"

#include <algorithm>
#include <map>

namespace orvo {

namespace {

// A quit request is watched for 1.5 s; a window the application raises in answer shows within it.
constexpr double kQuitRequestActivationWindow = 5.0;

std::set<QString> keysOf(const std::map<QString, AppConfig>& configs)
{
    std::set<QString> keys;
    for (const auto& [key, config] : configs)
        keys.insert(key);
    return keys;
}

// The fields a refresh takes from the desktop; figures and related processes come from sampling.
bool sameDesktopFacts(const AppInfo& a, const AppInfo& b)
{
    return a.id == b.id && a.name == b.name && a.bundleIdentifier == b.bundleIdentifier && a.isActive == b.isActive
        && a.isPinned == b.isPinned && a.isDesktopComponent == b.isDesktopComponent && a.secondaryPids == b.secondaryPids
        && a.runningApp == b.runningApp;
}

bool sameRows(const std::vector<AppInfo>& a, const std::vector<AppInfo>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const AppInfo& x, const AppInfo& y) {
        return sameDesktopFacts(x, y) && x.cpuUsage == y.cpuUsage && x.memoryUsage == y.memoryUsage
            && x.relatedPids == y.relatedPids;
    });
}

} // namespace

ProcessMonitor::ProcessMonitor() : resources_(makeResourceSampler(nullptr, {}))
{
    qCInfo(log::processMonitor(), "ProcessMonitor initialized");
}

void ProcessMonitor::followDemoMode(const QString& stateChangedNotification, DemoRows rows)
{
    demoRows_ = std::move(rows);
    std::weak_ptr<ProcessMonitor*> weak = self_;
    demoModeObserver_ = NotificationCenter::defaultCenter().addObserver(stateChangedNotification, [weak](const Notification&) {
        if (auto self = weak.lock())
            (*self)->refreshApps();
    });
}

ProcessMonitor::~ProcessMonitor()
{
    refreshTimer_.cancel();
}

void ProcessMonitor::stop()
{
    refreshTimer_.cancel();
    // Everything in flight checks this token after each wait; with it gone, each woken wait ends
    // its coroutine at once.
    self_.reset();
    sleeps_.wakeAll();
}

const std::vector<QString>& ProcessMonitor::variantCapableBundleIdentifiers()
{
    static const std::vector<QString> identifiers = {
        QStringLiteral("com.google.Chrome"),     QStringLiteral("com.google.Chrome.canary"),
        QStringLiteral("com.microsoft.edgemac"), QStringLiteral("com.brave.Browser"),
        QStringLiteral("com.apple.Safari"),      QStringLiteral("com.microsoft.VSCode"),
        QStringLiteral("com.visualstudio.code"), QStringLiteral("com.epicgames.UnrealEditor"),
        QStringLiteral("com.apple.dt.Xcode"),    QStringLiteral("com.unity3d.UnityEditor"),
        QStringLiteral("org.godotengine.godot"), QStringLiteral("com.sublimetext.3"),
        QStringLiteral("com.sublimetext.4"),
        // The same applications under their desktop ids on Linux.
        QStringLiteral("google-chrome"),         QStringLiteral("microsoft-edge"),
        QStringLiteral("com.microsoft.Edge"),    QStringLiteral("brave-browser"),
        QStringLiteral("code"),                  QStringLiteral("org.godotengine.Godot"),
        QStringLiteral("godot"),                 QStringLiteral("sublime_text"),
    };
    return identifiers;
}

bool ProcessMonitor::isVariantCapable(const QString& bundleIdentifier)
{
    return contains(variantCapableBundleIdentifiers(), bundleIdentifier)
        || bundleIdentifier.startsWith(QLatin1String("com.sublimetext."));
}

bool ProcessMonitor::isProcessAlive(pid_t pid, std::optional<std::uint64_t> startTime) const
{
    if (livenessProbe_)
        return livenessProbe_(pid, startTime);
    return orvo::isProcessAlive(pid, startTime);
}

// A folded instance the desktop no longer lists is kept only while its process lives on; one that
// ended, or whose pid a new process took over, would otherwise stay a sampling root for ever.
void ProcessMonitor::dropStaleSecondaryPids(std::set<std::int32_t>& secondaryPids)
{
    std::erase_if(secondaryPids, [&](std::int32_t pid) {
        const auto known = processStartTimes_.find(pid);
        const auto startTime = known == processStartTimes_.end() ? std::nullopt : std::optional<std::uint64_t>(known->second);
        if (isProcessAlive(pid, startTime))
            return false;
        if (known != processStartTimes_.end())
            processStartTimes_.erase(known);
        return true;
    });
}

void ProcessMonitor::postToSelf(std::function<void(ProcessMonitor&)> fn, double delay)
{
    std::weak_ptr<ProcessMonitor*> weak = self_;
    auto run = [weak, fn = std::move(fn)] {
        if (auto self = weak.lock())
            fn(**self);
    };
    if (delay > 0)
        Scheduler::main().after(delay, std::move(run));
    else
        Scheduler::main().post(std::move(run));
}

bool ProcessMonitor::advancedProcessDetection() const
{
    return settings && settings->enableAdvancedProcessDetection.get();
}

// ---- adaptive refresh ----

void ProcessMonitor::startAdaptiveRefresh(const AdaptiveRefreshInputs& appState)
{
    qCInfo(log::processMonitor(), "processmonitor.startAdaptiverefresh called (onboarding: %s)",
           appState.showingOnboarding ? "true" : "false");
    qCInfo(log::processMonitor(), "starting process monitor...");
    if (hasStartedAdaptiveRefresh_)
        return;
    hasStartedAdaptiveRefresh_ = true;

    installWorkspaceObservers();

    inputs_.visible = appState.isMenuBarVisible.get();
    visibilityCancellable_.push_back(appState.isMenuBarVisible.subscribe([this](const bool& visible) {
        inputs_.visible = visible;
        deliverListingInputs();
    }));
    // A replaced settings object is followed at once, so the listing never stays on the old one.
    visibilityCancellable_.push_back(appState.settings.subscribe([this](const std::shared_ptr<UserSettings>& newSettings) {
        bindSettings(newSettings);
        deliverListingInputs();
    }));
    bindSettings(appState.settings.get());
    deliverListingInputs();

    listing_ = inputs_.listing;
    configureRefreshTimer(appState.isMenuBarVisible.get());
}

void ProcessMonitor::bindSettings(const std::shared_ptr<UserSettings>& newSettings)
{
    settingsSubscriptions_.clear();
    settings = newSettings;
    if (!settings)
        return;
    auto& listing = inputs_.listing;
    listing.showBackgroundApps = settings->showBackgroundApps.get();
    listing.showSystemApps = settings->showSystemApps.get();
    listing.whitelist = settings->whitelist.get();
    listing.blacklist = settings->blacklist.get();
    listing.configuredBundleIds = keysOf(settings->appConfigs.get());

    // Subscribers hear a value before it is stored, so each input keeps the value it was handed.
    settingsSubscriptions_.push_back(settings->showBackgroundApps.subscribe([this](const bool& v) {
        inputs_.listing.showBackgroundApps = v;
        deliverListingInputs();
    }));
    settingsSubscriptions_.push_back(settings->showSystemApps.subscribe([this](const bool& v) {
        inputs_.listing.showSystemApps = v;
        deliverListingInputs();
    }));
    settingsSubscriptions_.push_back(settings->whitelist.subscribe([this](const std::vector<QString>& v) {
        inputs_.listing.whitelist = v;
        deliverListingInputs();
    }));
    settingsSubscriptions_.push_back(settings->blacklist.subscribe([this](const std::vector<QString>& v) {
        inputs_.listing.blacklist = v;
        deliverListingInputs();
    }));
    settingsSubscriptions_.push_back(settings->appConfigs.subscribe([this](const std::map<QString, AppConfig>& v) {
        inputs_.listing.configuredBundleIds = keysOf(v);
        deliverListingInputs();
    }));
}

void ProcessMonitor::deliverListingInputs()
{
    listing_ = inputs_.listing;
    configureRefreshTimer(inputs_.visible);
    postToSelf([](ProcessMonitor& self) { self.refreshApps(); });
}

void ProcessMonitor::installWorkspaceObservers()
{
    if (!workspaceObserverTokens_.empty())
        return;
    auto& workspace = Workspace::shared();
    workspaceObserverTokens_.push_back(workspace.didLaunchApplication.subscribe([this](const RunningApplicationRef&) {
        postToSelf([](ProcessMonitor& self) { self.refreshApps(); }, 0.5);
    }));
    workspaceObserverTokens_.push_back(workspace.didTerminateApplication.subscribe([this](const RunningApplicationRef&) {
        postToSelf([](ProcessMonitor& self) { self.refreshApps(); });
    }));
    // A window that names an application better (after a splash or a dialog) renames its row.
    workspaceObserverTokens_.push_back(workspace.didChangeApplicationIdentity.subscribe([this](const RunningApplicationRef& app) {
        const std::int32_t pid = app ? app->processIdentifier() : 0;
        postToSelf([pid](ProcessMonitor& self) {
            self.appVariantCache_.erase(pid);
            self.refreshApps();
        });
    }));
    // What ran without a window before Orvo looked arrives just after the first listing.
    workspaceObserverTokens_.push_back(workspace.didFindRunningApplications.subscribe([this] {
        postToSelf([](ProcessMonitor& self) { self.refreshApps(); });
    }));
    // A window manager that comes (at login, after Orvo) or goes changes the trust at once, not at
    // the next timed refresh.
    workspaceObserverTokens_.push_back(workspace.didChangeWindows.subscribe([this] {
        if (Workspace::shared().hasWindowManagerAndKeySimulation() != isTrusted.get())
            postToSelf([](ProcessMonitor& self) { self.refreshApps(); });
    }));
    workspaceObserverTokens_.push_back(workspace.didActivateApplication.subscribe([this](const RunningApplicationRef& app) {
        const std::optional<std::int32_t> pid = app ? std::optional<std::int32_t>(app->processIdentifier()) : std::nullopt;
        postToSelf([pid](ProcessMonitor& self) {
            // The user came back to it: automatic quits may try again. An activation that follows
            // our own quit request closely is the application asking about unsaved work instead.
            const auto asked = pid ? self.lastQuitRequestAt_.find(*pid) : self.lastQuitRequestAt_.end();
            const bool answersOurRequest = asked != self.lastQuitRequestAt_.end()
                && Scheduler::main().now() - asked->second <= kQuitRequestActivationWindow;
            if (pid && !answersOurRequest) {
                self.quitFailureCounts_.erase(*pid);
                self.recordedBackoffPids_.erase(*pid);
            }
            self.refreshApps();
        });
    }));
}

void ProcessMonitor::configureRefreshTimer(bool visible)
{
    refreshTimer_.cancel();
    isUIVisible_ = visible;
    fastRefreshTickCount_ = 0;
    std::weak_ptr<ProcessMonitor*> weak = self_;
    const double interval = visible ? refreshPolicy.visibleInterval : refreshPolicy.hiddenInterval;
    const double tolerance = visible ? refreshPolicy.visibleTolerance : refreshPolicy.hiddenTolerance;
    auto tick = [weak, visible] {
        auto self = weak.lock();
        if (!self)
            return;
        ProcessMonitor& monitor = **self;
        if (visible) {
            monitor.fastRefreshTickCount_ += 1;
            if (monitor.fastRefreshTickCount_ % monitor.refreshPolicy.visibleFullRefreshCadence == 0)
                monitor.refreshListing(true);
            else
                monitor.refreshResourceUsage(true);
        } else {
            monitor.fastRefreshTickCount_ = 0;
            monitor.refreshListing(true);
        }
    };
    refreshTimer_ = Scheduler::main().every(interval, std::move(tick), tolerance);
}

// ---- listing ----

void ProcessMonitor::refreshApps()
{
    refreshListing(false);
}

void ProcessMonitor::refreshListing(bool full)
{
    auto& diagnostics = PerformanceDiagnostics::shared();
    const std::optional<double> startedAt = diagnostics.isEnabled() ? std::optional<double>(Scheduler::main().now()) : std::nullopt;
    qCDebug(log::processMonitor(), "ProcessMonitor.refreshApps called");

    if (auto demo = demoRows_ ? demoRows_() : std::nullopt) {
        if (!sameRows(*demo, runningApps.get()))
            runningApps = std::move(*demo);
    } else {
        // The scan for new processes and the pruning of the gone ones share one look at /proc.
        std::optional<ProcessListingScope> listing;
        if (full)
            listing.emplace(ProcessTable::shared());
        // Launches without a window send no event; the timer's rebuilds go looking for them.
        if (full)
            Workspace::shared().scanForWindowlessApplications();
        correctLateExits();
        publish(buildListing(full));
        if (settings)
            processEntries_.prune(*settings, runningApps.get(), ProcessTable::shared());
        if (isUIVisible_)
            refreshResourceUsage(false);
        scanForSmartSuggestionsIfNeeded();
    }

    if (startedAt)
        diagnostics.record(QStringLiteral("processMonitor.refreshApps"), Scheduler::main().now() - *startedAt);
}

std::vector<AppInfo> ProcessMonitor::buildListing(bool full)
{
    auto& workspace = Workspace::shared();

    const bool trusted = workspace.hasWindowManagerAndKeySimulation();
    if (trusted != isTrusted.get()) {
        isTrusted = trusted;
        if (!trusted)
            qCWarning(log::processMonitor(), "windows cannot be listed or closed now (no window manager, or no key simulation)");
    }

    const auto running = workspace.runningApplications();
    std::set<std::int32_t> livePids;
    for (const auto& app : running)
        livePids.insert(app->processIdentifier());
    pruneProcessState(livePids, full);

    const bool variantAware = advancedProcessDetection();

    // Instances of one variant-capable application fold into the first one listed.
    std::vector<RunningApplicationRef> working;
    std::map<QString, std::vector<RunningApplicationRef>> groups;
    if (variantAware) {
        working = running;
    } else {
        for (const auto& app : running) {
            const auto& bundleId = app->bundleIdentifier();
            if (bundleId && isVariantCapable(*bundleId)) {
                auto& group = groups[*bundleId];
                group.push_back(app);
                if (group.size() == 1)
                    working.push_back(app);
            } else {
                working.push_back(app);
            }
        }
    }

    if (working.empty()) {
        // No window open is a normal state of a desktop, not an error.
        qCInfo(log::processMonitor(), "the desktop listed no applications: looking for them among all processes instead.");
        for (pid_t pid : ProcessListingScope::pids(ProcessTable::shared())) {
            auto app = workspace.runningApplication(pid);
            if (app && !app->isTerminated())
                working.push_back(app);
        }
    }

    desktopComponents_ = workspace.desktopComponentProcesses();
    std::vector<AppInfo> fresh;
    fresh.reserve(working.size());
    for (const auto& app : working) {
        if (!shouldListApplication(*app, variantAware))
            continue;
        const std::int32_t pid = app->processIdentifier();
        if (variantAware) {
            if (auto cached = appVariantCache_.find(pid); cached != appVariantCache_.end()) {
                fresh.emplace_back(app, cached->second.displaySuffix, cached->second.bundleSuffix);
                continue;
            }
            classifyVariantIfNeeded(app);
            fresh.emplace_back(app);
            continue;
        }
        AppInfo entry(app);
        if (const auto& bundleId = app->bundleIdentifier()) {
            if (auto group = groups.find(*bundleId); group != groups.end())
                for (const auto& member : group->second)
                    if (member->processIdentifier() != pid) {
                        entry.secondaryPids.insert(member->processIdentifier());
                        // Kept with the pid, so a later process that takes the pid over is told apart.
                        if (member->processStartTime())
                            processStartTimes_[member->processIdentifier()] = member->processStartTime();
                    }
        }
        fresh.push_back(std::move(entry));
    }
    for (auto& entry : fresh)
        entry.isDesktopComponent = desktopComponents_.count(entry.id) > 0;

    // Figures, pins and related processes survive a rebuild; so do the folded instances when the
    // new listing saw none.
    std::map<std::int32_t, const AppInfo*> current;
    for (const auto& entry : runningApps.get())
        current.emplace(entry.id, &entry);
    for (auto& entry : fresh) {
        auto it = current.find(entry.id);
        if (it == current.end())
            continue;
        const AppInfo& previous = *it->second;
        entry.cpuUsage = previous.cpuUsage;
        entry.memoryUsage = previous.memoryUsage;
        entry.isPinned = previous.isPinned;
        entry.relatedPids = previous.relatedPids;
        if (entry.secondaryPids.empty() && !previous.secondaryPids.empty()) {
            entry.secondaryPids = previous.secondaryPids;
            dropStaleSecondaryPids(entry.secondaryPids);
        }
    }
    return fresh;
}

void ProcessMonitor::publish(std::vector<AppInfo> merged)
{
    const auto& current = runningApps.get();
    std::set<std::int32_t> currentIds;
    std::set<std::int32_t> mergedIds;
    for (const auto& entry : current)
        currentIds.insert(entry.id);
    for (const auto& entry : merged)
        mergedIds.insert(entry.id);

    if (currentIds != mergedIds) {
        runningApps = std::move(merged);
        return;
    }
    // Same applications: keep the list's order and the sampled figures, take the rest. One write,
    // so the list is copied once per refresh, not once per field; none when nothing moved, so a
    // periodic refresh of an unchanged desktop wakes no subscriber.
    std::map<std::int32_t, const AppInfo*> mergedById;
    for (auto& entry : merged)
        mergedById.emplace(entry.id, &entry);
    const bool changed = std::any_of(current.begin(), current.end(), [&](const AppInfo& entry) {
        return !sameDesktopFacts(entry, *mergedById.at(entry.id));
    });
    if (!changed)
        return;
    runningApps.modify([&](std::vector<AppInfo>& list) {
        std::map<std::int32_t, AppInfo*> byId;
        for (auto& entry : list)
            byId.emplace(entry.id, &entry);
        for (auto& entry : merged) {
            AppInfo& target = *byId.at(entry.id);
            target.name = std::move(entry.name);
            target.bundleIdentifier = std::move(entry.bundleIdentifier);
            target.isActive = entry.isActive;
            target.isPinned = entry.isPinned;
            target.isDesktopComponent = entry.isDesktopComponent;
            target.secondaryPids = std::move(entry.secondaryPids);
            target.runningApp = std::move(entry.runningApp);
        }
    });
}

bool ProcessMonitor::shouldListApplication(const RunningApplication& app, bool variantAware) const
{
    // One the user put on a list or gave a rule is shown, with or without a desktop entry.
    const QString key = app.applicationKey();
    if (contains(listing_.whitelist, key) || contains(listing_.blacklist, key) || listing_.configuredBundleIds.count(key))
        return true;
    if (const auto& bundleId = app.bundleIdentifier()) {
        if (variantAware && isVariantCapable(*bundleId)) {
            const QString prefix = *bundleId + QLatin1Char('#');
            auto hasVariantEntry = [&](const auto& keys) {
                return std::any_of(keys.begin(), keys.end(), [&](const QString& key) { return key.startsWith(prefix); });
            };
            if (hasVariantEntry(listing_.whitelist) || hasVariantEntry(listing_.blacklist)
                || hasVariantEntry(listing_.configuredBundleIds))
                return true;
        }
    }
    // The desktop's own components (a panel, the tray host, the window manager) are system
    // applications, whatever their windows.
    if (desktopComponents_.count(app.processIdentifier()))
        return listing_.showSystemApps;
    if (app.activationPolicy() == RunningApplication::ActivationPolicy::regular)
        return true;
    if (listing_.showSystemApps)
        return true;
    if (listing_.showBackgroundApps)
        return !isSystemLocation(app);
    return false;
}

bool ProcessMonitor::isSystemLocation(const RunningApplication& app)
{
    const auto& url = app.bundleURL();
    return !url || isSystemBundlePath(*url);
}

void ProcessMonitor::pruneProcessState(const std::set<std::int32_t>& livePids, bool full)
{
    auto pruneMap = [&](auto& map) { std::erase_if(map, [&](const auto& item) { return !livePids.count(item.first); }); };
    auto pruneSet = [&](auto& set) { std::erase_if(set, [&](std::int32_t pid) { return !livePids.count(pid); }); };
    pruneMap(appVariantCache_);
    pruneSet(pendingClassificationPids_);
    pruneMap(quitFailureCounts_);
    pruneSet(recordedBackoffPids_);
    pruneMap(lastQuitRequestAt_);
    // Previous CPU times are kept for every live process, helpers included, not only the listed
    // ones. Knowing which live means listing the whole table, so only full refreshes prune them;
    // each sample keeps just the processes it measured anyway.
    if (full)
        resources_->pruneToLiveProcesses();
}

void ProcessMonitor::togglePin(std::int32_t pid)
{
    const auto& list = runningApps.get();
    const auto it = std::find_if(list.begin(), list.end(), [&](const AppInfo& a) { return a.id == pid; });
    if (it == list.end())
        return;
    const auto index = std::distance(list.begin(), it);
    runningApps.modify([&](std::vector<AppInfo>& apps) { apps[index].isPinned = !apps[index].isPinned; });
}

} // namespace orvo
