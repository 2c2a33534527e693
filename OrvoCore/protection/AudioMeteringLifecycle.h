#pragma once

namespace orvo {

// Level meters that cost something while they run (one measurement per playing stream, 25 times
// a second), so they run only while some running application has an audio or video guard.
class AudioMeteringLifecycle {
public:
    virtual ~AudioMeteringLifecycle() = default;
    virtual void startMetering() = 0;
    virtual void stopMetering() = 0;
};

} // namespace orvo
