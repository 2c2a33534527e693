#pragma once

#include "platform/SoundStack.h"

namespace orvo {

// The stack over libpulse, libpipewire and libcanberra: what the sound module holds, and what a test
// links in and installs with SoundStack::setShared.
class SystemSoundStack final : public SoundStack {
public:
    SystemSoundStack();
    ~SystemSoundStack() override;

    std::shared_ptr<AudioServer> audioServer() override;
    std::shared_ptr<CameraMonitor> pipeWireCameras() override;
    SoundPlayer& soundPlayer() override;

private:
    std::unique_ptr<SoundPlayer> player_;
};

} // namespace orvo
