#include "processes/ProcessMonitor.h"

#include "history/ActivityHistoryStore.h"
#include "platform/AsyncSleep.h"
#include "platform/CoreBundle.h"
#include "platform/Logging.h"
#include "platform/Workspace.h"
#include "settings/UserSettings.h"

#include <unistd.h>

#include <algorithm>

namespace orvo {

namespace {

using Event = ActivityHistoryEvent;

constexpr std::int64_t kFailuresBeforeBackoff = 3;
constexpr int kLastPoll = 14;
constexpr double kPollInterval = 0.1;
constexpr double kResurrectionWait = 0.5;
constexpr double kPendingAttemptReuseWindow = 30.0;

struct EventText {
    Event::Category category;
    Event::Action action;
    Event::Outcome outcome;
    const char* message;
    const char* details;
};

const EventText pausedRetry{Event::Category::skipped, Event::Action::autoQuitDeferred, Event::Outcome::blocked,
                            "Paused retry for %@ after repeated quit failures",
                            "Orvo will wait for more app activity before trying to auto-close it again."};
const EventText leaseActive{Event::Category::skipped, Event::Action::protectionBecameActive, Event::Outcome::blocked,
                            "Did not close %@ because AI is still using it",
                            "Orvo skipped auto-quit because the app still has active AI protection."};
const EventText waitingForCloseCheck{Event::Category::skipped, Event::Action::aiCloseCheckWaiting, Event::Outcome::blocked,
                                     "Did not close %@ because Orvo is still waiting for confirmation",
                                     "Orvo is still waiting for the AI side to reply before deciding whether it may auto-close the app."};
const EventText leaseExtended{Event::Category::skipped, Event::Action::protectionBecameActive, Event::Outcome::blocked,
                              "Did not close %@ because AI extended its protection",
                              "The AI side asked Orvo to keep the app open for longer."};
const EventText closeCheckRequested{Event::Category::skipped, Event::Action::aiCloseCheckWaiting, Event::Outcome::blocked,
                                    "Did not close %@ because Orvo is still waiting for confirmation",
                                    "Orvo asked the AI side whether the app may close and has not received a final answer yet."};
const EventText requestedForceSucceeded{Event::Category::quit, Event::Action::forceQuitSucceeded, Event::Outcome::success,
                                        "Closed %@ with a stronger quit", "Orvo used force quit to close the app."};
const EventText ruleForceSucceeded{Event::Category::quit, Event::Action::forceQuitSucceeded, Event::Outcome::success,
                                   "Closed %@ with a stronger quit",
                                   "The normal quit path did not finish, so Orvo force closed the app."};
const EventText slowForceQuit{Event::Category::quit, Event::Action::forceQuitSucceeded, Event::Outcome::success,
                              "Closed %@ with a stronger quit", "Orvo used force quit to close the app."};
const EventText gaveUp{Event::Category::quit, Event::Action::quitFailed, Event::Outcome::failed, "Could not close %@",
                       "The app stayed open after Orvo finished its available quit steps."};
const EventText forceFailed{Event::Category::quit, Event::Action::forceQuitFailed, Event::Outcome::failed, "Could not force close %@",
                            "Orvo tried a stronger quit after the normal quit path did not finish, but the app still stayed open."};

// The plain successes name the quit by who asked for it.
EventText closedEvent(bool automatic, const char* details)
{
    return {Event::Category::quit, Event::Action::quitSucceeded, Event::Outcome::success,
            automatic ? "Auto-quit closed %@" : "Closed %@", details};
}

// Demo rows are built from plain values and stand for this program itself: never signal them.
bool isSampleRow(const AppInfo& app)
{
    return app.runningApp->processIdentifier() == ::getpid();
}

} // namespace

NotificationManager& ProcessMonitor::notifications() const
{
    return notificationManager ? *notificationManager : NotificationManager::shared();
}

void ProcessMonitor::recordEvent(const ActivityHistoryEvent& event) const
{
    if (auto store = activityHistoryStore.lock())
        store->record(event);
}

void ProcessMonitor::configureAILeaseIntegration(AIAppLeaseManager* manager,
                                                 std::function<void(const AIAppCloseCheckRequest&)> onCloseCheckRequest)
{
    aiLeaseManager = manager;
    onAIAppCloseCheckRequest = std::move(onCloseCheckRequest);
}

QUuid ProcessMonitor::quitAttemptID(std::int32_t pid, bool force) const
{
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
    const auto it = quitFailureCounts_.find(resolvedPid(app));
    return it != quitFailureCounts_.end() && it->second >= kFailuresBeforeBackoff;
}

bool ProcessMonitor::isGone(const AppInfo& app, std::int32_t pid, std::optional<std::uint64_t> startTime) const
{
    if (app.runningApp->isTerminated())
        return true;
    return pid > 0 && !isProcessAlive(pid, startTime);
}

void ProcessMonitor::requestGracefulQuit(const AppInfo& app)
{
    lastQuitRequestAt_[app.id] = Scheduler::main().now();
    app.runningApp->terminate();
    // Folded instances are asked too, so none of them is force-quit without a chance to save.
    if (app.secondaryPids.empty())
        return;
    auto& workspace = Workspace::shared();
    for (std::int32_t secondary : app.secondaryPids) {
        auto member = workspace.runningApplication(secondary);
        if (member && member != app.runningApp && member->bundleIdentifier() == app.runningApp->bundleIdentifier()) {
            lastQuitRequestAt_[secondary] = Scheduler::main().now();
            member->terminate();
        }
    }
}

QCoro::Task<bool> ProcessMonitor::quitApp(AppInfo app, QuitSource source, NotificationPriority priority, bool force,
                                          ActivityHistoryEvent::ReasonCode reasonCode,
                                          std::optional<ActivityHistoryEvent::Source> activitySourceOverride)
{
    const std::weak_ptr<ProcessMonitor*> alive = self_;
    const QString& name = app.name;
    if (isSampleRow(app)) {
        qCInfo(log::processMonitor(), "[quit] %s has no process of its own; nothing to quit", qUtf8Printable(name));
        co_return false;
    }

    const bool automatic = source == QuitSource::auto_;
    const std::int32_t pid = resolvedPid(app);
    const QUuid attemptID = quitAttemptID(pid, force);
    const Event::Source eventSource = activitySourceOverride ? *activitySourceOverride
                                      : automatic             ? Event::Source::autoQuit
                                                              : Event::Source::manualQuit;
    const std::int64_t failureCount = [&] {
        const auto it = quitFailureCounts_.find(pid);
        return it == quitFailureCounts_.end() ? std::int64_t(0) : it->second;
    }();
    const std::optional<std::uint64_t> startTime = knownStartTime(app, pid);
    const std::optional<QString>& bundleId = app.bundleIdentifier;

    auto makeEvent = [&](const EventText& text, bool withAttempt) {
        Event event;
        event.id = QUuid::createUuid();
        event.timestamp = Scheduler::main().wallNow();
        event.bundleId = bundleId;
        event.appName = name;
        event.category = text.category;
        event.action = text.action;
        event.outcome = text.outcome;
        event.reasonCode = reasonCode;
        event.message = fillObjectPlaceholder(localizedString(QString::fromUtf8(text.message)), name);
        event.details = localizedString(QString::fromUtf8(text.details));
        event.source = eventSource;
        if (withAttempt)
            event.quitAttemptID = attemptID;
        return event;
    };
    auto recordSkip = [&](const EventText& text, Event::ReasonCode code) {
        Event event = makeEvent(text, false);
        event.reasonCode = code;
        recordEvent(event);
    };
    auto forget = [&] {
        quitFailureCounts_.erase(pid);
        recordedBackoffPids_.erase(pid);
        pendingQuitAttempts_.erase(pid);
    };
    auto finishSuccess = [&](const EventText& text) {
        forget();
        notifications().clearQuitFailureNotifications(bundleId, pid, attemptID);
        recordEvent(makeEvent(text, true));
        refreshApps();
        return true;
    };
    auto finishFailure = [&](const EventText& text) {
        if (automatic) {
            const auto stored = quitFailureCounts_.find(pid);
            const std::int64_t newCount = (stored == quitFailureCounts_.end() ? 0 : stored->second) + 1;
            quitFailureCounts_[pid] = newCount;
            qCInfo(log::processMonitor(), "[lazy_quit] failure count for %s (pid: %d) -> %ld", qUtf8Printable(name), pid, long(newCount));
            if (newCount >= kFailuresBeforeBackoff)
                notifications().notifyQuitFailed(name, QuitSource::auto_, priority, bundleId, pid, attemptID);
        }
        recordEvent(makeEvent(text, true));
        if (force)
            pendingQuitAttempts_.erase(pid);
        else
            pendingQuitAttempts_[pid] = PendingQuitAttempt{attemptID, Scheduler::main().now()};
        refreshApps();
        return false;
    };

    // Automatic retries pause after repeated failures until the user comes back to the application.
    if (automatic && !force && failureCount >= kFailuresBeforeBackoff) {
        qCInfo(log::processMonitor(),
               "[lazy_quit] skipping %s (pid: %d) due to %ld recent failures. waiting for user activation to reset.",
               qUtf8Printable(name), pid, long(failureCount));
        if (!recordedBackoffPids_.count(pid)) {
            recordedBackoffPids_.insert(pid);
            recordSkip(pausedRetry, Event::ReasonCode::repeatedQuitFailuresBackoff);
        }
        co_return false;
    }

    bool fallback = false;
    if (force) {
        qCInfo(log::processMonitor(), "[manual force quit] triggering nuke strategy for %s", qUtf8Printable(name));
        const bool killed = co_await runNukeStrategy(app, pid);
        if (alive.expired())
            co_return killed;
        if (killed) {
            forget();
            notifications().clearQuitFailureNotifications(bundleId, pid, attemptID);
            recordEvent(makeEvent(requestedForceSucceeded, true));
            refreshApps();
            co_return true;
        }
        qCCritical(log::processMonitor(), "[manual force quit] failed");
        qCInfo(log::processMonitor(), "[manual force quit] falling back to normal quit for %s", qUtf8Printable(name));
        fallback = true;
    }

    if (automatic && !force && bundleId && aiLeaseManager) {
        const auto outcome = co_await aiLeaseManager->preflightForAutoQuit(*bundleId);
        if (alive.expired())
            co_return false;
        const QByteArray key = bundleId->toUtf8();
        switch (outcome.kind()) {
        case AutoQuitLeasePreflightOutcome::Case::proceed:
            break;
        case AutoQuitLeasePreflightOutcome::Case::blockActiveLease:
            qCInfo(log::processMonitor(), "[ai_lease] auto-quit blocked, lease active/grace for %s", key.constData());
            recordSkip(leaseActive, Event::ReasonCode::aiLeaseActive);
            co_return false;
        case AutoQuitLeasePreflightOutcome::Case::waitingForCloseCheck:
            qCInfo(log::processMonitor(), "[ai_lease] auto-quit blocked, waiting close-check reply for %s", key.constData());
            recordSkip(waitingForCloseCheck, Event::ReasonCode::aiCloseCheckPending);
            co_return false;
        case AutoQuitLeasePreflightOutcome::Case::blockLeaseExtended:
            qCInfo(log::processMonitor(), "[ai_lease] auto-quit blocked, lease extended by AI for %s", key.constData());
            recordSkip(leaseExtended, Event::ReasonCode::aiLeaseExtended);
            co_return false;
        case AutoQuitLeasePreflightOutcome::Case::issueCloseCheck:
            qCInfo(log::processMonitor(), "[ai_lease] auto-quit blocked, close-check requested for %s", key.constData());
            recordSkip(closeCheckRequested, Event::ReasonCode::aiCloseCheckPending);
            if (onAIAppCloseCheckRequest && outcome.closeCheckRequest())
                onAIAppCloseCheckRequest(*outcome.closeCheckRequest());
            co_return false;
        }
    }

    qCInfo(log::processMonitor(), "[quit] attempting graceful quit: %s (pid: %d)", qUtf8Printable(name), pid);
    requestGracefulQuit(app);

    // A variant without a rule of its own follows its base application's rule, as its guards do.
    bool forceRule = false;
    if (settings && bundleId)
        if (const auto rule = settings->config(*bundleId))
            forceRule = rule->enableForceQuit;
    qCDebug(log::processMonitor(), "[quit] check strategy for %s: force_enabled=%s", qUtf8Printable(name),
            forceRule ? "true" : "false");

    // Another running instance under the identifier, other than the process that just went.
    auto otherInstances = [&] {
        std::vector<RunningApplicationRef> others;
        if (!bundleId)
            return others;
        for (auto& candidate : Workspace::shared().runningApplications(*bundleId)) {
            const bool sameProcess = candidate->processIdentifier() == pid
                && (!startTime || candidate->processStartTime() == *startTime);
            if (!candidate->isTerminated() && !sameProcess)
                others.push_back(candidate);
        }
        return others;
    };

    enum class Ending { terminated, cleanBeforeForce, slowQuit, ruleForceQuit, gaveUp };
    Ending ending = Ending::gaveUp;
    for (int counter = 0;; ++counter) {
        co_await sleepFor(kPollInterval);
        if (alive.expired())
            co_return false;
        if (isGone(app, pid, startTime)) {
            if (!forceRule) {
                ending = Ending::terminated;
                break;
            }
            if (!otherInstances().empty()) {
                if (counter == kLastPoll) {
                    ending = Ending::ruleForceQuit;
                    break;
                }
                continue;
            }
            const bool relatedAlive = std::any_of(app.relatedPids.begin(), app.relatedPids.end(), [&](std::int32_t related) {
                return related > 0 && isProcessAlive(related, knownStartTime(app, related));
            });
            if (!relatedAlive) {
                qCInfo(log::processMonitor(), "[quit] app %s seems dead. waiting 0.5s to check for resurrection...", qUtf8Printable(name));
                co_await sleepFor(kResurrectionWait);
                if (alive.expired())
                    co_return false;
                const auto resurrected = otherInstances();
                if (!resurrected.empty()) {
                    qCCritical(log::processMonitor(), "[quit] app %s resurrected! (count: %ld). revoking success status.",
                               qUtf8Printable(name), long(resurrected.size()));
                    ending = Ending::ruleForceQuit;
                } else {
                    ending = Ending::cleanBeforeForce;
                }
                break;
            }
        }
        if (counter < kLastPoll)
            continue;
        if (forceRule) {
            ending = Ending::ruleForceQuit;
        } else if (pid > 0 && !isProcessAlive(pid, startTime)) {
            qCInfo(log::processMonitor(), "[quit] app %s died just before notification (slow quit). marking as success.", qUtf8Printable(name));
            ending = Ending::slowQuit;
        } else {
            ending = Ending::gaveUp;
        }
        break;
    }

    switch (ending) {
    case Ending::terminated:
        qCInfo(log::processMonitor(), "[quit] app %s terminated.", qUtf8Printable(name));
        co_return finishSuccess(closedEvent(automatic, "The app closed successfully."));
    case Ending::cleanBeforeForce:
        qCInfo(log::processMonitor(), "[quit] app %s terminated.", qUtf8Printable(name));
        co_return finishSuccess(closedEvent(automatic, "The app closed cleanly before force quit was needed."));
    case Ending::slowQuit:
        co_return finishSuccess(fallback ? slowForceQuit
                                         : closedEvent(automatic, "The app finished closing just after Orvo's main quit check completed."));
    case Ending::gaveUp:
        co_return finishFailure(fallback ? forceFailed : gaveUp);
    case Ending::ruleForceQuit:
        break;
    }

    qCCritical(log::processMonitor(), "[quit] graceful quit passed, but app still alive (resurrected?). force quit enabled -> falling through to nuke.");
    qCInfo(log::processMonitor(), "[auto force quit] triggering nuke strategy for %s", qUtf8Printable(name));
    const bool killed = co_await runNukeStrategy(app, pid);
    if (alive.expired())
        co_return killed;
    if (killed) {
        pendingQuitAttempts_.erase(pid);
        qCInfo(log::processMonitor(), "[auto force quit] success");
        quitFailureCounts_.erase(pid);
        recordedBackoffPids_.erase(pid);
        notifications().clearQuitFailureNotifications(bundleId, pid, attemptID);
        recordEvent(makeEvent(ruleForceSucceeded, true));
        co_await sleepFor(0.2);
        if (!alive.expired())
            refreshApps();
        co_return true;
    }
    qCCritical(log::processMonitor(), "[auto force quit] failed");
    if (pid > 0 && !isProcessAlive(pid, startTime)) {
        qCInfo(log::processMonitor(), "[quit] app %s died just before notification (slow quit). marking as success.", qUtf8Printable(name));
        co_return finishSuccess(slowForceQuit);
    }
    co_return finishFailure(forceFailed);
}

QCoro::Task<void> ProcessMonitor::quitAll(std::vector<QString> excluding)
{
    const std::weak_ptr<ProcessMonitor*> alive = self_;
    int requested = 0;
    const auto apps = runningApps.get();
    for (const auto& app : apps) {
        if (!app.bundleIdentifier || app.isPinned || isSampleRow(app))
            continue;
        if (std::find(excluding.begin(), excluding.end(), *app.bundleIdentifier) != excluding.end())
            continue;
        if (app.runningApp->terminate())
            ++requested;
    }
    if (requested == 0)
        co_return;
    co_await sleepFor(0.5);
    if (alive.expired())
        co_return;
    refreshApps();
    refreshAfterDelay();
}

QCoro::Task<void> ProcessMonitor::refreshAfterDelay()
{
    const std::weak_ptr<ProcessMonitor*> alive = self_;
    co_await sleepFor(1.0);
    if (!alive.expired())
        refreshApps();
}

} // namespace orvo
