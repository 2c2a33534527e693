#pragma once

#include "platform/AudioServer.h"
#include "platform/Signal.h"
#include "protection/AudioTapEngine.h"

#include <cstdint>
#include <map>
#include <set>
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
    // Stops measuring and forgets the levels it gave, so no stale level outlives the meters.
    ~AudioEnergyFeed();

    // Whether a level of the stream has come in since this feed started.
    bool hasHeard(std::uint32_t streamIndex) const { return heard_.count(streamIndex) > 0; }
    AudioEnergyFeed(const AudioEnergyFeed&) = delete;
    AudioEnergyFeed& operator=(const AudioEnergyFeed&) = delete;

private:
    void take(const AudioPlaybackStream& stream, float level);

    AudioTapEngine& engine_;
    // Playback stream -> (process, last level), for streams last heard above silence.
    std::map<std::uint32_t, std::pair<std::int32_t, float>> sounding_;
    std::set<std::uint32_t> heard_;
    Subscription measurement_;
};

} // namespace orvo
