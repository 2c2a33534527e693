/*
 * Decides which guard reasons hold for an application at the moment, and switches the network
 * sampler and audio metering on and off as they are needed. judge() reads the application's rule,
 * asks for playback and traffic side by side, adds the cached microphone and camera readings, and
 * folds everything into a Verdict that can also say when to judge again. Traffic answers feed two
 * records per bundle identifier: the last activity, which holds a reason for a while after traffic
 * stops, and the quiet run, which tells since when none was seen. Settings and the running
 * applications decide which monitor diskMonitor_ points to, so that state is refreshed before any
 * traffic question starts. A change in a followed source clears the cached readings first and then
 * emits protectionMayHaveChanged.
 */
#include "protection/ProtectionDecision.h"

#include "platform/PerformanceDiagnostics.h"
#include "platform/AsyncTimeout.h"
#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "platform/TaskGroup.h"
#include "protection/MediaRemoteProvider.h"
#include "protection/MicrophoneAttributionMonitor.h"
#include "protection/TrafficWindow.h"
#include "settings/UserSettings.h"

#include <algorithm>

namespace orvo {

// What one awaited check found: the playback state, or whether traffic ran above its threshold.
struct ProtectionDecision::Evidence {
    // Meaningful for traffic answers only. A playback answer leaves the default in place, and
    // judge() takes its reason from the media state instead.
    ProtectionReason reason = ProtectionReason::audioPlaying;
    // Set by mediaEvidence() alone; its presence is how judge() tells a playback answer from a
    // traffic answer.
    std::optional<MediaState> media;
    // Also false after a time-out, so quiet can be concluded only together with unanswered.
    bool active = false;
    // A traffic question that got no answer in time.
    bool unanswered = false;
};

// Answers at once with false, so a question put to it counts as answered, not as timed out.
QCoro::Task<bool> ProtectionDecision::DummyDisk::hasActiveWrite(AppInfo, std::optional<std::uint64_t>) { co_return false; }
QCoro::Task<bool> ProtectionDecision::DummyDisk::hasActiveRead(AppInfo, std::optional<std::uint64_t>) { co_return false; }

// Null monitors become dummies, so the code below can call them without checking. The disk monitor
// is kept twice: diskMonitor_ is the one asked at the moment, while injectedDiskMonitor_ remembers
// what the caller passed, null included, so stopping the sampler can go back to it. Members are
// initialised in declaration order, so diskMonitor_ has to be declared before
// injectedDiskMonitor_, which moves the parameter away.
ProtectionDecision::ProtectionDecision(std::shared_ptr<AudioMonitoring> audioMonitor, std::shared_ptr<ResourceMonitoring> resourceMonitor,
                                       std::shared_ptr<DiskMonitoring> diskMonitor, double systemSignalCacheDuration,
                                       NetworkSamplerFactory networkSamplerFactory)
    : audioMonitor_(audioMonitor ? std::move(audioMonitor) : std::make_shared<DummyAudio>())
    , resourceMonitor_(resourceMonitor ? std::move(resourceMonitor) : std::make_shared<DummyResource>())
    , diskMonitor_(diskMonitor ? diskMonitor : std::make_shared<DummyDisk>())
    , injectedDiskMonitor_(std::move(diskMonitor))
    , networkSamplerFactory_(std::move(networkSamplerFactory))
    , cachedMicrophoneSignal_(systemSignalCacheDuration)
    , cachedCameraSignal_(systemSignalCacheDuration)
    , cachedAudioSignal_(systemSignalCacheDuration)
{
}

// judge() holds its own copy of this pointer, so a decision still waiting can read the flag after
// the object is gone and leave without touching a member.
ProtectionDecision::~ProtectionDecision() { *alive_ = false; }

// Null is accepted: the subscriptions are dropped, the sampler and the metering stop, and judge()
// then returns without reasons.
void ProtectionDecision::setSettings(std::shared_ptr<UserSettings> settings)
{
    settings_ = std::move(settings);
    observeNetworkGuardSettings();
}

// Replaces the audio and resource monitors given to the constructor, with dummies where a factory
// is unset or returns null. The disk monitor is left to updateNetworkSamplerState().
void ProtectionDecision::startMonitoring()
{
    qCInfo(log::smartGuard(), "starting monitoring service...");
    std::shared_ptr<AudioMonitoring> audio = systemAudioMonitorFactory ? systemAudioMonitorFactory() : nullptr;
    std::shared_ptr<ResourceMonitoring> resource = systemResourceMonitorFactory ? systemResourceMonitorFactory() : nullptr;
    audioMonitor_ = audio ? std::move(audio) : std::make_shared<DummyAudio>();
    resourceMonitor_ = resource ? std::move(resource) : std::make_shared<DummyResource>();
    // The cached readings came from the monitors just replaced.
    clearSystemSignalCaches();
    updateNetworkSamplerState();
}

// Replaces the whole list, including entries that trackCurrentApp() added in the meantime.
void ProtectionDecision::updateRunningApps(std::vector<AppInfo> apps)
{
    currentApps_ = std::move(apps);
    updateNetworkSamplerState();
}

// ---- the decision ----

QCoro::Task<ProtectionReasonSet> ProtectionDecision::shouldProtect(AppInfo app)
{
    // Without a window start the monitors are asked through hasActiveWrite() and hasActiveRead()
    // instead of their Since forms. Everything in the verdict but the reasons is dropped.
    Verdict verdict = co_await judge(std::move(app), std::nullopt);
    co_return std::move(verdict.reasons);
}

// Judges one application; windowFrom, if given, is the time from which traffic counts. With smart
// guards off, no bundle identifier or no guard in the rule, the verdict comes back without reasons
// and no source is asked. The application is taken by value because the coroutine still uses it
// after suspending.
QCoro::Task<ProtectionDecision::Verdict> ProtectionDecision::judge(AppInfo app, std::optional<double> windowFrom)
{
    std::optional<double> startedAt;
    if (PerformanceDiagnostics::shared().isEnabled())
        startedAt = Scheduler::main().now();

    Verdict verdict;
    ProtectionReasonSet& reasons = verdict.reasons;
    const std::shared_ptr<UserSettings> settings = settings_;
    if (!settings || !settings->enableSmartGuards.get() || !app.bundleIdentifier) {
        recordTiming(startedAt);
        co_return verdict;
    }
    const QString bundleId = *app.bundleIdentifier;
    const std::optional<AppConfig> config = settings->config(bundleId);
    qCDebug(log::smartGuard(), "checking %s (%s, pid:%d), config:%d", qUtf8Printable(app.name), qUtf8Printable(bundleId), int(app.id),
            int(config.has_value()));

    // Without a config all six flags are false. Audio and video share a single playback question;
    // these two flags only pick which of its answers counts.
    const bool audio = config && config->enableAudioGuard;
    const bool video = config && config->enableVideoGuard;
    const bool microphone = config && config->enableMicrophoneGuard;
    const bool camera = config && config->enableCameraGuard;
    const bool download = config && config->enableDownloadGuard;
    const bool upload = config && config->enableUploadGuard;

    // The sampler state is refreshed on this path too, although nothing is asked.
    if (!config || !config->hasAnyGuard()) {
        updateNetworkSamplerState();
        recordTiming(startedAt);
        co_return verdict;
    }
    // Must come before the update below, which looks only at currentApps_ for guards. An
    // application missing from that list could leave the sampler off, and its question would then
    // go to the monitor used while stopped.
    if (download || upload)
        trackCurrentApp(app);
    updateNetworkSamplerState();

    // The awaited sources run side by side, each with its own time-out; their answers are taken as
    // they come. The machine-wide signals are cached readings and need no wait.
    TaskGroup<Evidence> checks;
    // Taken before the questions are created, so a quiet run that starts here does not begin later
    // than the asking.
    const double trafficAskedAt = Scheduler::main().now();
    bool trafficAsked = false;
    bool trafficSeen = false;
    std::optional<double> trafficAnsweredAt;
    if (hasGuardWaitingFor(*config, AppGuard::Evidence::playback))
        checks.add(mediaEvidence(app));
    if (download) {
        checks.add(trafficEvidence(app, ProtectionReason::downloadInProgress, downloadThreshold(config, bundleId), windowFrom));
        trafficAsked = true;
    }
    // A browser without an upload threshold of its own gets none here, so nothing is asked for it.
    // If its download guard is off as well, trafficAsked stays false and the verdict does not
    // follow traffic.
    if (upload)
        if (const auto threshold = uploadThreshold(config, bundleId)) {
            checks.add(trafficEvidence(app, ProtectionReason::uploadInProgress, threshold, windowFrom));
            trafficAsked = true;
        }

    if (microphone) {
        const MicrophoneSignal signal = microphoneSignal();
        // Once processes are named, they alone decide: if only another application's process holds
        // the microphone, this one gets no reason.
        if (!signal.activeProcesses.empty()) {
            const bool attributed = std::any_of(signal.activeProcesses.begin(), signal.activeProcesses.end(), [&](const auto& process) {
                return MicrophoneAttributionMonitor::matches(process, app.id, app.relatedPids, app.bundleIdentifier, app.secondaryPids);
            });
            if (attributed)
                reasons.insert(ProtectionReason::microphoneInUse);
        } else if (signal.globallyInUse) {
            // In use, but no process could be named: every application with the guard stays.
            reasons.insert(ProtectionReason::microphoneInUse);
        }
    }
    // The camera reading names no process, so it counts for whichever application has the guard.
    if (camera && cameraSignal())
        reasons.insert(ProtectionReason::cameraInUse);

    // A copy of the pointer, because the object may be destroyed while the loop below is
    // suspended.
    const auto alive = alive_;
    while (const std::optional<Evidence> evidence = co_await checks.next()) {
        // Only locals may be used from here on if the object is gone. The verdict lives in the
        // coroutine and can still be returned with what was gathered so far.
        if (!*alive)
            co_return verdict;
        // One missing answer is enough to mark the traffic as not measured, even if the other
        // direction did answer.
        if (evidence->unanswered)
            verdict.trafficMeasured = false;
        // Keeps the time of the first traffic answer, a timed-out one included; with both
        // directions asked, the second does not move it.
        if (!evidence->media && !trafficAnsweredAt)
            trafficAnsweredAt = Scheduler::main().now();
        if (evidence->media) {
            const MediaState& state = *evidence->media;
            // Playing video counts for the video guard only. With just the audio guard on, it adds
            // no reason.
            if (state.kind == MediaState::Kind::playingVideo && video) {
                reasons.insert(ProtectionReason::videoPlaying);
                qCInfo(log::smartGuard(), "protected pid %d via aggregator video: %s", int(app.id), qUtf8Printable(state.reason));
            } else if (state.kind == MediaState::Kind::playingAudio && audio) {
                reasons.insert(ProtectionReason::audioPlaying);
                qCInfo(log::smartGuard(), "protected pid %d via aggregator audio: %s", int(app.id), qUtf8Printable(state.reason));
            }
        } else if (evidence->active) {
            trafficSeen = true;
            reasons.insert(evidence->reason);
            // Each sighting renews the hold, which therefore runs from the last traffic seen and
            // not the first.
            recordActivity(bundleId, evidence->reason);
        } else if (isWithinHysteresis(bundleId, evidence->reason)) {
            // A held reason is reported, but trafficSeen stays false: a quiet run can begin and
            // grow while the hold still protects the application. A question that timed out also
            // ends up here and can be bridged by the hold.
            reasons.insert(evidence->reason);
            if (evidence->reason == ProtectionReason::downloadInProgress)
                qCDebug(log::smartGuard(), "protection hysteresis active: download (%s)", qUtf8Printable(bundleId));
        }
    }

    if (trafficAsked) {
        verdict.followsTraffic = true;
        // Quiet needs an answer to each question asked and no traffic in any of them. If download
        // answers false and upload times out, the run is dropped and trafficQuietSince stays
        // empty.
        verdict.trafficQuietSince = noteTrafficAnswer(bundleId, app, trafficAskedAt, trafficAnsweredAt.value_or(Scheduler::main().now()),
                                                      windowFrom, verdict.trafficMeasured && !trafficSeen);
    }

    // A hold ends by itself, with nothing to tell of it: the engine judges again then, or sooner to
    // follow the traffic. A camera closes with nothing to tell of it either.
    const auto judgeAgainAt = [&](double at) { verdict.judgeAgainAt = std::min(verdict.judgeAgainAt.value_or(at), at); };
    // The activity times outlast their hold, so an end counts only while its reason is in the
    // verdict. The earliest time wins: if it were now 100, a hold ended at 130 and the recheck
    // interval were 10, judgeAgainAt would be 110, unless another reason asked for less.
    for (const ProtectionReason reason : {ProtectionReason::downloadInProgress, ProtectionReason::uploadInProgress})
        if (const auto ends = holdEnd(bundleId, reason); ends && reasons.count(reason))
            judgeAgainAt(std::min(*ends, Scheduler::main().now() + kTrafficRecheckInterval));
    if (reasons.count(ProtectionReason::cameraInUse))
        judgeAgainAt(Scheduler::main().now() + kCameraRecheckInterval);

    if (!reasons.empty())
        qCDebug(log::smartGuard(), "decision for %s: %s", qUtf8Printable(app.name), qUtf8Printable(describe(reasons)));
    recordTiming(startedAt);
    co_return verdict;
}

// Applications are judged one after another, so their waiting times add up. Those without a reason
// are left out of the result.
QCoro::Task<ProtectionDecision::ReasonsByApp> ProtectionDecision::checkAllApps(std::vector<AppInfo> apps)
{
    ReasonsByApp result;
    for (const AppInfo& app : apps) {
        ProtectionReasonSet reasons = co_await shouldProtect(app);
        if (!reasons.empty())
            result.insert_or_assign(app, std::move(reasons));
    }
    co_return result;
}

// The test override goes first, and the aggregator is asked only if it gives no state. A time-out
// becomes idle, so a missing playback answer adds no reason and, unlike missing traffic, leaves no
// mark in the verdict.
QCoro::Task<ProtectionDecision::MediaState> ProtectionDecision::mediaState(AppInfo app)
{
    if (testingMediaStateOverride)
        if (std::optional<MediaState> state = testingMediaStateOverride(app))
            co_return *state;
    const std::optional<MediaState> state = co_await withTimeout(MediaSignalAggregator::shared().aggregate(app), kMediaTimeout);
    if (!state)
        qCDebug(log::smartGuard(), "media signal gave no answer for pid %d within %.0f s", int(app.id), kMediaTimeout);
    co_return state.value_or(MediaState::idle());
}

QCoro::Task<ProtectionDecision::Evidence> ProtectionDecision::mediaEvidence(AppInfo app)
{
    Evidence evidence;
    evidence.media = co_await mediaState(std::move(app));
    co_return evidence;
}

QCoro::Task<ProtectionDecision::Evidence> ProtectionDecision::trafficEvidence(AppInfo app, ProtectionReason reason,
                                                                               std::optional<std::uint64_t> threshold,
                                                                               std::optional<double> windowFrom)
{
    Evidence evidence;
    evidence.reason = reason;
    // Any reason other than downloadInProgress is asked as upload.
    const std::optional<bool> active = co_await trafficAnswer(std::move(app), reason == ProtectionReason::downloadInProgress, threshold,
                                                              windowFrom);
    evidence.active = active.value_or(false);
    evidence.unanswered = !active;
    co_return evidence;
}

// Has three outcomes: true, false, or no value when the monitor did not answer in time. judge()
// needs the last two apart, because only a real false may count as quiet.
QCoro::Task<std::optional<bool>> ProtectionDecision::trafficAnswer(AppInfo app, bool download, std::optional<std::uint64_t> threshold,
                                                                   std::optional<double> windowFrom)
{
    // The monitor asked stays alive for this question even if the sampler is switched meanwhile.
    const std::shared_ptr<DiskMonitoring> monitor = diskMonitor_;
    // Received bytes are asked for as writes and sent bytes as reads, the mapping the monitors
    // share. With a window start the Since forms are used.
    QCoro::Task<bool> question = windowFrom ? (download ? monitor->hasActiveWriteSince(app, threshold, *windowFrom)
                                                         : monitor->hasActiveReadSince(app, threshold, *windowFrom))
                                             : (download ? monitor->hasActiveWrite(app, threshold) : monitor->hasActiveRead(app, threshold));
    const std::optional<bool> active = co_await withTimeout(std::move(question), kTrafficTimeout);
    if (!active)
        qCDebug(log::smartGuard(), "%s probe gave no answer for pid %d within %.0f s", download ? "download" : "upload", int(app.id),
                kTrafficTimeout);
    co_return active;
}

// Folds a time-out into false. Unlike judge(), it neither records activity nor touches the quiet
// runs.
QCoro::Task<bool> ProtectionDecision::hasActiveWrite(AppInfo app, std::optional<std::uint64_t> threshold)
{
    const std::optional<bool> active = co_await trafficAnswer(std::move(app), true, threshold, std::nullopt);
    co_return active.value_or(false);
}

QCoro::Task<bool> ProtectionDecision::hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold)
{
    const std::optional<bool> active = co_await trafficAnswer(std::move(app), false, threshold, std::nullopt);
    co_return active.value_or(false);
}

