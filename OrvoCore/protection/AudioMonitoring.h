#pragma once

namespace orvo {

// Whether audio output runs anywhere on the machine. A monitor that cannot tell answers false.
class AudioMonitoring {
public:
    virtual ~AudioMonitoring() = default;
    virtual bool isAudioPlaying() = 0;
};

} // namespace orvo
