#pragma once

#include "platform/AudioServer.h"
#include "platform/ExpiringValue.h"
#include "platform/PowerInhibitors.h"
#include "platform/Signal.h"
#include "vocabulary/AppInfo.h"
#include "protection/ActiveMicrophoneProcess.h"
#include "protection/AudioMeteringLifecycle.h"
#include "protection/AudioMonitoring.h"
#include "protection/DiskMonitoring.h"
#include "protection/MediaSignalAggregator.h"
#include "protection/NetworkSamplerLifecycle.h"
#include "protection/ProtectionReason.h"
#include "protection/ResourceMonitoring.h"
#include "settings/AppConfig.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvo {

class MediaRemoteProvider;
class UserSettings;

// Whether one running application must stay open right now, and why: the guards its rule switches
// on, judged against the live signals (playback, microphone, camera, traffic). An application
// without a rule is never protected here. Everything runs on the main thread.
class ProtectionDecision {
public:
    // Placeholders until the real monitors are installed: nothing plays, records or moves.
    class DummyAudio final : public AudioMonitoring {
    public:
        bool isAudioPlaying() override { return false; }
    };
    class DummyResource final : public ResourceMonitoring {
    public:
        bool isMicrophoneInUse() override { return false; }
        bool isCameraInUse() override { return false; }
    };
    class DummyDisk final : public DiskMonitoring {
    public:
        QCoro::Task<bool> hasActiveWrite(AppInfo app, std::optional<std::uint64_t> threshold) override;
        QCoro::Task<bool> hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold) override;
    };

    struct MicrophoneSignal {
        std::vector<ActiveMicrophoneProcess> activeProcesses;
        // Measured only when no process is listed.
        bool globallyInUse = false;
    };

    using MediaState = MediaSignalAggregator::MediaState;

    // One judgement: the reasons, whether every traffic question it asked was answered in time by
    // a measurement (one left without an answer proves nothing either way), and, when a guard that
    // nothing tells of its end keeps the application (traffic, a camera), when to judge it again
    // (the main scheduler's seconds): a traffic hold runs out then, or the signal is looked at again.
    // With a traffic guard found quiet: since when its traffic has been measured without a gap and
    // found quiet throughout (a transfer paced in bursts shows only to a watch without gaps).
    struct Verdict {
        ProtectionReasonSet reasons;
        bool trafficMeasured = true;
        std::optional<double> judgeAgainAt;
        bool followsTraffic = false;
        std::optional<double> trafficQuietSince;
    };
    using NetworkSamplerFactory = std::function<std::shared_ptr<NetworkSamplerLifecycle>()>;
    using ReasonsByApp = std::unordered_map<AppInfo, ProtectionReasonSet>;

    // How long a traffic reason outlives the traffic, in seconds.
    static constexpr double HYSTERESIS_DURATION = 10.0;
    // While traffic keeps an application it is judged again this often, each window following the
    // last, so that its hold runs from the traffic last seen, give or take this much.
    static constexpr double kTrafficRecheckInterval = 2.0;
    // A camera tells nobody when it closes: while one keeps an application it is looked at again
    // this often.
    static constexpr double kCameraRecheckInterval = 5.0;
    // Waits for a source that does not answer end after these many seconds with "no evidence".
    static constexpr double kMediaTimeout = 1.0;
    static constexpr double kTrafficTimeout = 2.0;
    // Traffic thresholds in bytes per second when the rule gives none.
    static constexpr std::uint64_t kBrowserDownloadThreshold = 1'048'576;
    static constexpr std::uint64_t kDefaultTrafficThreshold = 10'240;

    // A null monitor stands for its placeholder. Without a disk monitor the traffic questions go to
    // the sampler while it runs and to the placeholder otherwise; without a factory no sampler is made.
    explicit ProtectionDecision(std::shared_ptr<AudioMonitoring> audioMonitor = nullptr,
                                std::shared_ptr<ResourceMonitoring> resourceMonitor = nullptr,
                                std::shared_ptr<DiskMonitoring> diskMonitor = nullptr, double systemSignalCacheDuration = 0.5,
                                NetworkSamplerFactory networkSamplerFactory = {});
    virtual ~ProtectionDecision();
    ProtectionDecision(const ProtectionDecision&) = delete;
    ProtectionDecision& operator=(const ProtectionDecision&) = delete;

    // The user's settings; setting them (again) re-subscribes the traffic-guard observation.
    const std::shared_ptr<UserSettings>& settings() const { return settings_; }
    void setSettings(std::shared_ptr<UserSettings> settings);

    // Installs the system's audio and resource monitors (made by the two factories below) and
    // forgets every reading the placeholders gave.
    void startMonitoring();
    std::function<std::shared_ptr<AudioMonitoring>()> systemAudioMonitorFactory;
    std::function<std::shared_ptr<ResourceMonitoring>()> systemResourceMonitorFactory;

    // The running applications as the process monitor last listed them.
    void updateRunningApps(std::vector<AppInfo> apps);
    const std::vector<AppInfo>& currentApps() const { return currentApps_; }

    // Why the application must stay open; empty when it may be quit. Never fails.
    QCoro::Task<ProtectionReasonSet> shouldProtect(AppInfo app);
    // The same for a quit decision: with windowFrom, traffic counts only as measured after the
    // question, over a short window that begins no earlier than windowFrom (the main scheduler's
    // seconds: when the application was last judged idle), never as an earlier measurement found it.
    QCoro::Task<Verdict> judge(AppInfo app, std::optional<double> windowFrom);
    // shouldProtect for each application in list order, one after the other; only protected
    // applications are entered.
    QCoro::Task<ReasonsByApp> checkAllApps(std::vector<AppInfo> apps);
    // The playback state by the override when it has one for the application, else by the shared
    // aggregator, which gets kMediaTimeout seconds to answer.
    QCoro::Task<MediaState> mediaState(AppInfo app);
    std::function<std::optional<MediaState>(const AppInfo&)> testingMediaStateOverride;

    // The machine-wide signals, measured at most once per cache period.
    MicrophoneSignal microphoneSignal();
    bool cameraSignal();
    bool audioSignal();
    void clearSystemSignalCaches();

    // Traffic questions to the current disk monitor, ending as "no traffic" after kTrafficTimeout.
    QCoro::Task<bool> hasActiveWrite(AppInfo app, std::optional<std::uint64_t> threshold);
    QCoro::Task<bool> hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold);
    // The download and upload thresholds of the decision (none: the upload guard does not apply).
    static std::uint64_t downloadThreshold(const std::optional<AppConfig>& config, const QString& bundleIdentifier);
    static std::optional<std::uint64_t> uploadThreshold(const std::optional<AppConfig>& config, const QString& bundleIdentifier);

    // Network sampler: made on first need, running only while a running application has a traffic
    // guard or suggestionsWatchTraffic() holds.
    void observeNetworkGuardSettings();
    void updateNetworkSamplerState();
    void setNetworkSamplerRunning(bool running);
    void trackCurrentApp(const AppInfo& app);
    bool networkSamplerIsRunning() const { return networkSamplerIsRunning_; }
    const std::shared_ptr<NetworkSamplerLifecycle>& networkSampler() const { return networkSampler_; }
    const std::shared_ptr<DiskMonitoring>& diskMonitor() const { return diskMonitor_; }
    const std::shared_ptr<AudioMonitoring>& audioMonitor() const { return audioMonitor_; }
    const std::shared_ptr<ResourceMonitoring>& resourceMonitor() const { return resourceMonitor_; }

    // Audio level meters: running only while a running application has an audio or video guard,
    // driven like the network sampler. Installing them judges at once.
    void setAudioMetering(std::shared_ptr<AudioMeteringLifecycle> metering);
    bool audioMeteringIsRunning() const { return audioMeteringIsRunning_; }

    // The traffic hold, per bundle identifier and reason, on the monotonic clock.
    void recordActivity(const QString& bundleIdentifier, ProtectionReason reason);
    bool isWithinHysteresis(const QString& bundleIdentifier, ProtectionReason reason) const;
    // When the hold of the last traffic seen runs out; none when none was seen.
    std::optional<double> holdEnd(const QString& bundleIdentifier, ProtectionReason reason) const;

    // ---- the start and end of a protection ----
    // A source told of a change that may begin or end a protection: the machine-wide readings kept
    // from before it are dropped, and protectionMayHaveChanged tells the engine to judge again now
    // rather than at its next wake-up (an idle clock starts at the end of the last protection, so
    // each one must be seen to begin).
    void sourceChanged();
    Signal<> protectionMayHaveChanged;
    // Follows the sources whose changes may begin or end a protection: the now-playing provider (a
    // player that started or stopped playing, or went), the power locks (one taken or released) and
    // the sound server (a playback or recording stream that began, ended or paused, or the server
    // gone). Null: not followed. Only changes are followed: nothing is asked of a source for it.
    void followSources(MediaRemoteProvider* nowPlaying, std::shared_ptr<PowerInhibitorList> powerLocks,
                       std::shared_ptr<AudioServer> soundServer);