// The rule's own value comes first, then the browser default, then the general one. A stored 0 is
// still a value of its own, since its presence is tested and not the number.
std::uint64_t ProtectionDecision::downloadThreshold(const std::optional<AppConfig>& config, const QString& bundleIdentifier)
{
    if (config && config->downloadThreshold)
        return *config->downloadThreshold;
    return AppConfig::isLikelyBrowserBundleIdentifier(bundleIdentifier) ? kBrowserDownloadThreshold : kDefaultTrafficThreshold;
}

// No value means that the question is not to be asked. It must not be handed on to a monitor,
// where a missing threshold can stand for a default.
std::optional<std::uint64_t> ProtectionDecision::uploadThreshold(const std::optional<AppConfig>& config, const QString& bundleIdentifier)
{
    if (config && config->uploadThreshold)
        return *config->uploadThreshold;
    // A browser uploads in the background all the time: without a threshold of its own, no guard.
    if (AppConfig::isLikelyBrowserBundleIdentifier(bundleIdentifier))
        return std::nullopt;
    return kDefaultTrafficThreshold;
}

// startedAt is empty if diagnostics were off when the decision began, and then nothing is
// recorded.
void ProtectionDecision::recordTiming(const std::optional<double>& startedAt) const
{
    if (startedAt)
        PerformanceDiagnostics::shared().record(QStringLiteral("smartGuard.shouldProtect"), Scheduler::main().now() - *startedAt);
}

