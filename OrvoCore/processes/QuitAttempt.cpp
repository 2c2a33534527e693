/*
 * Carries out one quit of an application as a coroutine: a row of checks, a graceful request, a
 * poll for the exit and, where a rule allows it, a force quit. identifyProcess fills the pid,
 * attempt ID, start time and failure count that the later steps rely on, so it has to run before
 * them. waitForExit reduces the outcome to an Ending, and run turns that into succeed, fail or
 * forceQuitByRule. What must outlast the attempt (failure counts, pending attempts, late exits)
 * sits in the monitor's maps under the pid. The monitor can go away during a wait, so its life is
 * checked again after an await before it is used.
 */
#include "processes/QuitAttempt.h"

#include "platform/AsyncSleep.h"
#include "platform/StringTables.h"
#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"
#include "processes/TerminalJobs.h"
#include "settings/UserSettings.h"

#include <unistd.h>

#include <algorithm>

namespace orvo {

using Event = ActivityHistoryEvent;

// Holds untranslated literals: makeEvent looks both strings up when the entry is made and puts the
// application's name in place of %@ in the message. Only pointers are kept, so the texts must live
// as long as the program.
struct QuitAttempt::EventText {
    Event::Category category;
    Event::Action action;
    Event::Outcome outcome;
    const char* message;
    const char* details;
};

namespace {

using EventText = QuitAttempt::EventText;

// The poll counter runs from 0 to 14, so a process that stays is looked at 15 times, one
// kPollInterval apart: about 1.5 seconds before the wait ends.
constexpr int kLastPoll = 14;
constexpr double kPollInterval = 0.1;
// Spent once, on top of the polls, when a force quit rule applies and everything seems to have
// ended.
constexpr double kResurrectionWait = 0.5;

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
// Same message and action as waitingForCloseCheck; only the details tell a question just asked
// from one still open.
const EventText closeCheckRequested{Event::Category::skipped, Event::Action::aiCloseCheckWaiting, Event::Outcome::blocked,
                                    "Did not close %@ because Orvo is still waiting for confirmation",
                                    "Orvo asked the AI side whether the app may close and has not received a final answer yet."};
const EventText keptForItsJob{Event::Category::skipped, Event::Action::autoQuitDeferred, Event::Outcome::blocked,
                              "Did not close %@ because it is running a job", "Closing the terminal would end the job running in it."};
const EventText requestedForceSucceeded{Event::Category::quit, Event::Action::forceQuitSucceeded, Event::Outcome::success,
                                        "Closed %@ with a stronger quit", "Orvo used force quit to close the app."};
const EventText ruleForceSucceeded{Event::Category::quit, Event::Action::forceQuitSucceeded, Event::Outcome::success,
                                   "Closed %@ with a stronger quit",
                                   "The normal quit path did not finish, so Orvo force closed the app."};
// For a process found dead although the force quit had reported failure.
const EventText slowForceQuit{Event::Category::quit, Event::Action::forceQuitSucceeded, Event::Outcome::success,
                              "Closed %@ with a stronger quit", "Orvo used force quit to close the app."};
const EventText gaveUp{Event::Category::quit, Event::Action::quitFailed, Event::Outcome::failed, "Could not close %@",
                       "The app stayed open after Orvo finished its available quit steps."};
// Used on two paths: the rule's force quit failed, or a requested force quit failed and the
// graceful quit after it gave up too.
const EventText forceFailed{Event::Category::quit, Event::Action::forceQuitFailed, Event::Outcome::failed, "Could not force close %@",
                            "Orvo tried a stronger quit after the normal quit path did not finish, but the app still stayed open."};

// The plain successes name the quit by who asked for it.
EventText closedEvent(bool automatic, const char* details)
{
    return {Event::Category::quit, Event::Action::quitSucceeded, Event::Outcome::success,
            automatic ? "Auto-quit closed %@" : "Closed %@", details};
}

} // namespace

// Nothing is looked up in the monitor's tables yet: pid_ stays 0 until identifyProcess runs.
// alive_ watches the monitor's own shared pointer without keeping it, which is how monitorIsGone
// can answer after a wait.
QuitAttempt::QuitAttempt(ProcessMonitor& monitor, AppInfo app, QuitSource source, NotificationPriority priority, bool force,
                         ActivityHistoryEvent::ReasonCode reasonCode, std::optional<ActivityHistoryEvent::Source> activitySourceOverride)
    : monitor_(monitor)
    , alive_(monitor.self_)
    , sleeps_(monitor.sleeps_)
    , app_(std::move(app))
    , source_(source)
    , priority_(priority)
    , force_(force)
    , automatic_(source == QuitSource::auto_)
    , reasonCode_(reasonCode)
    , activitySourceOverride_(activitySourceOverride)
{
}

bool QuitAttempt::isSampleRow(const AppInfo& app)
{
    // Asked for every row of every sample; the program never forks to go on running.
    static const pid_t self = ::getpid();
    // The running application is dereferenced unchecked, so a row must carry one before it is
    // passed here.
    return app.runningApp->processIdentifier() == self;
}

// The checks go from cheap local ones to those that wait for an answer. A refusal by one of them
// returns false without going through fail, so it adds nothing to the failure count and leaves no
// pending attempt.
QCoro::Task<bool> QuitAttempt::run()
{
    if (monitorIsGone()) // the program is stopping
        co_return false;
    // Has to come before the pid is resolved and anything is signalled, since the pid of such a
    // row is this program's own.
    if (isSampleRow(app_)) {
        qCInfo(log::processMonitor(), "[quit] %s has no process of its own; nothing to quit", qUtf8Printable(app_.name));
        co_return false;
    }
    // The desktop's own components (a panel, the tray host, the window manager) go only when the
    // user quits them by hand.
    if (automatic_ && app_.isDesktopComponent) {
        qCInfo(log::processMonitor(), "[quit] %s is part of the desktop; it is not quit automatically", qUtf8Printable(app_.name));
        co_return false;
    }
    // Must precede the back-off check, which reads the failure count loaded here.
    identifyProcess();
    if (isPausedAfterFailures())
        co_return false;

    // A value ends the attempt, be it true or false; an empty result means the force quit failed
    // and the graceful path below takes over. force_ stays set then, so neither the lease nor the
    // terminal job is asked about.
    if (force_)
        if (const std::optional<bool> done = co_await forceQuitAsRequested())
            co_return *done;
    if (!co_await leasePermitsQuit())
        co_return false;
    // Looked at last, right before the windows are closed: a job started a moment ago counts too.
    if (automatic_ && !force_ && keepsTerminalJob())
        co_return false;

    requestGracefulQuit();
    // Read once for the whole wait, so a rule changed during the polls does not alter how this
    // attempt ends.
    const bool forceRule = forceQuitRuleApplies();
    const std::optional<Ending> ending = co_await waitForExit(forceRule);
    if (!ending)
        co_return false;

    switch (*ending) {
    case Ending::terminated:
        qCInfo(log::processMonitor(), "[quit] app %s terminated.", qUtf8Printable(app_.name));
        co_return succeed(closedEvent(automatic_, "The app closed successfully."));
    case Ending::cleanBeforeForce:
        qCInfo(log::processMonitor(), "[quit] app %s terminated.", qUtf8Printable(app_.name));
        co_return succeed(closedEvent(automatic_, "The app closed cleanly before force quit was needed."));
    case Ending::slowQuit:
        co_return succeed(slowQuitEvent());
    case Ending::gaveUp: {
        // The failure is recorded before the watch starts, because the watch exists to correct
        // that entry. fail returns false, and so does the attempt, even if the process ends a
        // moment later.
        const bool closed = fail(fallback_ ? forceFailed : gaveUp);
        watchForLateExit();
        co_return closed;
    }
    case Ending::ruleForceQuit:
        break;
    }
    co_return co_await forceQuitByRule();
}

// ---- before the quit ----

void QuitAttempt::identifyProcess()
{
    // Resolved first: the attempt ID, the failure count and the start time are all looked up by
    // this pid.
    pid_ = monitor_.resolvedPid(app_);
    attemptID_ = monitor_.quitAttemptID(pid_, force_);
    // An explicit override wins; otherwise the source follows from whether the quit is automatic.
    eventSource_ = activitySourceOverride_ ? *activitySourceOverride_ : automatic_ ? Event::Source::autoQuit : Event::Source::manualQuit;
    const auto it = monitor_.quitFailureCounts_.find(pid_);
    failureCount_ = it == monitor_.quitFailureCounts_.end() ? std::int64_t(0) : it->second;
    // Tells this process from a later one that gets the same pid. It may be unknown, and then the
    // pid alone has to do.
    startTime_ = monitor_.knownStartTime(app_, pid_);
}

bool QuitAttempt::isPausedAfterFailures()
{
    // With a limit of 3, the third failure in a row still runs to its end and the fourth automatic
    // attempt stops here. Manual and forced quits pass whatever the count.
    if (!automatic_ || force_ || failureCount_ < kFailuresBeforeBackoff)
        return false;
    qCInfo(log::processMonitor(), "[lazy_quit] skipping %s (pid: %d) due to %ld recent failures. waiting for user activation to reset.",
           qUtf8Printable(app_.name), pid_, long(failureCount_));
    // The pause is written to the history once per pid, not at every retry. forgetFailures removes
    // the mark, so a later series of failures is recorded again.
    if (!monitor_.recordedBackoffPids_.count(pid_)) {
        monitor_.recordedBackoffPids_.insert(pid_);
        recordSkip(pausedRetry, Event::ReasonCode::repeatedQuitFailuresBackoff);
    }
    return true;
}

QCoro::Task<std::optional<bool>> QuitAttempt::forceQuitAsRequested()
{
    qCInfo(log::processMonitor(), "[manual force quit] triggering nuke strategy for %s", qUtf8Printable(app_.name));
    supersedeLateExitWatch();
    // The wait may outlive the monitor. The result is then handed back as it is, with no history
    // entry and no notification cleared.
    const bool killed = co_await monitor_.runNukeStrategy(app_, pid_);
    if (monitorIsGone())
        co_return killed;
    if (killed)
        co_return succeed(requestedForceSucceeded);
    qCCritical(log::processMonitor(), "[manual force quit] failed");
    qCInfo(log::processMonitor(), "[manual force quit] falling back to normal quit for %s", qUtf8Printable(app_.name));
    // Changes the texts of what follows: giving up is recorded as forceFailed, and a late exit as
    // slowForceQuit.
    fallback_ = true;
    co_return std::nullopt;
}

bool QuitAttempt::keepsTerminalJob()
{
    // Callers other than run may come here first. Without this the history entry would lack its
    // source and the log its pid.
    if (pid_ == 0)
        identifyProcess();
    const std::optional<TerminalJobs::Job> job = TerminalJobs::runningJob(app_);
    if (!job)
        return false;
    qCInfo(log::processMonitor(), "[quit] not closing %s (pid: %d): closing the terminal would end its job %s (pid: %d)",
           qUtf8Printable(app_.name), pid_, qUtf8Printable(job->name), int(job->pid));
    recordSkip(keptForItsJob, Event::ReasonCode::smartGuardProtection);
    return true;
}

QCoro::Task<bool> QuitAttempt::leasePermitsBulkQuit()
{
    // Goes straight to askLease, since leasePermitsQuit would wave a manual quit through unasked.
    // The process is identified first so that a refusal is recorded under the right source.
    identifyProcess();
    co_return co_await askLease();
}

QCoro::Task<bool> QuitAttempt::leasePermitsQuit()
{
    // Only an automatic quit without force is subject to the lease; a quit the user asked for goes
    // ahead unasked.
    if (!automatic_ || force_)
        co_return true;
    co_return co_await askLease();
}

QCoro::Task<bool> QuitAttempt::askLease()
{
    const std::optional<QString>& bundleId = app_.bundleIdentifier;
    // Leases are asked for by bundle identifier, so without one, or without a manager, there is
    // nothing that could refuse.
    if (!bundleId || !monitor_.aiLeaseManager)
        co_return true;
    const auto outcome = co_await monitor_.aiLeaseManager->preflightForAutoQuit(*bundleId);
    // Checked before the outcome is used, because every refusal below writes to the monitor. False
    // keeps the caller from starting a quit.
    if (monitorIsGone())
        co_return false;
    // Kept in a named variable so that the pointer given to the log calls stays valid.
    const QByteArray key = bundleId->toUtf8();
    switch (outcome.kind()) {
    case AutoQuitLeasePreflightOutcome::Case::proceed:
        co_return true;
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
        // The request goes out after the skip is recorded, and only if a handler is set and the
        // outcome carries one. This attempt still ends; a quit after the reply needs a new one.
        if (monitor_.onAIAppCloseCheckRequest && outcome.closeCheckRequest())
            monitor_.onAIAppCloseCheckRequest(*outcome.closeCheckRequest());
        co_return false;
    }
    co_return true;
}

// ---- the quit ----

void QuitAttempt::requestGracefulQuit()
{
    qCInfo(log::processMonitor(), "[quit] attempting graceful quit: %s (pid: %d)", qUtf8Printable(app_.name), pid_);
    // Before the request, so that an exit it causes is not credited to an earlier failed attempt.
    supersedeLateExitWatch();
    monitor_.requestGracefulQuit(app_);
}

void QuitAttempt::supersedeLateExitWatch()
{
    // This attempt records how the process ends; an earlier failure is no longer corrected by it.
    if (pid_ > 0 && !monitorIsGone())
        monitor_.lateExits_.erase(pid_);
}

bool QuitAttempt::forceQuitRuleApplies() const
{
    // A variant without a rule of its own follows its base application's rule, as its guards do.
    bool forceRule = false;
    // Without settings, an identifier or a rule, the answer is no: force has to be enabled
    // explicitly.
    if (monitor_.settings && app_.bundleIdentifier)
        if (const auto rule = monitor_.settings->config(*app_.bundleIdentifier))
            forceRule = rule->enableForceQuit;
    qCDebug(log::processMonitor(), "[quit] check strategy for %s: force_enabled=%s", qUtf8Printable(app_.name),
            forceRule ? "true" : "false");
    return forceRule;
}

// Without a force rule, the exit of the one process is enough. With it, other instances and
// related processes must be gone as well, and stay gone through the extra wait, before the quit
// counts as clean.
QCoro::Task<std::optional<QuitAttempt::Ending>> QuitAttempt::waitForExit(bool forceRule)
{
    for (int counter = 0;; ++counter) {
        co_await sleeps_.sleepFor(kPollInterval);
        if (monitorIsGone())
            co_return std::nullopt;
        if (monitor_.isGone(app_, pid_, startTime_)) {
            if (!forceRule)
                co_return Ending::terminated;
            // The process asked to quit is gone but another instance runs. It gets the remaining
            // polls to leave, and at counter 14 the force quit follows.
            if (!otherInstances().empty()) {
                if (counter == kLastPoll)
                    co_return Ending::ruleForceQuit;
                continue;
            }
            // If a related process still lives, control drops to the last-poll test below and
            // polling goes on, ending in the rule's force quit at counter 14.
            if (!isAnyRelatedProcessAlive()) {
                qCInfo(log::processMonitor(), "[quit] app %s seems dead. waiting 0.5s to check for resurrection...", qUtf8Printable(app_.name));
                co_await sleeps_.sleepFor(kResurrectionWait);
                if (monitorIsGone())
                    co_return std::nullopt;
                // Looked up afresh, as an application may be restarted right after its exit. The
                // earliest clean ending thus takes about 0.1 + 0.5 = 0.6 seconds.
                const auto resurrected = otherInstances();
                if (resurrected.empty())
                    co_return Ending::cleanBeforeForce;
                qCCritical(log::processMonitor(), "[quit] app %s resurrected! (count: %ld). revoking success status.",
                           qUtf8Printable(app_.name), long(resurrected.size()));
                co_return Ending::ruleForceQuit;
            }
        }
        if (counter < kLastPoll)
            continue;
        if (forceRule)
            co_return Ending::ruleForceQuit;
        // Asks isProcessAlive, a different question from the isGone of the polls, so an exit they
        // did not see can still count as a slow success.
        if (diedJustBeforeNotification())
            co_return Ending::slowQuit;
        co_return Ending::gaveUp;
    }
}

// Another running instance under the identifier, other than the process that was asked to quit.
std::vector<RunningApplicationRef> QuitAttempt::otherInstances() const
{
    std::vector<RunningApplicationRef> others;
    if (!app_.bundleIdentifier)
        return others;
    for (auto& candidate : Workspace::shared().runningApplications(*app_.bundleIdentifier)) {
        // Pid and start time together name the process. If pid 500 started at 100 was asked to
        // quit, a pid 500 started at 900 is another instance; with no known start time, the same
        // pid counts as the same process.
        const bool sameProcess = candidate->processIdentifier() == pid_ && (!startTime_ || candidate->processStartTime() == *startTime_);
        if (!candidate->isTerminated() && !sameProcess)
            others.push_back(candidate);
    }
    return others;
}

bool QuitAttempt::isAnyRelatedProcessAlive() const
{
    // An empty list means none alive. Pids of 0 or below are passed over, and the start time,
    // where known, goes along so that a reused pid can be told apart.
    return std::any_of(app_.relatedPids.begin(), app_.relatedPids.end(), [&](std::int32_t related) {
        return related > 0 && monitor_.isProcessAlive(related, monitor_.knownStartTime(app_, related));
    });
}

QuitAttempt::EventText QuitAttempt::slowQuitEvent() const
{
    return fallback_ ? slowForceQuit : closedEvent(automatic_, "The app finished closing just after Orvo's main quit check completed.");
}

void QuitAttempt::watchForLateExit()
{
    if (pid_ <= 0 || monitorIsGone())
        return;
    // The success entry is built now, with this attempt's ID, because the attempt is gone by the
    // time the monitor may need it. An older watch on the same pid is replaced.
    monitor_.lateExits_.insert_or_assign(pid_, ProcessMonitor::LateExit{startTime_, Scheduler::main().now(), makeEvent(slowQuitEvent(), true)});
    // A refresh may come only after the window; whether the process ended within it is asked then.
    monitor_.postToSelf([](ProcessMonitor& monitor) { monitor.correctLateExits(); }, ProcessMonitor::kLateExitWindow);
}

bool QuitAttempt::diedJustBeforeNotification() const
{
    // Without a real pid nothing can be shown to have ended, so no success is claimed.
    if (pid_ <= 0 || monitor_.isProcessAlive(pid_, startTime_))
        return false;
    qCInfo(log::processMonitor(), "[quit] app %s died just before notification (slow quit). marking as success.", qUtf8Printable(app_.name));
    return true;
}

QCoro::Task<bool> QuitAttempt::forceQuitByRule()
{
    qCCritical(log::processMonitor(), "[quit] graceful quit passed, but app still alive (resurrected?). force quit enabled -> falling through to nuke.");
    qCInfo(log::processMonitor(), "[auto force quit] triggering nuke strategy for %s", qUtf8Printable(app_.name));
    // The attempt may get here with the original process already gone, because another instance or
    // a related process remained. The strategy therefore gets the whole application and not just
    // the pid.
    const bool killed = co_await monitor_.runNukeStrategy(app_, pid_);
    if (monitorIsGone())
        co_return killed;
    if (killed) {
        qCInfo(log::processMonitor(), "[auto force quit] success");
        // The same steps as succeed, written out because a short pause comes before the refresh.
        forgetFailures();
        monitor_.notifications().clearQuitFailureNotifications(app_.bundleIdentifier, pid_, attemptID_);
        monitor_.recordEvent(makeEvent(ruleForceSucceeded, true));
        // The history is already written, so the result stays true even if the monitor goes during
        // this pause; only the refresh is dropped.
        co_await sleeps_.sleepFor(0.2);
        if (!monitorIsGone())
            monitor_.refreshApps();
        co_return true;
    }
    qCCritical(log::processMonitor(), "[auto force quit] failed");
    // The strategy's failure is not final: if the process has ended by now, the attempt still
    // counts as a success and adds no failure.
    if (diedJustBeforeNotification())
        co_return succeed(slowForceQuit);
    co_return fail(forceFailed);
}

// ---- bookkeeping and history ----

ActivityHistoryEvent QuitAttempt::makeEvent(const EventText& text, bool withAttempt) const
{
    // The name goes in after translation, so the lookup uses the fixed text: "Closed %@" is
    // translated first and then becomes, say, "Closed Editor".
    return Event::make({
        .bundleId = app_.bundleIdentifier,
        .appName = app_.name,
        .category = text.category,
        .action = text.action,
        .outcome = text.outcome,
        .reasonCode = reasonCode_,
        .message = fillObjectPlaceholder(localizedString(QString::fromUtf8(text.message)), app_.name),
        .details = localizedString(QString::fromUtf8(text.details)),
        .source = eventSource_,
        .quitAttemptID = withAttempt ? std::optional<QUuid>(attemptID_) : std::nullopt,
    });
}

void QuitAttempt::recordSkip(const EventText& text, Event::ReasonCode code)
{
    // Made without the attempt ID, and the reason given at construction is replaced by the one
    // that stopped the quit.
    Event event = makeEvent(text, false);
    event.reasonCode = code;
    monitor_.recordEvent(event);
}

void QuitAttempt::forgetFailures()
{
    // All three are kept by pid and have to go together: a new process that later gets this pid
    // would otherwise inherit the count and the pause.
    monitor_.quitFailureCounts_.erase(pid_);
    monitor_.recordedBackoffPids_.erase(pid_);
    monitor_.pendingQuitAttempts_.erase(pid_);
}

// Needs a living monitor, so callers check for that after their last await. The refresh comes
// last, when counts, notifications and history already show the success.
bool QuitAttempt::succeed(const EventText& text)
{
    forgetFailures();
    monitor_.notifications().clearQuitFailureNotifications(app_.bundleIdentifier, pid_, attemptID_);
    monitor_.recordEvent(makeEvent(text, true));
    monitor_.refreshApps();
    return true;
}

bool QuitAttempt::fail(const EventText& text)
{
    if (automatic_) {
        // Read again instead of using failureCount_, which dates from the start of the attempt and
        // may have gone stale during the waits.
        const auto stored = monitor_.quitFailureCounts_.find(pid_);
        const std::int64_t newCount = (stored == monitor_.quitFailureCounts_.end() ? 0 : stored->second) + 1;
        monitor_.quitFailureCounts_[pid_] = newCount;
        qCInfo(log::processMonitor(), "[lazy_quit] failure count for %s (pid: %d) -> %ld", qUtf8Printable(app_.name), pid_, long(newCount));
        // A stored 2 becomes 3 and the user is told; from then on, automatic quits without force
        // pause. A forced automatic attempt passes that pause and notifies again at 4, 5 and so
        // on.
        if (newCount >= kFailuresBeforeBackoff)
            monitor_.notifications().notifyQuitFailed(app_.name, QuitSource::auto_, priority_, app_.bundleIdentifier, pid_, attemptID_);
    }
    monitor_.recordEvent(makeEvent(text, true));
    // A failed graceful attempt stays pending with its ID and time; a forced one leaves nothing
    // pending, not even an entry from before.
    if (force_)
        monitor_.pendingQuitAttempts_.erase(pid_);
    else
        monitor_.pendingQuitAttempts_[pid_] = PendingQuitAttempt{attemptID_, Scheduler::main().now()};
    monitor_.refreshApps();
    return false;
}

} // namespace orvo
