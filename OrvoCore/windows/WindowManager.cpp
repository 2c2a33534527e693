/*
 * Turns the window server's flat window list into application groups for display, and carries out
 * window, process and desktop actions. refresh() posts runRefreshTask(), which reads the displays
 * and the current desktop, builds and sorts the groups, then publishes them together with the
 * desktop data. Requests made meanwhile collapse into one further pass. Window actions and force
 * quit schedule a delayed refresh, while the protection and blacklist toggles refresh at once.
 * Deferred callbacks check alive_ before they touch the manager. Desktops are numbered from 1, and
 * 0 means none is known.
 */
#include "windows/WindowManager.h"

#include "platform/StringTables.h"
#include "platform/PerformanceDiagnostics.h"
#include "platform/Workspace.h"
#include "platform/proc/LinuxProcessTable.h"
#include "settings/UserSettings.h"
#include "vocabulary/AppInfo.h"
#include "windows/WindowListSteps.h"

#include <QLoggingCategory>

#include <csignal>

#include <unistd.h>

namespace orvo {

namespace {

Q_LOGGING_CATEGORY(windowManagerLog, "com.brumix.Orvo.WindowManager", QtInfoMsg)

constexpr int kWindowMinimumSide = 50;
constexpr double kSpaceSwitchPoll = 0.05;
constexpr int kSpaceSwitchChecks = 12; // 0, 50, ... 550 ms, then a last one at 600 ms

// Makes "Café " and "CAFE" both "cafe": decomposition splits é into e and a combining accent, the
// accent is skipped, and case folding does the rest.
QString trimmedForCompare(const QString& s)
{
    // Without case and diacritics: decomposed, combining marks dropped.
    QString decomposed = s.trimmed().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar ch : decomposed)
        if (ch.category() != QChar::Mark_NonSpacing)
            out.append(ch);
    return out.toCaseFolded();
}

bool isSameAsOwner(const QString& text, const QString& owner)
{
    // Blank text matches nothing, so two missing names are not taken for the same name.
    if (text.trimmed().isEmpty() || owner.trimmed().isEmpty())
        return false;
    return trimmedForCompare(text) == trimmedForCompare(owner);
}

// The desktops a window is on, without zeros.
std::vector<std::uint64_t> spacesOf(const WorkspaceWindow& w, std::uint64_t spaceCount)
{
    // With three desktops a window on all of them gives 1, 2, 3. A window with desktop 0 gives an
    // empty list, which onCurrentSpace treats as not current, although buildAppGroups may still
    // count the window as on screen.
    std::vector<std::uint64_t> out;
    if (w.onAllSpaces) {
        for (std::uint64_t s = 1; s <= spaceCount; ++s)
            out.push_back(s);
    } else if (w.space > 0) {
        out.push_back(w.space);
    }
    return out;
}

} // namespace

QString spaceSwitchMethodText(SpaceSwitchMethod method)
{
    switch (method) {
    case SpaceSwitchMethod::hotkey: return QStringLiteral("hotkey");
    case SpaceSwitchMethod::psn: return QStringLiteral("psn");
    case SpaceSwitchMethod::cgs: return QStringLiteral("cgs");
    }
    return {};
}

WindowManager::WindowManager(Services services) : services_(std::move(services)) {}

// Callbacks already handed to the scheduler may outlive the manager. They hold alive_ weakly and
// test its value too, so a copy locked elsewhere does not make the manager look alive. The test
// protects the following use of this only if callbacks and destruction run on the same thread.
WindowManager::~WindowManager() { *alive_ = false; }

Scheduler& WindowManager::scheduler() const { return services_.scheduler ? *services_.scheduler : Scheduler::main(); }

