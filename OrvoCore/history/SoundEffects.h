#pragma once

#include "platform/RawEnum.h"

namespace orvo {

// Short system sounds as feedback. Keeps no state: it neither caches nor stops sounds. Called on
// the main thread; every sound plays asynchronously through SoundPlayer::shared().
class SoundManager {
public:
    // The raw value is the system sound's name.
    enum class SoundEffect { hero, pop, glass, bottle, tink };

    static constexpr float kVolume = 0.5f;

    static SoundManager& shared();

    virtual ~SoundManager() = default;
    // A sound the desktop lacks plays nothing and reports nothing.
    virtual void play(SoundEffect effect);
    virtual void playClick();   // "Pop"
    virtual void playSuccess(); // "Hero"
    virtual void playWake();    // "Glass"
    virtual void playStep();    // "Bottle"
};

template <>
struct RawEnumTraits<SoundManager::SoundEffect> {
    using E = SoundManager::SoundEffect;
    static constexpr std::array<std::pair<E, std::string_view>, 5> cases{{
        {E::hero, "Hero"},
        {E::pop, "Pop"},
        {E::glass, "Glass"},
        {E::bottle, "Bottle"},
        {E::tink, "Tink"},
    }};
};

} // namespace orvo
