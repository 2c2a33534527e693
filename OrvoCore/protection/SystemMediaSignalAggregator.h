#pragma once

#include "protection/AudioMonitoring.h"
#include "protection/AudioOutputAttributionMonitor.h"
#include "protection/MediaSignalAggregator.h"

#include <memory>

namespace orvo {

// Playback of one application from the machine's sources, weighed in a fixed order: a video power
// lock wins; then sound attributed to the application's processes (unless the application is the
// paused now-playing player); then the now-playing rate; then an audio-class power lock, or a known
// media player that is now playing without a rate, each only while the default output runs.
// Main thread.
class SystemMediaSignalAggregator final : public MediaSignalAggregator {
public:
    // Each awaited source (power locks, now playing) gets this long and then counts as no evidence.
    // It is shorter than the decision's limit on the whole answer, so that the readings that need
    // no wait still decide when a source hangs.
    static constexpr double kSourceTimeout = 0.8;
    // A now-playing rate below this is paused.
    static constexpr float kPlayingRate = 0.01f;

    // Null monitors hear nothing.
    SystemMediaSignalAggregator(std::shared_ptr<AudioMonitoring> outputDevice, std::shared_ptr<AudioOutputAttributionMonitor> processOutput);

    QCoro::Task<MediaState> aggregate(AppInfo app) override;

private:
    std::shared_ptr<AudioMonitoring> outputDevice_;
    std::shared_ptr<AudioOutputAttributionMonitor> processOutput_;
};

} // namespace orvo