// ---- machine-wide signals ----

ProtectionDecision::MicrophoneSignal ProtectionDecision::microphoneSignal()
{
    // The lock is held while the monitor is read, so concurrent callers take turns on the cache.
    std::lock_guard lock(systemSignalCacheLock_);
    return cachedMicrophoneSignal_.get([&] {
        MicrophoneSignal signal;
        signal.activeProcesses = resourceMonitor_->activeMicrophoneProcesses();
        // The machine-wide question is asked only when no process could be named, so globallyInUse
        // set means the list is empty.
        if (signal.activeProcesses.empty())
            signal.globallyInUse = resourceMonitor_->isMicrophoneInUse();
        return signal;
    });
}

bool ProtectionDecision::cameraSignal()
{
    std::lock_guard lock(systemSignalCacheLock_);
    return cachedCameraSignal_.get([&] { return resourceMonitor_->isCameraInUse(); });
}

bool ProtectionDecision::audioSignal()
{
    std::lock_guard lock(systemSignalCacheLock_);
    return cachedAudioSignal_.get([&] { return audioMonitor_->isAudioPlaying(); });
}

void ProtectionDecision::clearSystemSignalCaches()
{
    std::lock_guard lock(systemSignalCacheLock_);
    cachedMicrophoneSignal_.reset();
    cachedCameraSignal_.reset();
    cachedAudioSignal_.reset();
}

