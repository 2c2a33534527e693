#pragma once

#include "platform/SoundPlayer.h"

#include <QSet>
#include <QString>

#include <optional>

struct ca_context;

namespace orvo {

// System sounds from the desktop's sound theme through libcanberra. Each system sound name maps to
// a freedesktop sound-theme event id. The connection to the sound server is opened on the first
// sound; a failure to open it, a missing sound server or a missing sound is logged once and
// otherwise ignored.
class CanberraSoundPlayer final : public SoundPlayer {
public:
    CanberraSoundPlayer();
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    void play(const QString& systemSoundName, float volume) override;

    // "Hero" -> "complete", ...; nothing for a name without a theme sound.
    static std::optional<QString> eventId(const QString& systemSoundName);
    // A 0 to 1 amplitude as the decibel text libcanberra takes ("-6.02"); nothing for silence.
    static std::optional<QByteArray> decibels(float volume);

private:
    bool ensureContext();

    ca_context* context_ = nullptr;
    bool contextFailed_ = false;
    QSet<QString> reported_;
};

} // namespace orvo
