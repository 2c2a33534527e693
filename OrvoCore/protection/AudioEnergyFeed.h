#pragma once

#include "platform/AudioServer.h"
#include "platform/Signal.h"
#include "protection/AudioTapEngine.h"

#include <cstdint>
#include <map>
#include <utility>

namespace orvo {

// Feeds the energy map from the sound server's level measurements while it lives; the server
// measures only while someone feeds. A process with several streams gets the loudest of them,
// and one whose streams all ended gets 0.
class AudioEnergyFeed {
public:
    // About -60 dBFS: below it a stream is as good as silent.
    static constexpr float kAudibleLevel = 0.001f;

    explicit AudioEnergyFeed(AudioServer& server, AudioTapEngine& engine = AudioTapEngine::shared());
    AudioEnergyFeed(const AudioEnergyFeed&) = delete;
    AudioEnergyFeed& operator=(const AudioEnergyFeed&) = delete;

private:
    void take(const AudioPlaybackStream& stream, float level);

    AudioTapEngine& engine_;
    // Playback stream -> (process, last level), for streams last heard above silence.
    std::map<std::uint32_t, std::pair<std::int32_t, float>> sounding_;
    Subscription measurement_;
};

} // namespace orvo