// ---- network sampler and traffic hold ----

void ProtectionDecision::observeNetworkGuardSettings()
{
    // The callbacks of the former settings go first, so a change there can no longer switch the
    // sampler by rules that are not in force.
    networkGuardSettingsCancellable_.reset();
    smartGuardsSwitchSubscription_.reset();
    notificationSettingsSubscription_.reset();
    if (!settings_) {
        setNetworkSamplerRunning(false);
        setAudioMeteringRunning(false);
        return;
    }
    // A change is delivered before the settings store it, so the delivered rules are the ones judged.
    networkGuardSettingsCancellable_ =
        settings_->appConfigs.subscribe([this](const std::map<QString, AppConfig>& rules) { updateNetworkSamplerState(rules); });
    // Whether suggestions can be made: judged once the switches are stored.
    smartGuardsSwitchSubscription_ = settings_->enableSmartGuards.subscribeAfterChange([this](bool) { updateNetworkSamplerState(); });
    notificationSettingsSubscription_ =
        settings_->notificationSettings.subscribeAfterChange([this](const UserSettings::NotificationSettings&) { updateNetworkSamplerState(); });
    // Applies the settings as they stand, without waiting for a first change.
    updateNetworkSamplerState();
}

// Works from the stored rules; a subscriber that is handed rules not stored yet must use the
// overload below.
void ProtectionDecision::updateNetworkSamplerState()
{
    if (!settings_) {
        setNetworkSamplerRunning(false);
        setAudioMeteringRunning(false);
        return;
    }
    updateNetworkSamplerState(settings_->appConfigs.get());
}

