/*
 * Moves each candidate application through states kept in the engine: seen with a standard window,
 * windowless since a given time, and due to quit. A pass filters and prunes first, then advances
 * each application one step and hands those whose countdown has run out to confirmQuit. That
 * coroutine asks the eligibility, window, guard and front questions again before it quits through
 * the process monitor. State is keyed by bundle identifier and outlives the pass, so the entries
 * an exit clears or leaves decide whether the next pass waits, retries or starts over.
 */
#include "autoquit/DockWindowlessAutoQuit.h"

#include "autoquit/AutoQuitEngine.h"
#include "platform/Logging.h"
#include "processes/ProcessMonitor.h"
#include "processes/TerminalJobs.h"
#include "protection/ProtectionDecision.h"
#include "settings/UserSettings.h"

#include <QStringList>

#include <algorithm>

namespace orvo {

namespace {

// Seconds from the pass time until a deferred application is judged again when its verdict does
// not follow traffic.
constexpr double kProtectionRetryDelay = 5.0;

QString policyText(RunningApplication::ActivationPolicy policy)
{
    using Policy = RunningApplication::ActivationPolicy;
    switch (policy) {
    case Policy::regular: return QStringLiteral("regular");
    case Policy::accessory: return QStringLiteral("accessory");
    case Policy::prohibited: return QStringLiteral("prohibited");
    }
    return QStringLiteral("unknown");
}

} // namespace

DockWindowlessAutoQuit::DockWindowlessAutoQuit(AutoQuitEngine& engine, ProcessMonitor& processMonitor,
                                               ProtectionDecision& smartGuardManager, Workspace& workspace, Scheduler& scheduler)
    : engine_(engine), processMonitor_(processMonitor), smartGuardManager_(smartGuardManager), workspace_(workspace),
      scheduler_(scheduler), spaces_(workspace), presence_(workspace)
{
}

void DockWindowlessAutoQuit::install()
{
    // The lambda captures this, so the object has to stay alive for as long as the engine may call
    // the processor. The list is moved into the coroutine's own parameter, where it survives
    // suspension.
    engine_.dockWindowlessProcessor = [this](std::vector<AppInfo> apps) { return processDockWindowlessApps(std::move(apps)); };
}

QString DockWindowlessAutoQuit::dockWindowlessDescription(const AppInfo& app)
{
    QStringList secondary;
    for (std::int32_t pid : app.secondaryPids) // a set: ascending
        secondary << QString::number(pid);
    QStringList related;
    for (std::int32_t pid : app.relatedPids)
        related << QString::number(pid);
    return QStringLiteral("app=") + app.name + QStringLiteral(" bundle=") + app.bundleIdentifier.value_or(QString())
        + QStringLiteral(" pid=") + QString::number(app.id) + QStringLiteral(" secondary=[") + secondary.join(QLatin1Char(','))
        + QStringLiteral("] related=[") + related.join(QLatin1Char(',')) + QStringLiteral("] policy=")
        + policyText(app.runningApp->activationPolicy());
}

// Each test is a veto. An application without an identifier fails first, since the settings and
// the engine's state are looked up by it.
bool DockWindowlessAutoQuit::isDockWindowlessEligible(const AppInfo& app, const std::set<pid_t>& fullScreenPIDs,
                                                      const std::set<QString>& fullScreenBaseBundleIds) const
{
    if (!app.bundleIdentifier)
        return false;
    const QString& key = *app.bundleIdentifier;
    const UserSettings& settings = *engine_.settings.get();
    if (settings.isWhitelisted(key))
        return false;
    // Base identifiers are compared on both sides, so a full-screen space owned by another process
    // with the same base also holds this application back.
    if (fullScreenPIDs.count(app.id) || fullScreenBaseBundleIds.count(AppInfo::baseBundleIdentifier(key)))
        return false;
    // A launcher icon stands for the Dock icon: an application keeps its desktop entry (accessory)
    // after its last taskbar window closes, which is when this mode has its work to do.
    using Policy = RunningApplication::ActivationPolicy;
    const Policy policy = app.runningApp->activationPolicy();
    if (policy != Policy::regular && policy != Policy::accessory)
        return false;
    if (settings.isDockAutoQuitExcluded(key))
        return false;
    // Window rules take precedence over this mode, but a rule enabled with strategy none leaves
    // the application eligible.
    if (const auto rule = settings.config(key); rule && rule->enableWindowRules && rule->windowRuleStrategy != AppConfig::WindowRuleStrategy::none)
        return false;
    return true;
}

QCoro::Task<void> DockWindowlessAutoQuit::processDockWindowlessApps(std::vector<AppInfo> apps)
{
    // 1. Full-screen owners.
    std::set<pid_t> fullScreenPIDs;
    std::set<QString> fullScreenBaseBundleIds;
    for (const FullScreenSpaceInfo& space : spaces_.fullScreenSpaces()) {
        if (space.ownerPID)
            fullScreenPIDs.insert(*space.ownerPID);
        if (space.ownerBundleIdentifier)
            fullScreenBaseBundleIds.insert(AppInfo::baseBundleIdentifier(*space.ownerBundleIdentifier));
    }
    // 2. Eligible list.
    std::vector<AppInfo> eligible;
    std::set<QString> eligibleKeys;
    for (AppInfo& app : apps)
        if (isDockWindowlessEligible(app, fullScreenPIDs, fullScreenBaseBundleIds)) {
            eligibleKeys.insert(*app.bundleIdentifier);
            eligible.push_back(std::move(app));
        }
    // 3. One reading of the window list for the whole pass.
    const WindowServerPresenceTable table = StandardWindowPresence::windowServerPresenceByPID(workspace_.windows(), workspace_.currentSpace());
    // 4. Prune: tracking ends silently for applications gone or no longer eligible.
    const auto notEligible = [&](const auto& entry) { return !eligibleKeys.count(entry.first); };
    // Pruning also loses the seen mark: an application excluded in the settings and later allowed
    // again has to show a standard window before a countdown can start.
    std::erase_if(engine_.dockWindowlessSince, notEligible);
    std::erase_if(engine_.dockAppsSeenWithWindows, [&](const QString& key) { return !eligibleKeys.count(key); });
    std::erase_if(engine_.dockWindowlessIgnoredWithoutHistory, [&](const QString& key) { return !eligibleKeys.count(key); });
    std::erase_if(engine_.dockWindowlessProtectionRetryAfter, notEligible);
    // 5. One pass time, and the application in front then.
    const double passTime = scheduler_.now();
    const RunningApplicationRef front = workspace_.frontmostApplication();
    // Held across the awaits below to tell whether the engine still exists; engine_ must not be
    // touched once this has expired.
    std::weak_ptr<AutoQuitEngine*> alive = engine_.weakReference();

    // 6. Each eligible application in order.
    for (const AppInfo& app : eligible) {
        const QString key = *app.bundleIdentifier;
        const QString description = dockWindowlessDescription(app);
        const WindowServerWindowPresence presence = StandardWindowPresence::windowServerPresence(app, table);
        const bool hasWindow = presence_.hasStandardWindow(app, presence);
        // Read before the insert below, which would otherwise make a first sighting look like a
        // repeat and lose its log line.
        const bool seenBefore = engine_.dockAppsSeenWithWindows.count(key) > 0;
        if (hasWindow) {
            engine_.dockAppsSeenWithWindows.insert(key);
            engine_.dockWindowlessIgnoredWithoutHistory.erase(key);
            engine_.dockWindowlessProtectionRetryAfter.erase(key);
            const auto since = engine_.dockWindowlessSince.find(key);
            if (since != engine_.dockWindowlessSince.end()) {
                const double started = since->second;
                engine_.dockWindowlessSince.erase(since);
                qCInfo(log::autoQuit(), "[dock_windowless] standard window restored; cancelling pending auto-quit after %.*fs. %s", 2,
                       passTime - started, qUtf8Printable(description));
            } else if (!seenBefore) {
                qCInfo(log::autoQuit(), "[dock_windowless] observed first standard window; app is now eligible after a future last-window close. %s",
                       qUtf8Printable(description));
            }
            continue;
        }
        // In use, though without a window of its own kind: the countdown starts once it leaves the
        // front.
        if (app.isInFront(front.get())) {
            // The seen mark stays, so the first windowless pass that finds it behind another
            // application starts a full countdown.
            engine_.dockWindowlessSince.erase(key);
            continue;
        }
        // Without a sighting there is no sign that a window was closed, so a program that runs
        // windowless from its start ends here. The insert result holds the log line back until the
        // ignored entry is cleared.
        if (!seenBefore) {
            engine_.dockWindowlessSince.erase(key);
            engine_.dockWindowlessProtectionRetryAfter.erase(key);
            if (engine_.dockWindowlessIgnoredWithoutHistory.insert(key).second)
                qCInfo(log::autoQuit(), "[dock_windowless] app has no standard window, but no prior visible window was observed; skipping auto-quit. %s",
                       qUtf8Printable(description));
            continue;
        }
        engine_.dockWindowlessIgnoredWithoutHistory.erase(key);
        const auto since = engine_.dockWindowlessSince.find(key);
        if (since == engine_.dockWindowlessSince.end()) {
            // The first windowless pass just stamps the time. With the 2 s delay, a stamp at 100.0
            // lets a pass at 101.5 go by, since 1.5 is less than 2, and a pass at 102.0 reaches
            // confirmQuit.
            engine_.dockWindowlessSince[key] = passTime;
            qCInfo(log::autoQuit(), "[dock_windowless] last standard window disappeared; starting %.*fs countdown. %s", 1,
                   AutoQuitEngine::dockWindowlessQuitDelay, qUtf8Printable(description));
            continue;
        }
        if (passTime - since->second < AutoQuitEngine::dockWindowlessQuitDelay)
            continue;
        co_await confirmQuit(app, key, description, presence, passTime, fullScreenPIDs, fullScreenBaseBundleIds);
        if (alive.expired())
            co_return;
    }
}

// Last gate before a quit. An exit that keeps the countdown stamp lets a later pass come back here
// once its retry time allows; an exit that erases the stamp makes the application go through a new
// countdown.
QCoro::Task<void> DockWindowlessAutoQuit::confirmQuit(AppInfo app, QString key, QString description,
                                                      WindowServerWindowPresence presence, double passTime,
                                                      std::set<pid_t> fullScreenPIDs, std::set<QString> fullScreenBaseBundleIds)
{
    AutoQuitEngine& engine = engine_;
    // The key is in this set while quitApp is awaited below, so a pass that overlaps the quit does
    // not send a second one.
    if (engine.autoQuittingBundleIds.get().count(key))
        co_return;
    if (const auto retry = engine.dockWindowlessProtectionRetryAfter.find(key);
        retry != engine.dockWindowlessProtectionRetryAfter.end() && passTime < retry->second)
        co_return;
    if (!isDockWindowlessEligible(app, fullScreenPIDs, fullScreenBaseBundleIds)) {
        qCInfo(log::autoQuit(), "[dock_windowless] countdown cancelled because app is no longer eligible. %s", qUtf8Printable(description));
        engine.dockWindowlessSince.erase(key);
        engine.dockAppsSeenWithWindows.erase(key);
        co_return;
    }
    // The presence argument is still the pass's reading, but the per-application look behind this
    // call reads the window list afresh. The seen mark is kept, so closing the reappeared window
    // starts a new countdown.
    if (presence_.hasStandardWindow(app, presence)) {
        qCInfo(log::autoQuit(), "[dock_windowless] standard window reappeared during quit confirmation; cancelling countdown. %s",
               qUtf8Printable(description));
        engine.dockWindowlessSince.erase(key);
        co_return;
    }
    const double countdownStart = engine.dockWindowlessSince.count(key) ? engine.dockWindowlessSince.at(key) : passTime;

    std::weak_ptr<AutoQuitEngine*> alive = engine.weakReference();
    ProtectionDecision::Verdict verdict;
    const auto settings = engine.settings.get();
    if (const auto rule = settings->config(key); rule && rule->hasAnyGuard()) {
        // Traffic measured now that the countdown is over, over a window that began no earlier than
        // the countdown, not as an earlier question found it.
        verdict = co_await smartGuardManager_.judge(app, countdownStart);
        if (alive.expired())
            co_return;
    }
    // A terminal whose window went may still run a job, which its quit would end.
    if (TerminalJobs::runningJob(app))
        verdict.reasons.insert(ProtectionReason::terminalJob);
    // Traffic is followed as for the idle timeout: judged again at the guard's pace, each window
    // beginning where the last ended.
    const double now = scheduler_.now();
    // The two delays start from different moments. For a pass at 100 whose judgement ends at 103,
    // followed traffic is judged again one interval after 103, other cases at 105, so the time
    // spent judging counts toward the 5 s.
    const double retryAt = verdict.followsTraffic ? now + ProtectionDecision::kTrafficRecheckInterval : passTime + kProtectionRetryDelay;
    // Tested before the reasons: without a measurement nothing is published as protected here,
    // even when a terminal job was found.
    if (!verdict.trafficMeasured) {
        engine.dockWindowlessProtectionRetryAfter[key] = now + ProtectionDecision::kTrafficRecheckInterval;
        qCInfo(log::autoQuit(), "[dock_windowless] auto-quit deferred: traffic could not be measured in time. %s", qUtf8Printable(description));
        co_return;
    }
    if (!verdict.reasons.empty()) {
        // Publishes the application and its reasons through the engine. The countdown stamp is
        // left in place, so after the retry time the question is asked again without a further
        // windowless wait.
        engine.protectedBundleIds.modify([&](auto& ids) { ids.insert(key); });
        engine.protectionReasons.modify([&](auto& all) { all[key] = verdict.reasons; });
        engine.dockWindowlessProtectionRetryAfter[key] = retryAt;
        qCInfo(log::autoQuit(), "[dock_windowless] auto-quit deferred by Rarez Ideva. %s", qUtf8Printable(description));
        co_return;
    }
    // A quit rests on traffic followed without a gap over the hold: a transfer paced in bursts
    // rests for seconds between them, and one window may fall in a rest.
    if (verdict.followsTraffic
        && (!verdict.trafficQuietSince || now - *verdict.trafficQuietSince < ProtectionDecision::HYSTERESIS_DURATION)) {
        // If the hold were 30 s, traffic quiet since 100 would block the quit at 120 and let it
        // through at 130; with no quiet start known, the wait goes on.
        engine.dockWindowlessProtectionRetryAfter[key] = retryAt;
        qCDebug(log::autoQuit(), "[dock_windowless] traffic followed quiet for %.1fs of %.0fs; auto-quit waits. %s",
                verdict.trafficQuietSince ? now - *verdict.trafficQuietSince : 0.0, ProtectionDecision::HYSTERESIS_DURATION,
                qUtf8Printable(description));
        co_return;
    }

    engine.dockWindowlessProtectionRetryAfter.erase(key);
    // Asked again now: brought to the front while its checks ran.
    if (app.isInFront(workspace_.frontmostApplication().get())) {
        qCInfo(log::autoQuit(), "[dock_windowless] app is in front; cancelling countdown. %s", qUtf8Printable(description));
        engine.dockWindowlessSince.erase(key);
        co_return;
    }
    // Set before the await and removed after it on success and failure alike; a key left behind
    // would make later calls of confirmQuit for this application return at their first test.
    engine.autoQuittingBundleIds.modify([&](auto& ids) { ids.insert(key); });
    qCInfo(log::autoQuit(), "[dock_windowless] countdown elapsed; attempting auto-quit after %.*fs windowless. %s", 2,
           passTime - countdownStart, qUtf8Printable(description));
    const auto priority = engine.attentionSkill() ? NotificationManager::NotificationPriority::active
                                                  : NotificationManager::NotificationPriority::passive;
    const bool succeeded = co_await processMonitor_.quitApp(app, NotificationManager::QuitSource::auto_, priority, false,
                                                            ActivityHistoryEvent::ReasonCode::noStandardWindowsRemain,
                                                            engine.activitySourceOverride(key));
    if (alive.expired())
        co_return;
    engine.autoQuittingBundleIds.modify([&](auto& ids) { ids.erase(key); });
    const bool paused = processMonitor_.isRetryPausedAfterFailures(app, false);
    if (succeeded) {
        qCInfo(log::autoQuit(), "[dock_windowless] auto-quit succeeded. %s", qUtf8Printable(description));
        // Clearing the seen mark means a relaunched application must show a window before it is
        // tracked again, and the old idle clock does not carry over to the new run.
        engine.dockWindowlessSince.erase(key);
        engine.dockWindowlessProtectionRetryAfter.erase(key);
        engine.idleTimes.modify([&](auto& clocks) { clocks.erase(key); });
        engine.dockAppsSeenWithWindows.erase(key);
    } else if (paused) {
        qCInfo(log::autoQuit(), "[dock_windowless] auto-quit backed off after repeated failures; clearing tracking until a standard window returns. %s",
               qUtf8Printable(description));
        // Without the seen mark, later passes stop at the no-prior-window branch instead of
        // retrying. Clearing the ignored mark lets that branch log again, and a returning window
        // makes the application seen once more.
        engine.dockWindowlessSince.erase(key);
        engine.dockWindowlessProtectionRetryAfter.erase(key);
        engine.dockAppsSeenWithWindows.erase(key);
        engine.dockWindowlessIgnoredWithoutHistory.erase(key);
    } else {
        qCCritical(log::autoQuit(), "[dock_windowless] auto-quit failed; restarting countdown from now. %s", qUtf8Printable(description));
        // Stamped with the current time, not the pass time: a quit begun in a pass at 100 that
        // fails at 110 is tried again from 112 on, while a stamp of 100 would allow another
        // attempt on the next pass.
        engine.dockWindowlessSince[key] = scheduler_.now();
    }
}

} // namespace orvo
