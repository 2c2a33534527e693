#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace orvo {

// The latest measured audio level of each process. Written from one thread, read from any;
// each operation is atomic. Levels are replaced, never removed: a process that stops sounding
// is written a level of 0 by whoever feeds the map.
class AudioTapEngine {
public:
    // Only the shared instance exists in the program; tests make their own.
    AudioTapEngine() = default;
    AudioTapEngine(const AudioTapEngine&) = delete;
    AudioTapEngine& operator=(const AudioTapEngine&) = delete;

    static AudioTapEngine& shared();

    void updateEnergy(std::int32_t pid, float rms);
    // 0 for a process never measured.
    float getEnergy(std::int32_t pid) const;
    // Strictly above the threshold.
    bool hasAudioEnergy(std::int32_t pid, float threshold) const;

private:
    std::unordered_map<std::int32_t, float> processEnergy_;
    mutable std::mutex energyLock_;
};

} // namespace orvo