void ProtectionDecision::updateNetworkSamplerState(const std::map<QString, AppConfig>& rules)
{
    // Whether a running application's rule (its own, else its base identifier's) has such a guard.
    const auto someRunningAppGuards = [&](const auto& guards) {
        // If no rule has such a guard, the running applications need not be looked at.
        if (!settings_ || std::none_of(rules.begin(), rules.end(), [&](const auto& entry) { return guards(entry.second); }))
            return false;
        for (const AppInfo& app : currentApps_) {
            if (!app.bundleIdentifier)
                continue;
            auto it = rules.find(*app.bundleIdentifier);
            // The base identifier is tried only when there is no exact rule. An exact rule without
            // the guard therefore hides a base rule that has it.
            if (it == rules.end()) {
                const QString base = AppConfig::baseBundleIdentifier(*app.bundleIdentifier);
                if (base != *app.bundleIdentifier)
                    it = rules.find(base);
            }
            if (it != rules.end() && guards(it->second))
                return true;
        }
        return false;
    };
    // Suggestions can keep the sampler running even when no running application has a traffic
    // guard.
    setNetworkSamplerRunning(someRunningAppGuards([](const AppConfig& c) { return hasGuardOfKind(c, AppGuard::Kind::traffic); })
                             || suggestionsWatchTraffic());
    // Metering depends on playback guards alone; suggestions do not start it.
    setAudioMeteringRunning(someRunningAppGuards([](const AppConfig& c) { return hasGuardWaitingFor(c, AppGuard::Evidence::playback); }));
}

