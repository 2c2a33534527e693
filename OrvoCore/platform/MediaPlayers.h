#pragma once

#include "platform/Signal.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace orvo {

// One media player as the desktop describes it. Every field is what the player said, or absent
// when it said nothing usable.
struct MediaPlayer {
    enum class PlaybackStatus { playing, paused, stopped };

    struct Metadata {
        std::optional<QString> trackId;
        std::optional<QString> title;
        std::optional<QString> url;
        std::optional<std::int64_t> lengthMicroseconds;
        bool operator==(const Metadata&) const = default;
    };

    QString busName;
    std::optional<pid_t> pid;
    // The desktop id the player names as its own.
    std::optional<QString> desktopEntry;
    std::optional<PlaybackStatus> status;
    // The speed while it plays (1.0 is normal speed); it keeps its value while paused.
    std::optional<double> rate;
    Metadata metadata;
    // Grows with every change of status, rate or metadata across all players: the larger, the more
    // recent. 0 until the player has answered.
    std::uint64_t changeOrder = 0;

    bool operator==(const MediaPlayer&) const = default;
};

// Which player the desktop would call "now playing". Main thread.
class NowPlayingSource {
public:
    virtual ~NowPlayingSource() = default;
    // The most recently changed player that plays, else the most recently changed one; nothing
    // without a player that answered. Never fails; a player that does not answer is left out.
    virtual QCoro::Task<std::optional<MediaPlayer>> nowPlaying() = 0;

    // A player's status or rate changed, or a player went away: what nowPlaying() answers may
    // have changed (a player that stopped playing may end a protection).
    Signal<> playbackChanged;
};

} // namespace orvo
