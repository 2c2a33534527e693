#pragma once

#include "platform/AudioServer.h"

#include <cstdint>
#include <map>
#include <vector>

namespace orvo::bench {

// A sound server answered in memory: one playing and one recording stream per given process, a
// running microphone and default output, and level measurements that the benchmark sends.
class BenchAudioServer final : public AudioServer {
public:
    BenchAudioServer(const std::vector<std::int32_t>& playingPids, const std::vector<std::int32_t>& recordingPids)
    {
        for (std::size_t i = 0; i < playingPids.size(); ++i)
            playing.push_back({std::uint32_t(i), playingPids[i], QStringLiteral("app %1").arg(i), QStringLiteral("bin"),
                               QStringLiteral("music"), 0});
        for (std::size_t i = 0; i < recordingPids.size(); ++i)
            recording.push_back({std::uint32_t(i), recordingPids[i], QStringLiteral("app %1").arg(i), QStringLiteral("bin"), 1});
    }
    bool isConnected() const override { return true; }
    std::vector<AudioPlaybackStream> playbackStreams() const override { return playing; }
    std::vector<AudioRecordStream> recordStreams() const override { return recording; }
    std::vector<AudioInputDevice> inputDevices() const override { return {{1, QStringLiteral("mic"), true}}; }
    bool isDefaultOutputRunning() const override { return true; }
    Subscription measureLevels(LevelHandler handler) override
    {
        handlers[next] = std::move(handler);
        const int id = next++;
        return Subscription([this, id] { handlers.erase(id); });
    }
    // Every playing stream reports `level` to every measurement.
    void sendLevels(float level)
    {
        for (const auto& stream : playing)
            for (const auto& [id, handler] : handlers)
                handler(stream, level);
    }

    std::vector<AudioPlaybackStream> playing;
    std::vector<AudioRecordStream> recording;
    std::map<int, LevelHandler> handlers;
    int next = 0;
};

} // namespace orvo::bench