void ProtectionDecision::setAudioMetering(std::shared_ptr<AudioMeteringLifecycle> metering)
{
    if (audioMetering_ && audioMeteringIsRunning_)
        audioMetering_->stopMetering();
    // Has to be reset before the update below. Otherwise the new metering would be taken for
    // running and not be started.
    audioMeteringIsRunning_ = false;
    audioMetering_ = std::move(metering);
    updateNetworkSamplerState();
}

// Acts on changes only, so starts and stops alternate however often the state is refreshed.
// Without a metering object the flag stays false, and one set later is started if needed.
void ProtectionDecision::setAudioMeteringRunning(bool running)
{
    if (!audioMetering_ || running == audioMeteringIsRunning_)
        return;
    audioMeteringIsRunning_ = running;
    if (running)
        audioMetering_->startMetering();
    else
        audioMetering_->stopMetering();
}

// Switches the sampler and, with it, the monitor that trafficAnswer() asks. Repeated calls with
// the same value neither start nor stop it again.
void ProtectionDecision::setNetworkSamplerRunning(bool running)
{
    // The sampler is chosen once and then kept. An injected monitor rules out the factory: if it
    // has no lifecycle the cast gives null, nothing is switched, and diskMonitor_ stays the
    // injected one. The factory is called only when a running sampler is first wanted.
    if (!networkSampler_) {
        if (injectedDiskMonitor_)
            networkSampler_ = std::dynamic_pointer_cast<NetworkSamplerLifecycle>(injectedDiskMonitor_);
        else if (running && networkSamplerFactory_)
            networkSampler_ = networkSamplerFactory_();
    }
    if (!networkSampler_)
        return;
    if (running) {
        diskMonitor_ = networkSampler_;
        if (networkSamplerIsRunning_)
            return;
        networkSampler_->startMonitoring();
        networkSamplerIsRunning_ = true;
        PerformanceDiagnostics::shared().record(QStringLiteral("smartGuard.networkSamplerStarted"), 0);
    } else {
        if (!networkSamplerIsRunning_)
            return;
        networkSampler_->stopMonitoring();
        networkSamplerIsRunning_ = false;
        // Questions asked from now on go to the injected monitor or a dummy. One already under way
        // keeps its own pointer to the stopped sampler.
        diskMonitor_ = injectedDiskMonitor_ ? injectedDiskMonitor_ : std::make_shared<DummyDisk>();
        PerformanceDiagnostics::shared().record(QStringLiteral("smartGuard.networkSamplerStopped"), 0);
    }
}

