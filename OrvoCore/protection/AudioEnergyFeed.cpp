/*
 * Turns the level of each playback stream into one level per process, the loudest of its streams,
 * and hands that to the engine.
 */
#include "protection/AudioEnergyFeed.h"

#include <algorithm>

namespace orvo {

AudioEnergyFeed::AudioEnergyFeed(AudioServer& server, AudioTapEngine& engine)
    : engine_(engine)
{
    measurement_ = server.measureLevels([this](const AudioPlaybackStream& stream, float level) { take(stream, level); });
}

AudioEnergyFeed::~AudioEnergyFeed()
{
    measurement_.reset();
    for (const auto& [index, entry] : sounding_)
        engine_.updateEnergy(entry.first, 0);
}

void AudioEnergyFeed::take(const AudioPlaybackStream& stream, float level)
{
    if (stream.pid <= 0)
        return;
    // Recorded before the level is looked at, so a silent stream counts as heard too.
    heard_.insert(stream.index);
    if (level > 0)
        sounding_[stream.index] = {stream.pid, level};
    else
        sounding_.erase(stream.index);
    // With streams at 0.5 and 0.2, silencing the first sends 0.2; with none left, 0.
    float loudest = 0;
    for (const auto& [index, entry] : sounding_)
        if (entry.first == stream.pid)
            loudest = std::max(loudest, entry.second);
    engine_.updateEnergy(stream.pid, loudest);
}

} // namespace orvo
