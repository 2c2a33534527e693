#pragma once

#include "platform/Signal.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace orvo {

// A stream that plays to an output device and is not paused (corked).
struct AudioPlaybackStream {
    std::uint32_t index = 0;
    // As the client reported it; 0 when it did not.
    std::int32_t pid = 0;
    QString applicationName;
    QString processBinary;
    QString mediaRole;
    std::uint32_t sink = 0;

    bool operator==(const AudioPlaybackStream&) const = default;
};

// A stream that records from an input device; recordings of an output's monitor are not listed.
struct AudioRecordStream {
    std::uint32_t index = 0;
    std::int32_t pid = 0;
    QString applicationName;
    QString processBinary;
    std::uint32_t source = 0;

    bool operator==(const AudioRecordStream&) const = default;
};

// An input device (never the monitor of an output device).
struct AudioInputDevice {
    std::uint32_t index = 0;
    QString name;
    // Some stream records from it right now.
    bool running = false;

    bool operator==(const AudioInputDevice&) const = default;
};

// The machine's sound server as the protection signals see it: who plays, who records, and
// whether the default output runs. Lists are in the server's order. While the server cannot be
// reached, nothing plays and nothing records. Used on the main thread.
class AudioServer {
public:
    // Level of one playback stream, 0 to 1, on each measurement.
    using LevelHandler = std::function<void(const AudioPlaybackStream& stream, float level)>;

    virtual ~AudioServer() = default;

    virtual bool isConnected() const = 0;
    virtual std::vector<AudioPlaybackStream> playbackStreams() const = 0;
    virtual std::vector<AudioRecordStream> recordStreams() const = 0;
    virtual std::vector<AudioInputDevice> inputDevices() const = 0;
    virtual bool isDefaultOutputRunning() const = 0;

    // Playback streams are measured only while at least one subscription lives. A stream that
    // stops being measured (it ended, paused, or the server went away) reports one last level 0.
    [[nodiscard]] virtual Subscription measureLevels(LevelHandler handler) = 0;

    // The lists or the connection changed.
    Signal<> changed;
};

} // namespace orvo
