#include "autoquit/AutoQuitEngine.h"

#include "history/ActivityHistoryStore.h"
#include "platform/StringTables.h"
#include "platform/Logging.h"
#include "platform/TaskGroup.h"
#include "platform/Workspace.h"
#include "processes/MemoryPressurePolicy.h"
#include "processes/ProcessMonitor.h"
#include "processes/TerminalJobs.h"
#include "protection/ProtectionDecision.h"
#include "settings/UserSettings.h"

#include <algorithm>
#include <limits>

namespace orvo {

namespace {

using Event = ActivityHistoryEvent;

constexpr const char* kProtectedMessage = "Did not close %@ because it is currently protected";
constexpr const char* kProtectedDetails = "Orvo kept the app running because one of its protection rules is active.";
constexpr const char* kJobMessage = "Did not close %@ because it is running a job";
constexpr const char* kJobDetails = "Closing the terminal would end the job running in it.";
constexpr const char* kWhitelistMessage = "Did not close %@ because it is in Whitelist";
constexpr const char* kWhitelistDetails = "Apps in Whitelist are kept running instead of being auto-closed.";

bool holdsApplication(const std::optional<AIAppLeaseManager::LeaseStatus>& status)
{
    return status == AIAppLeaseManager::LeaseStatus::active || status == AIAppLeaseManager::LeaseStatus::grace;
}

// One protection check, asked at samplesFrom, on traffic measured after it over a window that
// begins no earlier than windowFrom; a terminal's job as it was looked at then, watched or not.
// Touches nothing but its own arguments, so the engine may go meanwhile.
QCoro::Task<CandidateProtectionCheck> checkProtection(ProtectionDecision* decision, AppInfo app, bool askDecision,
                                                      std::optional<AIAppLeaseManager::LeaseStatus> leaseStatus, double samplesFrom,
                                                      double windowFrom, std::optional<TerminalJobs::Job> job, bool jobWatched)
{
    CandidateProtectionCheck check{app, {}, leaseStatus, askDecision, samplesFrom, true, std::nullopt, false, std::nullopt};
    if (askDecision) {
        ProtectionDecision::Verdict verdict = co_await decision->judge(std::move(app), windowFrom);
        check.reasons = std::move(verdict.reasons);
        check.trafficMeasured = verdict.trafficMeasured;
        check.judgeAgainAt = verdict.judgeAgainAt;
        check.followsTraffic = verdict.followsTraffic;
        check.trafficQuietSince = verdict.trafficQuietSince;
    }
    if (holdsApplication(leaseStatus))
        check.reasons.insert(ProtectionReason::aiInUse);
    if (job) {
        check.reasons.insert(ProtectionReason::terminalJob);
        // A watched job tells its end; any other is looked at again.
        if (!jobWatched) {
            const double again = samplesFrom + AutoQuitEngine::terminalJobRecheckInterval;
            check.judgeAgainAt = std::min(check.judgeAgainAt.value_or(again), again);
        }
    }
    co_return check;
}

QCoro::Task<AutoQuitOutcome> quitOne(ProcessMonitor* monitor, AppInfo app, QString bundleId,
                                     NotificationManager::NotificationPriority priority, Event::ReasonCode reasonCode,
                                     std::optional<Event::Source> sourceOverride)
{
    const bool succeeded = co_await monitor->quitApp(std::move(app), NotificationManager::QuitSource::auto_, priority, false,
                                                     reasonCode, sourceOverride);
    AutoQuitOutcome outcome{std::move(bundleId), succeeded};
    co_return outcome;
}

} // namespace

void AutoQuitEngine::clearClock(const QString& bundleId)
{
    if (idleTimes->count(bundleId))
        idleTimes.modify([&](auto& clocks) { clocks.erase(bundleId); });
}

double AutoQuitEngine::trafficWindowFrom(const QString& bundleId) const
{
    // Traffic before the application was last judged idle was judged then; a protected or new
    // application's window may reach back as far as the monitors look.
    const auto clock = idleTimes->find(bundleId);
    return clock != idleTimes->end() ? clock->second : -std::numeric_limits<double>::infinity();
}

std::optional<TerminalJobWatch::Search> AutoQuitEngine::jobSearch(const AppInfo& app, const AutoQuitPassInputs& inputs) const
{
    using Search = TerminalJobWatch::Search;
    // Out of sight a terminal is looked at when its clock starts and when it runs out, not in
    // between: a job started meanwhile keeps it then. What the popover shows is looked at always.
    const bool candidate = app.bundleIdentifier && inputs.quitCandidateIds.count(*app.bundleIdentifier);
    const auto clock = candidate ? idleTimes->find(*app.bundleIdentifier) : idleTimes->end();
    if (clock != idleTimes->end() && isDue(clock->second, effectiveThreshold(*app.bundleIdentifier)))
        return Search::everything;
    if (isMenuBarVisible_ || (candidate && clock == idleTimes->end()))
        return Search::sinceLastLook;
    return std::nullopt;
}

QCoro::Task<void> AutoQuitEngine::evaluateCandidates(const AutoQuitPassInputs& inputs, AutoQuitPassOutputs& outputs)
{
    const std::weak_ptr<AutoQuitEngine*> alive = self_;
    // Measured after the pass's start: an earlier measurement answers none of its checks.
    const double passStart = Scheduler::main().now();
    TaskGroup<CandidateProtectionCheck> checks;
    // The process table as the applications looked at for a job find it, read at the first of
    // them, and again for a check made again, whose look the quit rests on.
    TerminalJobWatch::Pass pass;
    const auto check = [&](const AppInfo& app, bool ask, std::optional<LeaseStatus> lease, double samplesFrom, bool freshReading) {
        std::optional<TerminalJobs::Job> job = terminalJobs_.watchedJob(app);
        const bool watched = job.has_value();
        const auto search = job ? std::nullopt : jobSearch(app, inputs);
        if (search) {
            if (freshReading)
                pass = {};
            job = terminalJobs_.look(app, pass, freshReading ? TerminalJobWatch::Search::everything : *search);
        }
        if (job)
            qCDebug(log::autoQuit(), "%s runs a job: %s (pid %d)", qUtf8Printable(app.name), qUtf8Printable(job->name), int(job->pid));
        const double windowFrom = app.bundleIdentifier ? trafficWindowFrom(*app.bundleIdentifier) : samplesFrom;
        checks.add(checkProtection(&smartGuardManager_, app, ask, lease, samplesFrom, windowFrom, job,
                                   watched || (job && terminalJobs_.watchedJob(app))));
    };
    std::set<pid_t> listed;
    for (const AppInfo& app : inputs.candidates) {
        listed.insert(app.id);
        const bool ask = app.bundleIdentifier && inputs.protectionCheckIds.count(*app.bundleIdentifier);
        std::optional<LeaseStatus> lease;
        if (app.bundleIdentifier)
            if (const auto it = inputs.leaseSnapshots.find(*app.bundleIdentifier); it != inputs.leaseSnapshots.end())
                lease = it->second.status;
        check(app, ask, lease, passStart, false);
    }
    terminalJobs_.keepOnly(listed);
    // Decided one at a time, in the order the checks end.
    while (auto done = co_await checks.next()) {
        if (alive.expired())
            co_return;
        if (decide(*done, inputs, outputs) == Decision::checkAgain)
            check(done->app, done->judged, done->leaseStatus, Scheduler::main().now(), true);
    }
}

AutoQuitEngine::Decision AutoQuitEngine::decide(const CandidateProtectionCheck& check, const AutoQuitPassInputs& inputs,
                                                AutoQuitPassOutputs& outputs)
{
    const AppInfo& app = check.app;
    if (!app.bundleIdentifier)
        return Decision::done;
    const QString& id = *app.bundleIdentifier;
    const UserSettings& s = currentSettings();

    if (holdsApplication(check.leaseStatus))
        outputs.leaseStatusByBundleId[id] = *check.leaseStatus;

    if (!check.reasons.empty()) {
        outputs.protectedIds.insert(id);
        outputs.reasonsByBundleId[id] = check.reasons;
        if (check.judgeAgainAt && inputs.quitCandidateIds.count(id))
            outputs.judgeAgainAt[id] = *check.judgeAgainAt;
        clearClock(id);
        // Said when the protection starts or its reasons change: a pass repeats it every few
        // seconds while the popover is open, which would fill the journal.
        const auto& before = protectionReasons.get();
        if (const auto it = before.find(id); it == before.end() || it->second != check.reasons)
            qCInfo(log::autoQuit(), "protected app: %s, reasons: %s", qUtf8Printable(app.name), qUtf8Printable(describe(check.reasons)));
        if (inputs.quitCandidateIds.count(id)) {
            const bool job = check.reasons.count(ProtectionReason::terminalJob) > 0;
            recordBlockedEvent(id, app.name, Event::ReasonCode::smartGuardProtection, job ? kJobMessage : kProtectedMessage,
                               job ? kJobDetails : kProtectedDetails, outputs);
        }
        return Decision::done;
    }
    if (!inputs.quitCandidateIds.count(id))
        return Decision::done;

    // The lists and the back-off are judged again with the settings and counts of this moment.
    const QString base = AppInfo::baseBundleIdentifier(id);
    const bool onSceneQuitList = std::find(inputs.sceneQuitList.begin(), inputs.sceneQuitList.end(), id) != inputs.sceneQuitList.end()
        || std::find(inputs.sceneQuitList.begin(), inputs.sceneQuitList.end(), base) != inputs.sceneQuitList.end();
    if (!onSceneQuitList) {
        if (s.isWhitelisted(id)) {
            clearClock(id);
            recordBlockedEvent(id, app.name, Event::ReasonCode::whitelistRule, kWhitelistMessage, kWhitelistDetails, outputs);
            return Decision::done;
        }
        const bool listed = s.isBlacklisted(id);
        const bool instant = !listed && s.enableInstantTask.get() && s.isInstantTask(id);
        if (!listed && !instant) {
            // A switch to "keep running" made while the pass waited holds as well.
            if (inputs.defaultPolicy == DefaultAppPolicy::keepRunning || effectivePolicy(effectiveScene()) == DefaultAppPolicy::keepRunning) {
                clearClock(id);
                return Decision::done;
            }
            qCDebug(log::autoQuit(), "target: %s (default policy)", qUtf8Printable(app.name));
        }
    }
    if (processMonitor_.isRetryPausedAfterFailures(app, false)) {
        clearClock(id);
        return Decision::done;
    }

    const double baseValue = baseThreshold(id);
    const double effective = effectiveThreshold(id);
    const double now = Scheduler::main().now();
    // A transfer paced in bursts is quiet for seconds between them: its traffic is followed without
    // gaps over the last stretch before the quit, as long as a hold (or the whole timeout, when
    // shorter), so that a pause cannot pass for its end.
    const double followFor = std::min(ProtectionDecision::HYSTERESIS_DURATION, std::max(effective, 0.0));
    const auto followTrafficUntil = [&](double due) {
        if (!check.followsTraffic)
            return;
        const double from = due - followFor - ProtectionDecision::kTrafficRecheckInterval;
        outputs.judgeAgainAt[id] = now < from ? from : std::min(due, now + ProtectionDecision::kTrafficRecheckInterval);
    };
    const auto clock = idleTimes->find(id);
    if (clock == idleTimes->end()) {
        // Idle from the moment its check was asked: the window that found it idle began then.
        idleTimes.modify([&](auto& clocks) { clocks[id] = check.samplesFrom; });
        qCDebug(log::autoQuit(), "tracking: %s (%s)", qUtf8Printable(app.name), qUtf8Printable(id));
        followTrafficUntil(check.samplesFrom + std::max(effective, 0.0));
        return Decision::done;
    }
    if (!isDue(clock->second, effective)) {
        followTrafficUntil(clock->second + std::max(effective, 0.0));
        return Decision::done;
    }
    // A quit rests on traffic measured, and on a look for a job taken, after the timeout ran out: a
    // check that began before (the timeout ran out while it measured) is made again now.
    if (check.samplesFrom < clock->second + std::max(effective, 0.0))
        return Decision::checkAgain;
    // A measurement that did not answer in time proves nothing either way: it is asked again at the
    // guard's pace.
    if (!check.trafficMeasured) {
        qCInfo(log::autoQuit(), "not quitting %s yet: its traffic could not be measured in time", qUtf8Printable(app.name));
        outputs.judgeAgainAt[id] = now + ProtectionDecision::kTrafficRecheckInterval;
        return Decision::done;
    }
    if (check.followsTraffic && (!check.trafficQuietSince || now - *check.trafficQuietSince < followFor)) {
        qCDebug(log::autoQuit(), "not quitting %s yet: its traffic has been followed for too short a time", qUtf8Printable(app.name));
        outputs.judgeAgainAt[id] = now + ProtectionDecision::kTrafficRecheckInterval;
        return Decision::done;
    }
    if (autoQuittingBundleIds->count(id))
        return Decision::done;
    if (mayHaveUnseenWindows(app, id))
        return Decision::done;
    outputs.targets.push_back(AutoQuitTarget{app, id, baseValue, effective});
    // Marked now rather than when the quit starts, so an overlapping pass cannot pick it again.
    autoQuittingBundleIds.modify([&](auto& ids) { ids.insert(id); });
    return Decision::done;
}

bool AutoQuitEngine::mayHaveUnseenWindows(const AppInfo& app, const QString& bundleId)
{
    // Without a window here its quit would be a SIGTERM, which a window we cannot see may not
    // survive unsaved. A taskbar window, or windows all iconified, are X11 windows of its own.
    const RunningApplication& running = *app.runningApp;
    if (running.activationPolicy() == RunningApplication::ActivationPolicy::regular || running.isHidden())
        return false;
    if (!isWaylandSession || !isWaylandSession())
        return false;
    if (leftAloneOnWayland_.insert(bundleId).second)
        qCInfo(log::autoQuit(),
               "not quitting %s automatically: it has no X11 window, and on this Wayland session it may have windows "
               "Orvo cannot see; quit it yourself if you want it gone",
               qUtf8Printable(bundleId));
    return true;
}

void AutoQuitEngine::recordBlockedEvent(const QString& bundleId, const QString& appName, Event::ReasonCode reasonCode,
                                        const char* messageKey, const char* detailsKey, AutoQuitPassOutputs& outputs)
{
    const QString message = fillObjectPlaceholder(localizedString(QString::fromUtf8(messageKey)), appName);
    const QString details = localizedString(QString::fromUtf8(detailsKey));
    outputs.blockedKeys.insert(BlockedActivityHistoryGate::Key{bundleId, reasonCode});
    if (!blockedActivityHistoryGate_.admit(bundleId, reasonCode))
        return;
    const auto store = activityHistoryStore_.lock();
    if (!store)
        return;
    store->record(Event::make({
        .bundleId = bundleId,
        .appName = appName,
        .category = Event::Category::skipped,
        .action = Event::Action::autoQuitDeferred,
        .outcome = Event::Outcome::blocked,
        .reasonCode = reasonCode,
        .message = message,
        .details = details,
        .source = Event::Source::autoQuit,
    }));
}

QCoro::Task<void> AutoQuitEngine::quitTargets(std::vector<AutoQuitTarget> targets)
{
    const std::weak_ptr<AutoQuitEngine*> alive = self_;
    const auto priority = attentionSkill_ ? NotificationManager::NotificationPriority::active
                                          : NotificationManager::NotificationPriority::passive;
    TaskGroup<AutoQuitOutcome> quits;
    // Asked again now: an application brought to the front while its checks ran is in use.
    const RunningApplicationRef front = Workspace::shared().frontmostApplication();
    for (const AutoQuitTarget& target : targets) {
        if (target.app.isInFront(front.get())) {
            autoQuittingBundleIds.modify([&](auto& ids) { ids.erase(target.bundleId); });
            clearClock(target.bundleId);
            qCInfo(log::autoQuit(), "not quitting %s: it is in front", qUtf8Printable(target.app.name));
            continue;
        }
        if (!autoQuittingBundleIds->count(target.bundleId))
            autoQuittingBundleIds.modify([&](auto& ids) { ids.insert(target.bundleId); });
        const auto reasonCode = target.baseThreshold > target.effectiveThreshold ? Event::ReasonCode::memoryPressureBoost
                                                                                 : Event::ReasonCode::idleTimeoutReached;
        quits.add(quitOne(&processMonitor_, target.app, target.bundleId, priority, reasonCode,
                          activitySourceOverride(target.bundleId)));
    }
    while (auto outcome = co_await quits.next()) {
        if (alive.expired())
            co_return;
        const QString& id = outcome->bundleId;
        autoQuittingBundleIds.modify([&](auto& ids) { ids.erase(id); });
        if (outcome->succeeded) {
            clearClock(id);
            continue;
        }
        const UserSettings& s = currentSettings();
        double threshold = baseThreshold(id);
        if (memoryPressureBoostActive_ && s.enableMemoryPressureBoost.get())
            threshold = MemoryPressurePolicy::acceleratedTimeout(threshold, s.pressureIdleMultiplier.get(), pressureMinimumThreshold);
        // Due again failedQuitRetryDelay seconds from now, not a whole threshold later.
        const double restart = Scheduler::main().now() + failedQuitRetryDelay - std::max(threshold, 0.0);
        idleTimes.modify([&](auto& clocks) { clocks[id] = restart; });
    }
}

std::optional<ActivityHistoryEvent::Source> AutoQuitEngine::activitySourceOverride(const QString& bundleId) const
{
    const UserSettings& s = currentSettings();
    if (!s.enableInstantTask.get())
        return std::nullopt;
    const auto rule = s.config(bundleId);
    if ((rule && rule->isInstant) || s.isInstantTask(bundleId))
        return Event::Source::instantTask;
    return std::nullopt;
}

QCoro::Task<bool> AutoQuitEngine::isProtected(AppInfo app)
{
    if (app.bundleIdentifier && app.bundleIdentifier->startsWith(QLatin1String("com.zevare.")))
        co_return true;
    if (TerminalJobs::runningJob(app))
        co_return true;
    const ProtectionReasonSet reasons = co_await smartGuardManager_.shouldProtect(std::move(app));
    co_return !reasons.empty();
}

} // namespace orvo