// Returns before any work is done; the pass runs from the scheduler. Three calls in a row give two
// passes: the first call posts one, the second and third both set hasQueuedRefresh, and the end of
// the first pass posts the second.
void WindowManager::refresh()
{
    PerformanceDiagnostics& diagnostics = PerformanceDiagnostics::shared();
    const bool timed = diagnostics.isEnabled();
    const double start = timed ? scheduler().now() : 0;
    isLoading = true;
    // isRunning is true from the moment a pass is posted, not just while it runs, so two passes
    // are not pending at once.
    if (refreshState_.isRunning) {
        refreshState_.hasQueuedRefresh = true;
        if (timed)
            diagnostics.record(QStringLiteral("windowManager.refreshQueued"), scheduler().now() - start);
        return;
    }
    refreshState_ = {true, false};
    if (timed)
        diagnostics.record(QStringLiteral("windowManager.refreshScheduled"), scheduler().now() - start);
    std::weak_ptr<bool> alive = alive_;
    scheduler().post([this, alive] {
        if (const auto a = alive.lock(); a && *a)
            runRefreshTask();
    });
}

void WindowManager::runRefreshTask()
{
    PerformanceDiagnostics& diagnostics = PerformanceDiagnostics::shared();
    const bool timed = diagnostics.isEnabled();
    const double start = timed ? scheduler().now() : 0;
    std::vector<DisplayInfo> displays = getSpacesByDisplay();
    std::map<QString, std::uint64_t> current = currentSpaceIDsByDisplay(displays);
    // All displays show the same desktop, so this holds at most one id. It is empty when
    // getSpacesByDisplay() finds no window manager; then only windows on all desktops or on
    // desktop 0 can count as on screen.
    std::set<std::uint64_t> currentIDs;
    for (const auto& [_, id] : current)
        currentIDs.insert(id);
    std::vector<AppGroup> groups = buildAppGroups(currentIDs);
    if (timed)
        diagnostics.record(QStringLiteral("windowManager.refreshPass"), scheduler().now() - start);
    // The groups arrive in plain name order and this sort is stable, so applications with equal
    // CPU or memory use stay ordered by name and do not swap places between passes.
    windowlist::sortGroups(groups, sortOption.get());
    appGroups = std::move(groups);
    displayGroups = std::move(displays);
    currentSpaceByDisplay = std::move(current);

    // Read after the results are published, so a refresh() made during the pass, even in response
    // to the new values, is picked up here. isRunning stays true in this branch and further
    // requests keep joining the queue.
    if (refreshState_.hasQueuedRefresh) {
        refreshState_ = {true, false};
        isLoading = true;
        std::weak_ptr<bool> alive = alive_;
        scheduler().post([this, alive] {
            if (const auto a = alive.lock(); a && *a)
                runRefreshTask();
        });
    } else {
        refreshState_.isRunning = false;
        isLoading = false;
    }
}

void WindowManager::refreshLater(double seconds)
{
    std::weak_ptr<bool> alive = alive_;
    scheduler().after(seconds, [this, alive] {
        if (const auto a = alive.lock(); a && *a)
            refresh();
    });
}

void WindowManager::screenConfigurationChanged()
{
    qCInfo(windowManagerLog, "[WindowManager] Screen parameters changed. Refreshing...");
    refresh();
}

std::vector<AppGroup> WindowManager::buildAppGroups(const std::set<std::uint64_t>& currentSpaceIDs)
{
    if (!services_.server)
        return {};
    return buildAppGroups(currentSpaceIDs, services_.server->windows(), services_.server->spaceCount());
}