void ProtectionDecision::trackCurrentApp(const AppInfo& app)
{
    if (!app.bundleIdentifier)
        return;
    // Matched by process id, so a known application is replaced by its current data, such as its
    // related pids, and not listed twice.
    const auto it = std::find_if(currentApps_.begin(), currentApps_.end(), [&](const AppInfo& a) { return a.id == app.id; });
    if (it != currentApps_.end())
        *it = app;
    else
        currentApps_.push_back(app);
}

void ProtectionDecision::recordActivity(const QString& bundleIdentifier, ProtectionReason reason)
{
    lastActivityTimes_[bundleIdentifier][reason] = Scheduler::main().now();
}

// Keeps the quiet run of a bundle identifier and returns its start, or nothing when traffic was
// seen or not fully measured. A run continues over several questions only if their measurements
// join without a gap.
std::optional<double> ProtectionDecision::noteTrafficAnswer(const QString& bundleId, const AppInfo& app, double askedAt,
                                                            double answeredAt, std::optional<double> windowFrom, bool quiet)
{
    const double now = Scheduler::main().now();
    // A window begins at the readings the previous question ended with only while they are recent
    // enough (traffic::lookBack: a decision's late pass lengthens its window; the readings were
    // taken a little before its first answer came and are read a little after this question was
    // asked, hence the margin) and, for a decision, not older than its window's start; otherwise
    // the monitors measured from this question on.
    constexpr double kMargin = 1.0;
    // Drops the stale runs of other applications, which keeps the map from growing. This one's run
    // is spared, since it is compared and logged below.
    std::erase_if(quietRuns_, [&](const auto& run) { return run.first != bundleId && now - run.second.lastAnswered > traffic::kLateSpan; });
    if (!quiet) {
        if (quietRuns_.erase(bundleId))
            qCDebug(log::smartGuard(), "traffic of %s seen, or not measured in time: followed afresh", qUtf8Printable(bundleId));
        return std::nullopt;
    }
    std::vector<std::int32_t> pids = traffic::cacheKey(traffic::monitoredPids(app));
    const auto it = quietRuns_.find(bundleId);
    // Three conditions must hold: the same processes, a short enough gap since the last answer,
    // and a previous question not older than the window's start. If lookBack gave 10 s, a gap of 8
    // s would continue the run and one of 9.5 s would not, as the margin lowers the limit to 9.
    const bool follows = it != quietRuns_.end() && it->second.pids == pids
        && askedAt - it->second.lastAnswered <= traffic::lookBack(windowFrom.has_value()) - kMargin
        && (!windowFrom || it->second.lastAsked >= *windowFrom);
    if (it != quietRuns_.end() && !follows)
        qCDebug(log::smartGuard(), "traffic of %s followed afresh: %.2f s since the last answer, processes %s, window from %.2f s before",
                qUtf8Printable(bundleId), askedAt - it->second.lastAnswered, it->second.pids == pids ? "the same" : "changed",
                windowFrom ? now - *windowFrom : -1.0);
    // Quiet questions at 100, 105 and 110 that follow each other all return 100. If traffic is
    // seen at 112 the run is erased, and a quiet question at 115 starts again with 115.
    const double since = follows ? it->second.since : askedAt;
    quietRuns_.insert_or_assign(bundleId, QuietRun{since, askedAt, answeredAt, std::move(pids)});
    return since;
}

