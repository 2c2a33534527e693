#pragma once

#include "platform/AudioServer.h"

#include <memory>

namespace orvo {

// The sound server over libpulse (PulseAudio, or PipeWire's pulse server): one connection that
// follows playback streams, record streams, devices and the server's defaults by subscription,
// on the Qt event loop. When the server goes away it says so once, answers that nothing plays or
// records, and tries again with a growing pause on the main Scheduler until the server is back.
class PulseAudioMonitor final : public AudioServer {
public:
    struct Options {
        // Pauses between connection attempts, doubling from the first to the last.
        double firstRetryDelay = 1.0;
        double longestRetryDelay = 30.0;
        // Measurements per second of each playback stream's level.
        unsigned levelRate = 25;
    };

    PulseAudioMonitor();
    explicit PulseAudioMonitor(Options options);
    ~PulseAudioMonitor() override;
    PulseAudioMonitor(const PulseAudioMonitor&) = delete;
    PulseAudioMonitor& operator=(const PulseAudioMonitor&) = delete;

    // Connects (once; later calls do nothing). The server is taken from the environment
    // (PULSE_SERVER, else the user's runtime folder); it is never started for us.
    void start();

    bool isConnected() const override;
    std::vector<AudioPlaybackStream> playbackStreams() const override;
    std::vector<AudioRecordStream> recordStreams() const override;
    std::vector<AudioInputDevice> inputDevices() const override;
    bool isDefaultOutputRunning() const override;
    [[nodiscard]] Subscription measureLevels(LevelHandler handler) override;

    // How many playback streams are being measured now.
    std::size_t measuredStreamCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace orvo