std::vector<AppGroup> WindowManager::buildAppGroups(const std::set<std::uint64_t>& currentSpaceIDs,
                                                    const std::vector<WorkspaceWindow>& windows, std::uint64_t spaceCount)
{
    const pid_t self = ::getpid();
    // Remembers the answer for each pid during this call, null included, so the workspace is asked
    // once per process and both loops below work with the same application object.
    std::map<pid_t, RunningApplicationRef> apps;
    auto appOf = [&](pid_t pid) -> RunningApplicationRef {
        auto it = apps.find(pid);
        if (it == apps.end())
            it = apps.emplace(pid, services_.workspace ? services_.workspace->runningApplication(pid) : nullptr).first;
        return it->second;
    };

    std::map<pid_t, std::vector<WindowItem>> byProcess;
    // byProcess is ordered by pid, so the front-to-back order of the processes has to be kept
    // separately. It decides the order of instances in a group and which of them names the group.
    std::vector<pid_t> processOrder;
    // Front to back, as a window list reads.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const WorkspaceWindow& w = *it;
        if (w.kind == WorkspaceWindow::Kind::other || w.desktopComponent || w.skipTaskbar || w.pid <= 0)
            continue;
        // Both sides must reach the minimum: 50 x 50 stays, 49 x 400 goes.
        if (w.geometry.width() < kWindowMinimumSide || w.geometry.height() < kWindowMinimumSide)
            continue;
        const RunningApplicationRef app = appOf(w.pid);
        if (!app)
            continue;
        // Desktop 0 counts as visible here: a window without a known desktop is listed as on
        // screen unless it is hidden.
        const bool onScreen = !w.hidden && (w.onAllSpaces || w.space == 0 || currentSpaceIDs.count(w.space) > 0);
        if (app->activationPolicy() == RunningApplication::ActivationPolicy::prohibited)
            continue;
        // Accessory applications are listed only through windows that can be seen now; prohibited
        // ones were already left out above.
        if (app->activationPolicy() == RunningApplication::ActivationPolicy::accessory && !onScreen)
            continue;
        if (w.pid == self && w.title.trimmed().isEmpty())
            continue;

        const QString owner = app->localizedName().value_or(QString());
        WindowItem item;
        item.id = w.id;
        item.bounds = QRectF(w.geometry);
        item.ownerPID = w.pid;
        item.isOnScreen = onScreen;
        item.spaceIDs = spacesOf(w, spaceCount);
        if (!w.title.isEmpty()) {
            // A title that differs from the application's name only in case, accents or outer
            // blanks is replaced by the exact name. The list filter compares with ==, so it would
            // miss the other spellings.
            if (isSameAsOwner(w.title, owner)) {
                item.title = owner;
                item.titleQuality = WindowItem::TitleQuality::appFallback;
                item.isTitleFallback = true;
            } else {
                item.title = w.title;
                item.titleQuality = WindowItem::TitleQuality::direct;
            }
        } else {
            const QString base = owner.isEmpty() ? QStringLiteral("Window") : owner;
            // The id keeps visible untitled windows apart: windows 7 and 9 of Files become "Files
            // (7)" and "Files (9)", which neither the name filter nor the merge key treats as
            // equal. Off screen the bare name stays, and filterProcessWindows drops such a window
            // when it is on no current desktop.
            item.title = onScreen ? base + QStringLiteral(" (") + QString::number(w.id) + QLatin1Char(')') : base;
            item.titleQuality = WindowItem::TitleQuality::appFallback;
            item.isTitleFallback = true;
        }
        auto [slot, inserted] = byProcess.try_emplace(w.pid);
        if (inserted)
            processOrder.push_back(w.pid);
        slot->second.push_back(std::move(item));
    }

    const std::shared_ptr<UserSettings> settings = services_.settings ? services_.settings() : nullptr;
    std::map<QString, AppGroup> groups;
    for (pid_t pid : processOrder) {
        const RunningApplicationRef app = appOf(pid);
        const QString appName = app ? app->localizedName().value_or(QString()) : QString();
        // A process whose windows are all dropped by these steps still gets an instance below,
        // with an empty list.
        std::vector<WindowItem> list = windowlist::filterProcessWindows(byProcess[pid], appName, currentSpaceIDs);
        list = windowlist::removeShadowedDuplicates(std::move(list));
        list = windowlist::mergeDuplicates(std::move(list));

        QString bundle, name;
        if (app) {
            // The bundle string is the grouping key, so processes with the same identifier share a
            // group. Without an identifier the key is made from the pid.
            bundle = app->bundleIdentifier().value_or(AppInfo::unknownApplicationKey(pid));
            name = app->localizedName().value_or(QStringLiteral("Unknown App"));
        } else {
            bundle = QStringLiteral("system.pid.") + QString::number(pid);
            name = QStringLiteral("Process ") + QString::number(pid);
        }
        const bool whitelisted = settings && settings->isWhitelisted(bundle);
        const bool blacklisted = settings && settings->isBlacklisted(bundle);
        for (WindowItem& w : list) {
            // A mark that is already set is kept; the settings can only add to it.
            w.isProtected = w.isProtected || whitelisted;
            w.isBlacklisted = w.isBlacklisted || blacklisted;
        }
        AppInstance instance{pid, name, bundle, std::nullopt, std::move(list),
                             services_.cpuUsage ? services_.cpuUsage(pid) : 0.0};
        auto it = groups.find(bundle);
        // The first process met, the one with the frontmost listed window, gives the group its
        // name. Later ones only add their instance.
        if (it == groups.end())
            groups.emplace(bundle, AppGroup{bundle, name, std::nullopt, {std::move(instance)}});
        else
            it->second.instances.push_back(std::move(instance));
    }
    std::vector<AppGroup> out;
    out.reserve(groups.size());
    for (auto& [_, g] : groups)
        out.push_back(std::move(g));
    // The map is ordered by bundle key. This gives the name order that sortGroups() later falls
    // back on for ties.
    windowlist::sortGroupsByPlainName(out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Actions

void WindowManager::closeWindow(const WindowItem& window)
{
    if (services_.server)
        services_.server->closeWindow(window.id, window.ownerPID);
    // The server is only asked to close the window, and the application may take a moment or
    // refuse. A refresh at once could still list it.
    refreshLater(0.5);
}

void WindowManager::minimizeWindow(const WindowItem& window)
{
    if (services_.server)
        services_.server->minimizeWindow(window.id);
    refreshLater(0.5);
}

void WindowManager::killInstance(const AppInstance& instance) { killInstances({instance}); }

// Does not refresh by itself; of the callers here only forceQuitInstance() schedules one. A
// failure is logged and the loop goes on with the next instance.
void WindowManager::killInstances(const std::vector<AppInstance>& instances)
{
    for (const AppInstance& instance : instances) {
        // For POSIX kill, 0 and negative numbers address groups of processes and 1 is the init
        // process, so none of them may reach a signal call. The manager's own process is skipped
        // too.
        if (instance.pid <= 1 || instance.pid == ::getpid())
            continue;
        bool killed = false;
        // A process the workspace knows is ended through its application object. Any other gets
        // SIGKILL directly, and only if isOwnProcess() accepts it.
        if (const auto app = services_.workspace ? services_.workspace->runningApplication(instance.pid) : nullptr)
            killed = app->forceTerminate();
        else
            killed = isOwnProcess(instance.pid) && signalProcess(instance.pid, std::nullopt, SIGKILL) == SignalOutcome::sent;
        if (!killed)
            qCWarning(windowManagerLog, "force quit of pid %d failed: it is gone, or not this user's to end", int(instance.pid));
    }
}

void WindowManager::killAppGroup(const AppGroup& group) { killInstances(group.instances); }

void WindowManager::forceQuitInstance(const AppInstance& instance)
{
    killInstances({instance});
    refreshLater(0.5);
}

bool WindowManager::focusWindow(std::uint32_t windowID, pid_t pid)
{
    bool ok = false;
    // The list may be older than the windows, so with a positive pid the id must still belong to
    // that process. Otherwise a window of another process could come forward. A pid of 0 or less
    // skips this check.
    if (services_.server && (pid <= 0 || services_.server->ownerOf(windowID) == pid))
        ok = services_.server->activateWindow(windowID);
    qCInfo(windowManagerLog, "[WindowHUD][Switch] ok=%s", ok ? "true" : "false");
    return ok;
}

std::optional<std::uint32_t> WindowManager::firstVisibleWindowID(pid_t pid)
{
    if (!services_.server)
        return std::nullopt;
    const std::uint64_t current = services_.server->currentSpace();
    const auto windows = services_.server->windows();
    // Walks from the top of the stack down, so the frontmost match wins. Visibility is judged as
    // in buildAppGroups(), but without the size, taskbar and policy filters, so the result may be
    // a window that the list does not show.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (it->pid == pid && it->kind != WorkspaceWindow::Kind::other && !it->hidden
            && (it->onAllSpaces || it->space == 0 || it->space == current))
            return it->id;
    }
    return std::nullopt;
}