protected:
    // Whether a running application without a traffic guard may be offered one now, so that its
    // traffic must be measured.
    virtual bool suggestionsWatchTraffic() const { return false; }

private:
    struct Evidence;

    QCoro::Task<Evidence> mediaEvidence(AppInfo app);
    QCoro::Task<Evidence> trafficEvidence(AppInfo app, ProtectionReason reason, std::optional<std::uint64_t> threshold,
                                          std::optional<double> windowFrom);
    // Nothing when the monitor gave no answer within kTrafficTimeout.
    QCoro::Task<std::optional<bool>> trafficAnswer(AppInfo app, bool download, std::optional<std::uint64_t> threshold,
                                                   std::optional<double> windowFrom);
    void updateNetworkSamplerState(const std::map<QString, AppConfig>& rules);
    void setAudioMeteringRunning(bool running);
    void recordTiming(const std::optional<double>& startedAt) const;

    std::shared_ptr<UserSettings> settings_;
    std::shared_ptr<AudioMonitoring> audioMonitor_;
    std::shared_ptr<ResourceMonitoring> resourceMonitor_;
    std::shared_ptr<DiskMonitoring> diskMonitor_;
    std::shared_ptr<DiskMonitoring> injectedDiskMonitor_;
    NetworkSamplerFactory networkSamplerFactory_;
    std::shared_ptr<NetworkSamplerLifecycle> networkSampler_;
    bool networkSamplerIsRunning_ = false;
    std::shared_ptr<AudioMeteringLifecycle> audioMetering_;
    bool audioMeteringIsRunning_ = false;
    Subscription networkGuardSettingsCancellable_;
    Subscription smartGuardsSwitchSubscription_;
    Subscription notificationSettingsSubscription_;

    ExpiringValue<MicrophoneSignal> cachedMicrophoneSignal_;
    ExpiringValue<bool> cachedCameraSignal_;
    ExpiringValue<bool> cachedAudioSignal_;
    std::mutex systemSignalCacheLock_;

    std::vector<AppInfo> currentApps_;
    std::map<QString, std::map<ProtectionReason, double>> lastActivityTimes_;
    // Per application, the unbroken run of quiet traffic measurements: each window of a monitor
    // begins where the previous question about the same processes ended when that is recent
    // enough, which is what lets the run go on.
    struct QuietRun {
        double since = 0;
        double lastAsked = 0;
        double lastAnswered = 0;
        std::vector<std::int32_t> pids;
    };
    std::map<QString, QuietRun> quietRuns_;
    std::optional<double> noteTrafficAnswer(const QString& bundleId, const AppInfo& app, double askedAt, double answeredAt,
                                            std::optional<double> windowFrom, bool quiet);
    std::shared_ptr<PowerInhibitorList> followedPowerLocks_;
    std::shared_ptr<AudioServer> followedSoundServer_;
    // The streams that played or recorded at the sound server's last change: (recording, index).
    std::set<std::pair<bool, std::uint32_t>> soundStreams_;
    std::vector<Subscription> sourceSubscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
