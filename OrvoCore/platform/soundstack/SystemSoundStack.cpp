#include "platform/soundstack/SystemSoundStack.h"

#include "platform/canberra/CanberraSoundPlayer.h"
#include "platform/pipewire/PipeWireCameraMonitor.h"
#include "platform/pulse/PulseAudioMonitor.h"

namespace orvo {

SystemSoundStack::SystemSoundStack() : player_(std::make_unique<CanberraSoundPlayer>()) {}
SystemSoundStack::~SystemSoundStack() = default;

std::shared_ptr<AudioServer> SystemSoundStack::audioServer()
{
    auto server = std::make_shared<PulseAudioMonitor>();
    server->start();
    return server;
}

std::shared_ptr<CameraMonitor> SystemSoundStack::pipeWireCameras()
{
    if (!PipeWireCameraMonitor::isServerPresent())
        return nullptr;
    auto monitor = std::make_shared<PipeWireCameraMonitor>();
    monitor->start();
    return monitor;
}

SoundPlayer& SystemSoundStack::soundPlayer() { return *player_; }

} // namespace orvo

// The sound module's entry. Its stack is never freed: the program's statics may still hold what it made.
extern "C" Q_DECL_EXPORT orvo::SoundStack* orvo_sound_stack()
{
    static auto* stack = new orvo::SystemSoundStack();
    return stack;
}
