#pragma once

#include "platform/AudioServer.h"
#include "protection/AudioMonitoring.h"

#include <memory>

namespace orvo {

// Audio output runs when the default output device runs; a server that cannot be reached plays nothing.
class AudioActivityMonitor final : public AudioMonitoring {
public:
    explicit AudioActivityMonitor(std::shared_ptr<AudioServer> server) : server_(std::move(server)) {}
    bool isAudioPlaying() override { return server_->isDefaultOutputRunning(); }

private:
    std::shared_ptr<AudioServer> server_;
};

} // namespace orvo
