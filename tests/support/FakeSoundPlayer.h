#pragma once

#include "platform/SoundPlayer.h"

#include <QStringList>

#include <utility>
#include <vector>

namespace orvo::test {

// Records what would have played; installs itself as SoundPlayer::shared() while it lives.
class FakeSoundPlayer final : public SoundPlayer {
public:
    FakeSoundPlayer() { SoundPlayer::setShared(this); }
    ~FakeSoundPlayer() override { SoundPlayer::setShared(nullptr); }

    void play(const QString& systemSoundName, float volume) override { played.emplace_back(systemSoundName, volume); }

    std::vector<std::pair<QString, float>> played;
};

} // namespace orvo::test
