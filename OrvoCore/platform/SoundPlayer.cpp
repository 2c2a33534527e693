#include "platform/SoundPlayer.h"

#include "platform/CanberraSoundPlayer.h"

namespace orvo {

namespace {
SoundPlayer* installedPlayer = nullptr;
}

SoundPlayer& SoundPlayer::shared()
{
    if (installedPlayer)
        return *installedPlayer;
    // Never destroyed: the sound server connection may still be playing when statics go.
    static auto* real = new CanberraSoundPlayer();
    return *real;
}

void SoundPlayer::setShared(SoundPlayer* player)
{
    installedPlayer = player;
}

} // namespace orvo
