/*
 * Turns each named feedback method into one play() call, which hands the effect's raw name and a
 * fixed volume to the shared player; an override of play() therefore catches them too.
 */
#include "history/SoundEffects.h"

#include "platform/SoundPlayer.h"

namespace orvo {

SoundManager& SoundManager::shared()
{
    static SoundManager instance;
    return instance;
}

void SoundManager::play(SoundEffect effect)
{
    SoundPlayer::shared().play(rawValue(effect), kVolume);
}

void SoundManager::playClick() { play(SoundEffect::pop); }
void SoundManager::playSuccess() { play(SoundEffect::hero); }
void SoundManager::playWake() { play(SoundEffect::glass); }
void SoundManager::playStep() { play(SoundEffect::bottle); }

} // namespace orvo