bool ProtectionDecision::isWithinHysteresis(const QString& bundleIdentifier, ProtectionReason reason) const
{
    const auto ends = holdEnd(bundleIdentifier, reason);
    // The end itself is outside the hold: at exactly that time the reason is no longer kept.
    return ends && Scheduler::main().now() < *ends;
}

// Empty if no activity was recorded for this reason. The time returned may already have passed, so
// callers must compare it with now or check that the reason still holds.
std::optional<double> ProtectionDecision::holdEnd(const QString& bundleIdentifier, ProtectionReason reason) const
{
    const auto app = lastActivityTimes_.find(bundleIdentifier);
    if (app == lastActivityTimes_.end())
        return std::nullopt;
    const auto seen = app->second.find(reason);
    if (seen == app->second.end())
        return std::nullopt;
    return seen->second + HYSTERESIS_DURATION;
}

// ---- the end of a protection ----

void ProtectionDecision::sourceChanged()
{
    // Cleared before the signal is emitted, so a listener that judges at once reads the monitors
    // afresh and not the state from before the change.
    clearSystemSignalCaches();
    protectionMayHaveChanged.emit();
}

namespace {
// The flag keeps playback and recording apart, as both may use the same index: playback stream 3
// is (false, 3) and record stream 3 is (true, 3). A set makes the comparison independent of the
// order in which the server lists them.
std::set<std::pair<bool, std::uint32_t>> soundStreamsOf(const AudioServer& server)
{
    std::set<std::pair<bool, std::uint32_t>> streams;
    for (const AudioPlaybackStream& stream : server.playbackStreams())
        streams.emplace(false, stream.index);
    for (const AudioRecordStream& stream : server.recordStreams())
        streams.emplace(true, stream.index);
    return streams;
}
} // namespace

// Each source may be null and is then not followed. The power locks and the sound server are kept
// alive here; the now-playing provider is only subscribed to.
void ProtectionDecision::followSources(MediaRemoteProvider* nowPlaying, std::shared_ptr<PowerInhibitorList> powerLocks,
                                       std::shared_ptr<AudioServer> soundServer)
{
    // The old subscriptions end before the pointers change, because the sound callback reads
    // followedSoundServer_ when it runs.
    sourceSubscriptions_.clear();
    followedPowerLocks_ = std::move(powerLocks);
    followedSoundServer_ = std::move(soundServer);
    if (nowPlaying)
        sourceSubscriptions_.push_back(nowPlaying->playbackChanged.subscribe([this] { sourceChanged(); }));
    if (followedPowerLocks_)
        sourceSubscriptions_.push_back(followedPowerLocks_->changed.subscribe([this] { sourceChanged(); }));
    if (followedSoundServer_) {
        // The streams that exist already are the starting point, so the first unrelated change
        // does not count as a new stream.
        soundStreams_ = soundStreamsOf(*followedSoundServer_);
        // A stream that begins or ends counts; other changes (a name, a volume) do not.
        sourceSubscriptions_.push_back(followedSoundServer_->changed.subscribe([this] {
            auto streams = soundStreamsOf(*followedSoundServer_);
            // Identities are compared, not counts: if stream 4 ends and stream 5 begins between
            // two notices, the sets differ although their sizes match.
            const bool changed = streams != soundStreams_;
            // Stored before sourceChanged(), so a further notice raised while listeners run is
            // compared with the current streams.
            soundStreams_ = std::move(streams);
            if (changed)
                sourceChanged();
        }));
    }
}

} // namespace orvo
