/*
 * Carries out quit requests and keeps their bookkeeping: attempt ids, request times, failure
 * counts and history events. A single quit is delegated to a QuitAttempt, which quitApp runs to
 * its end, while quitAll sends polite requests straight to the eligible applications and refreshes
 * the list afterwards. When a quit recorded as failed succeeds late, correctLateExits enters a
 * closing event and clears the failure state of that pid.
 */
#include "processes/ProcessMonitor.h"

#include "history/ActivityHistoryStore.h"
#include "platform/AsyncSleep.h"
#include "platform/Logging.h"
#include "platform/Workspace.h"
#include "processes/QuitAttempt.h"

#include <algorithm>

namespace orvo {

namespace {

constexpr double kPendingAttemptReuseWindow = 30.0;

} // namespace

NotificationManager& ProcessMonitor::notifications() const
{
    // A manager set on this monitor takes precedence over the shared one.
    return notificationManager ? *notificationManager : NotificationManager::shared();
}

void ProcessMonitor::recordEvent(const ActivityHistoryEvent& event) const
{
    // The store is held weakly, so an event is dropped silently once the store is gone.
    if (auto store = activityHistoryStore.lock())
        store->record(event);
}

void ProcessMonitor::configureAILeaseIntegration(AutoQuitLeasePreflight* manager,
                                                 std::function<void(const AIAppCloseCheckRequest&)> onCloseCheckRequest)
{
    // With a null manager quitAll skips the lease question altogether.
    aiLeaseManager = manager;
    onAIAppCloseCheckRequest = std::move(onCloseCheckRequest);
}

QUuid ProcessMonitor::quitAttemptID(std::int32_t pid, bool force) const
{
    // A forced quit soon after a pending attempt continues that attempt, so both share one id.
    // With an attempt recorded at 100.0, a force at 130.0 still reuses the id, while one at 130.1
    // gets a new one. An unforced quit starts a new id each time.
    if (force) {
        const auto it = pendingQuitAttempts_.find(pid);
        if (it != pendingQuitAttempts_.end() && Scheduler::main().now() - it->second.recordedAt <= kPendingAttemptReuseWindow)
            return it->second.id;
    }
    return QUuid::createUuid();
}

bool ProcessMonitor::isRetryPausedAfterFailures(const AppInfo& app, bool force) const
{
    if (force)
        return false;
    // The count is looked up under the resolved pid, so an app listed with id 0 can still be
    // matched to its earlier failures. A forced quit ignores the pause.
    const auto it = quitFailureCounts_.find(resolvedPid(app));
    return it != quitFailureCounts_.end() && it->second >= QuitAttempt::kFailuresBeforeBackoff;
}

bool ProcessMonitor::isGone(const AppInfo& app, std::int32_t pid, std::optional<std::uint64_t> startTime) const
{
    // Either sign is enough: the handle reports termination, or the process table no longer shows
    // the process. Without a positive pid only the handle can tell.
    if (app.runningApp->isTerminated())
        return true;
    return pid > 0 && !isProcessAlive(pid, startTime);
}

void ProcessMonitor::requestGracefulQuit(const AppInfo& app)
{
    // The time is noted before terminate(), so it is already in place if the application reacts at
    // once.
    lastQuitRequestAt_[app.id] = Scheduler::main().now();
    app.runningApp->terminate();
    // Folded instances are asked too, so none of them is force-quit without a chance to save.
    if (app.secondaryPids.empty())
        return;
    auto& workspace = Workspace::shared();
    for (std::int32_t secondary : app.secondaryPids) {
        auto member = workspace.runningApplication(secondary);
        // A folded pid may belong to another application by now, so the bundle identifier is
        // compared before asking it to quit. The main instance is skipped because it was asked
        // above.
        if (member && member != app.runningApp && member->bundleIdentifier() == app.runningApp->bundleIdentifier()) {
            lastQuitRequestAt_[secondary] = Scheduler::main().now();
            member->terminate();
        }
    }
}

void ProcessMonitor::correctLateExits()
{
    const double now = Scheduler::main().now();
    // Entries are erased during the walk, so the iterator advances through erase()'s return value
    // or by hand, not in the loop header.
    for (auto it = lateExits_.begin(); it != lateExits_.end();) {
        const std::int32_t pid = it->first;
        const LateExit& late = it->second;
        // Whether it ended is asked first: one that ended within the window is entered as closed
        // however late a refresh finds it gone (the window's end brings a look of its own).
        if (isProcessAlive(pid, late.startTime)) {
            if (now - late.failedAt >= kLateExitWindow)
                it = lateExits_.erase(it);
            else
                ++it;
            continue;
        }
        // Newer than the failure and of the same attempt, so the history shows this one in its place.
        ActivityHistoryEvent closed = late.correction;
        closed.id = QUuid::createUuid();
        closed.timestamp = Scheduler::main().wallNow();
        qCInfo(log::processMonitor(), "[quit] app %s (pid: %d) closed %.1f s after its quit was recorded as failed; the history says it closed",
               qUtf8Printable(closed.appName.value_or(QString())), int(pid), now - late.failedAt);
        // The quit did succeed, so the failure count, the backoff mark and the pending attempt go,
        // and a later process with this pid does not inherit them.
        quitFailureCounts_.erase(pid);
        recordedBackoffPids_.erase(pid);
        pendingQuitAttempts_.erase(pid);
        notifications().clearQuitFailureNotifications(closed.bundleId, pid, closed.quitAttemptID);
        recordEvent(closed);
        it = lateExits_.erase(it);
    }
}

QCoro::Task<bool> ProcessMonitor::quitApp(AppInfo app, QuitSource source, NotificationPriority priority, bool force,
                                          ActivityHistoryEvent::ReasonCode reasonCode,
                                          std::optional<ActivityHistoryEvent::Source> activitySourceOverride)
{
    // The attempt refers to this monitor and lives in the coroutine frame, so awaiting run() here
    // keeps it alive until the run has finished.
    QuitAttempt attempt(*this, std::move(app), source, priority, force, reasonCode, activitySourceOverride);
    co_return co_await attempt.run();
}

QCoro::Task<void> ProcessMonitor::quitAll(std::vector<QString> excluding)
{
    const std::weak_ptr<ProcessMonitor*> alive = self_;
    if (alive.expired()) // stopped
        co_return;
    int requested = 0;
    // This is a copy: the lease check below suspends, and a refresh in the meantime may replace
    // the list being walked.
    const auto apps = runningApps.get();
    for (const auto& app : apps) {
        // Only applications a desktop entry names: one that goes by the identifier Orvo gives it is
        // left to the engine and the user's own quit.
        if (!app.bundleIdentifier || AppInfo::pidOfUnknownApplicationKey(*app.bundleIdentifier) || app.isPinned
            || app.isDesktopComponent || QuitAttempt::isSampleRow(app))
            continue;
        if (std::find(excluding.begin(), excluding.end(), *app.bundleIdentifier) != excluding.end())
            continue;
        // This attempt is built only for its terminal and lease checks. It is not run, so the
        // request below is a plain terminate().
        QuitAttempt attempt(*this, app, QuitSource::manual, NotificationPriority::active, false,
                            ActivityHistoryEvent::ReasonCode::manualRequest, std::nullopt);
        // A terminal that runs a job stays: closing it would end the job.
        if (attempt.keepsTerminalJob())
            continue;
        if (aiLeaseManager) {
            const bool permitted = co_await attempt.leasePermitsBulkQuit();
            if (alive.expired())
                co_return;
            if (!permitted)
                continue;
        }
        // Only accepted requests are counted. If there were none, nothing is about to change and
        // the refreshes are skipped.
        if (app.runningApp->terminate())
            ++requested;
    }
    if (requested == 0)
        co_return;
    co_await sleeps_.sleepFor(0.5);
    if (alive.expired())
        co_return;
    refreshApps();
    // The task is not awaited. It starts at once and looks again about 1.5 s after the requests
    // (0.5 + 1.0), which catches applications that were slow to close.
    refreshAfterDelay();
}

QCoro::Task<void> ProcessMonitor::refreshAfterDelay()
{
    const std::weak_ptr<ProcessMonitor*> alive = self_;
    co_await sleeps_.sleepFor(1.0);
    if (!alive.expired())
        refreshApps();
}

} // namespace orvo
