#pragma once

#include <QString>

namespace orvo {

// Plays short system sounds by their system name ("Hero", "Pop", ...). Called on the main thread;
// playback is asynchronous. A sound the desktop does not have plays nothing and reports nothing.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // volume on a 0 to 1 scale.
    virtual void play(const QString& systemSoundName, float volume) = 0;

    static SoundPlayer& shared();
    // Tests install their own; nullptr restores the real one.
    static void setShared(SoundPlayer* player);
};

} // namespace orvo