void WindowManager::toggleProtection(const QString& bundleID)
{
    if (const auto settings = services_.settings ? services_.settings() : nullptr)
        settings->toggleWhitelist(bundleID);
    // Protection marks are stamped on the windows while the groups are built, so the published
    // list shows the change only after another pass.
    refresh();
}

void WindowManager::toggleBlacklist(const QString& bundleID)
{
    if (const auto settings = services_.settings ? services_.settings() : nullptr)
        settings->toggleBlacklist(bundleID);
    refresh();
}

// ---------------------------------------------------------------------------------------------
// Desktops

std::uint64_t WindowManager::currentSpaceID() { return services_.server ? services_.server->currentSpace() : 0; }

// Without an argument the displays are looked up. An empty list that was passed in is taken as it
// is and gives an empty map.
std::map<QString, std::uint64_t> WindowManager::currentSpaceIDsByDisplay(const std::optional<std::vector<DisplayInfo>>& displays)
{
    const std::vector<DisplayInfo> list = displays ? *displays : getSpacesByDisplay();
    std::map<QString, std::uint64_t> out;
    if (list.empty())
        return out;
    // One desktop spans every display.
    const std::uint64_t current = currentSpaceID();
    for (const DisplayInfo& d : list)
        out[d.id] = current;
    return out;
}

