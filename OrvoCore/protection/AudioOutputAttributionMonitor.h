#pragma once

#include "platform/AudioServer.h"
#include "protection/AudioEnergyFeed.h"
#include "protection/AudioMeteringLifecycle.h"
#include "protection/AudioTapEngine.h"

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

// Which processes produce sound right now, and whether one of them belongs to a given
// application. A process produces sound while it has a playback stream that is not paused and,
// while the level meters run, its measured level is audible: an open but silent stream is not
// playback. The meters run only when started (some application has an audio or video guard);
// without them, and for a stream whose first level has not come in yet, a stream that is not
// paused counts as playing. Main thread.
class AudioOutputAttributionMonitor final : public AudioMeteringLifecycle {
public:
    // The desktop id of the running application that owns a process, if any.
    using ApplicationResolver = std::function<std::optional<QString>(pid_t)>;

    // Measures the server's playback levels into `engine` while metering. Without a resolver the
    // workspace's running applications are asked.
    explicit AudioOutputAttributionMonitor(std::shared_ptr<AudioServer> server, AudioTapEngine& engine = AudioTapEngine::shared(),
                                           ApplicationResolver resolver = {});
    AudioOutputAttributionMonitor(const AudioOutputAttributionMonitor&) = delete;
    AudioOutputAttributionMonitor& operator=(const AudioOutputAttributionMonitor&) = delete;

    void startMetering() override;
    void stopMetering() override;
    bool isMetering() const { return feed_ != nullptr; }

    // True when a sounding process is the application's own, a folded instance or a related one
    // (identifiers above 0), or descends now from the application's own process or an instance,
    // or is owned by an application with exactly this bundle identifier.
    bool isOutputActive(std::int32_t pid, const std::vector<std::int32_t>& relatedPids, const std::optional<QString>& bundleId,
                        const std::set<std::int32_t>& instancePids = {}) const;

    static bool matches(std::int32_t pid, const std::optional<QString>& bundleIdentifier, const std::set<std::int32_t>& targetPids,
                        const std::optional<QString>& targetBundleId);

private:
    struct ActiveProcess {
        std::int32_t pid = 0;
        std::optional<QString> bundleIdentifier;
    };
    // In the server's order, one record per sounding process; owners are left to the caller.
    std::vector<ActiveProcess> activeOutputProcesses() const;

    std::shared_ptr<AudioServer> server_;
    AudioTapEngine& engine_;
    ApplicationResolver resolver_;
    std::unique_ptr<AudioEnergyFeed> feed_;
};

} // namespace orvo
