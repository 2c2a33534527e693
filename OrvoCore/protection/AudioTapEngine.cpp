/*
 * Keeps one level per pid in a map behind a mutex, which the threshold test reaches only through
 * getEnergy.
 */
#include "protection/AudioTapEngine.h"

namespace orvo {

AudioTapEngine& AudioTapEngine::shared()
{
    static AudioTapEngine engine;
    return engine;
}

void AudioTapEngine::updateEnergy(std::int32_t pid, float rms)
{
    std::lock_guard lock(energyLock_);
    processEnergy_[pid] = rms;
}

float AudioTapEngine::getEnergy(std::int32_t pid) const
{
    std::lock_guard lock(energyLock_);
    const auto it = processEnergy_.find(pid);
    return it == processEnergy_.end() ? 0.0f : it->second;
}

bool AudioTapEngine::hasAudioEnergy(std::int32_t pid, float threshold) const
{
    // getEnergy takes energyLock_, which is not recursive; locking here too would deadlock.
    return getEnergy(pid) > threshold;
}

} // namespace orvo