// The result is empty both for an unknown window and for one whose desktop is 0, so a caller
// cannot tell the two apart.
std::vector<std::uint64_t> WindowManager::querySpaces(std::uint32_t windowID)
{
    if (!services_.server)
        return {};
    const std::uint64_t count = services_.server->spaceCount();
    for (const WorkspaceWindow& w : services_.server->windows())
        if (w.id == windowID)
            return spacesOf(w, count);
    return {};
}

std::vector<std::uint64_t> WindowManager::getAllSpaces()
{
    std::vector<std::uint64_t> out;
    const std::uint64_t count = services_.server ? services_.server->spaceCount() : 0;
    for (std::uint64_t s = 1; s <= count; ++s)
        out.push_back(s);
    return out;
}

std::vector<DisplayInfo> WindowManager::getSpacesByDisplay()
{
    if (!services_.server || !services_.server->hasWindowManager())
        return {};
    const std::uint64_t count = services_.server->spaceCount();
    const auto names = services_.workspace ? services_.workspace->spaceNames() : std::vector<QString>{};
    std::vector<Space> spaces;
    for (std::uint64_t s = 1; s <= count; ++s) {
        // Desktops count from 1 and names from 0, so desktop 1 takes names[0]. With four desktops
        // and two names, desktops 3 and 4 get an empty name.
        const QString name = s <= names.size() ? names[s - 1].simplified() : QString();
        spaces.push_back(Space{std::int64_t(s), QStringLiteral("desktop-") + QString::number(s), Space::User{std::int64_t(s)}, name, {}});
    }
    std::vector<DisplayInfo> out;
    for (const ServerDisplay& d : services_.server->displays())
        out.push_back(DisplayInfo{d.id, d.name.isEmpty() ? QStringLiteral("Unknown Display") : d.name, spaces});
    return out;
}

// All displays carry the same desktop list, so any existing desktop yields the first display.
// Desktop 0, a number above the count, or no window manager yields nullopt.
std::optional<QString> WindowManager::displayUUID(std::uint64_t spaceID)
{
    for (const DisplayInfo& d : getSpacesByDisplay())
        for (const Space& s : d.spaces)
            if (s.id == std::int64_t(spaceID))
                return d.id;
    return std::nullopt;
}

// Gives one entry per full-screen window, not per desktop, so a desktop may appear more than once.
std::vector<FullScreenSpaceInfo> WindowManager::fullScreenSpaces()
{
    std::vector<FullScreenSpaceInfo> out;
    if (!services_.server)
        return out;
    const std::uint64_t current = services_.server->currentSpace();
    const auto displays = services_.server->displays();
    for (const WorkspaceWindow& w : services_.server->windows()) {
        if (!w.fullScreen || w.hidden || w.kind == WorkspaceWindow::Kind::other)
            continue;
        FullScreenSpaceInfo info;
        // A window on all desktops or on none in particular is reported on the desktop shown now.
        info.spaceID = w.onAllSpaces || w.space == 0 ? current : w.space;
        const QPoint centre = w.geometry.center();
        for (const ServerDisplay& d : displays)
            if (d.geometry.contains(centre)) {
                info.displayUUID = d.id;
                break;
            }
        // A centre outside all displays, as with a window pushed past an edge, falls back to the
        // first display. The id stays empty only when there is none to take it from.
        if (info.displayUUID.isEmpty() && !displays.empty())
            info.displayUUID = displays.front().id;
        if (w.pid > 0)
            info.ownerPID = w.pid;
        const auto app = w.pid > 0 && services_.workspace ? services_.workspace->runningApplication(w.pid) : nullptr;
        if (app && app->localizedName())
            info.ownerName = *app->localizedName();
        else
            info.ownerName = w.title.isEmpty() ? localizedString(QStringLiteral("Full Screen")) : w.title;
        if (app)
            info.ownerBundleIdentifier = app->bundleIdentifier();
        out.push_back(std::move(info));
    }
    return out;
}

std::optional<FullScreenSpaceInfo> WindowManager::fullScreenSpace(pid_t pid, const std::optional<QString>& bundleIdentifier)
{
    // Cuts an identifier at the first '#', so "a.b#2" and "a.b" compare as equal. The first entry
    // that matches by pid or by identifier is returned, in the server's window order.
    auto base = [](const QString& id) { return id.section(QLatin1Char('#'), 0, 0); };
    for (const FullScreenSpaceInfo& info : fullScreenSpaces()) {
        if (info.ownerPID && *info.ownerPID == pid)
            return info;
        if (bundleIdentifier && info.ownerBundleIdentifier && base(*info.ownerBundleIdentifier) == base(*bundleIdentifier))
            return info;
    }
    return std::nullopt;
}

void WindowManager::switchToSpace(std::uint64_t spaceID, const QString& displayUUID)
{
    (void)displayUUID; // one desktop spans every display
    if (!services_.server || !services_.server->switchToSpace(spaceID))
        qCInfo(windowManagerLog, "switchToSpace: the window manager could not be asked to show desktop %llu",
               static_cast<unsigned long long>(spaceID));
}

// Reports through done, which may be called before this function returns: in the early exits, and
// also when the first check already finds the desktop. If the manager is destroyed while polling,
// done is not called.
void WindowManager::switchToSpaceSafe(std::uint64_t spaceID, std::function<void(SpaceSwitchOutcome)> done)
{
    qCDebug(windowManagerLog, "[WindowManager] switchToSpaceSafe ENTERED");
    // currentSpaceID() also returns 0 without a server, so desktop 0 must not pass as already
    // reached.
    if (spaceID != 0 && spaceID == currentSpaceID()) {
        done({true, SpaceSwitchMethod::cgs, QStringLiteral("already_on_target")});
        return;
    }
    const auto display = displayUUID(spaceID);
    if (!display) {
        done({false, SpaceSwitchMethod::cgs, QStringLiteral("display_not_found_for_fallback")});
        return;
    }
    // Stays null when no feedback callback is set. Each outcome below has to dismiss it: faded out
    // on success, closed at once on failure.
    std::shared_ptr<SpaceFeedbackPanel> panel;
    if (showSpaceFeedback)
        panel = showSpaceFeedback(*display, spaceLabel(spaceID));
    // The server pointer needs no test here: displayUUID() found a display, which it can do only
    // with a server present.
    if (!services_.server->switchToSpace(spaceID)) {
        if (panel)
            panel->close();
        done({false, SpaceSwitchMethod::cgs, QStringLiteral("switch_request_failed")});
        return;
    }
    // Polls the window manager's answer without blocking the main loop.
    auto poll = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<bool> alive = alive_;
    *poll = [this, alive, spaceID, done, poll, panel](int check) {
        const auto a = alive.lock();
        if (!a || !*a)
            return;
        // Comes before the limit test, so the last check can still succeed. A switch that takes
        // 120 ms is missed at 0, 50 and 100 ms and confirmed by check 3.
        if (currentSpaceID() == spaceID) {
            // The time is worked out from the check number, not measured. The factor 50 has to
            // follow kSpaceSwitchPoll if that changes.
            qCInfo(windowManagerLog, "Space change confirmed after %dms", check * 50);
            if (panel)
                panel->fadeOutAndClose();
            done({true, SpaceSwitchMethod::cgs, QStringLiteral("direct_switch_ok")});
            *poll = nullptr;
            return;
        }
        if (check >= kSpaceSwitchChecks) {
            qCWarning(windowManagerLog, "Timeout waiting for space change");
            if (panel)
                panel->close();
            done({false, SpaceSwitchMethod::cgs, QStringLiteral("direct_switch_timeout")});
            *poll = nullptr;
            return;
        }
        // Holds only the shared function and the next number. The function may have been cleared
        // by then, hence the test before the call.
        scheduler().after(kSpaceSwitchPoll, [poll, check] {
            if (*poll)
                (*poll)(check + 1);
        });
    };
    (*poll)(0);
}

QString WindowManager::spaceLabel(std::uint64_t spaceID)
{
    // The lower bound matters because spaceID is unsigned: 0 - 1 would wrap round to a huge index.
    if (services_.workspace && spaceID >= 1) {
        const auto names = services_.workspace->spaceNames();
        if (spaceID <= names.size() && !names[spaceID - 1].trimmed().isEmpty())
            return names[spaceID - 1].simplified();
    }
    // Reached when the desktop has no name or a blank one. The generic word below is left for
    // numbers that no display lists.
    for (const DisplayInfo& d : getSpacesByDisplay())
        for (const Space& s : d.spaces)
            if (s.id == std::int64_t(spaceID))
                return s.displayName();
    return localizedString(QStringLiteral("Desktop"));
}

// ---------------------------------------------------------------------------------------------
// Records

void WindowManager::recordWindowFocus(const std::optional<QString>& bundleId, const QString& appName, bool succeeded,
                                      bool crossSpace)
{
    // The key holds application, outcome and whether desktops were crossed, so a failure after a
    // success is a different event to the gate. The gate is asked before the recorder is tested,
    // and so also sees events while no recorder is set.
    if (!windowFocusRecordGate_.shouldRecord({bundleId, appName, succeeded, crossSpace}, scheduler().now(), 2.0))
        return;
    if (!activityHistoryRecorder)
        return;
    using E = ActivityHistoryEvent;
    const QString title = localizedString(succeeded ? QStringLiteral("Window switched") : QStringLiteral("Window switch failed"));
    activityHistoryRecorder(E::make({
        .bundleId = bundleId,
        .appName = appName,
        .category = E::Category::window,
        .action = succeeded ? E::Action::windowFocused : E::Action::windowFocusFailed,
        .outcome = succeeded ? E::Outcome::success : E::Outcome::failed,
        .reasonCode = crossSpace ? E::ReasonCode::crossSpaceWindow : E::ReasonCode::userSelectedWindow,
        .message = fillObjectPlaceholders(localizedString(QStringLiteral("%@ — %@")), {title, appName}),
        .source = E::Source::windowList,
    }));
}

void WindowManager::recordSpaceSwitch(bool succeeded)
{
    // The key is the outcome alone: successful switches to desktops 2 and 3 look the same to the
    // gate.
    if (!spaceSwitchRecordGate_.shouldRecord(succeeded, scheduler().now(), 2.0))
        return;
    if (!activityHistoryRecorder)
        return;
    using E = ActivityHistoryEvent;
    activityHistoryRecorder(E::make({
        .category = E::Category::window,
        .action = succeeded ? E::Action::windowMoved : E::Action::spaceSwitchFailed,
        .outcome = succeeded ? E::Outcome::success : E::Outcome::failed,
        .reasonCode = E::ReasonCode::userSelectedSpace,
        .message = localizedString(succeeded ? QStringLiteral("Desktop switched") : QStringLiteral("Desktop switch failed")),
        .source = E::Source::windowList,
    }));
}

} // namespace orvo
