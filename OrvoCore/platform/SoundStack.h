#pragma once

#include <memory>

namespace orvo {

class AudioServer;
class CameraMonitor;
class SoundPlayer;

// The sound server, PipeWire's cameras and the desktop's sound theme. Their client libraries (and
// the codecs, crypto and the rest they bring) are not loaded with the program: they live in a module
// of their own, loaded the first time one of them is asked for, so the program starts without them.
class SoundStack {
public:
    // The module's one entry: an extern "C" function of this name returning its stack (never freed).
    static constexpr const char* entryPoint = "orvo_sound_stack";

    virtual ~SoundStack() = default;

    // A new sound-server connection, started.
    virtual std::shared_ptr<AudioServer> audioServer() = 0;
    // The PipeWire server's cameras, connecting; nullptr where no PipeWire server answers.
    virtual std::shared_ptr<CameraMonitor> pipeWireCameras() = 0;
    // The desktop's system sounds (one for the program).
    virtual SoundPlayer& soundPlayer() = 0;

    // The module's stack, loaded on the first call: from beside the program (a build tree) or from
    // its install folder (lib/orvo next to bin). Where it cannot be loaded, the reason is logged once
    // and a stack stands in that behaves as a machine without a sound server: never connected, no
    // cameras of its own, silent.
    static SoundStack& shared();
    // Tests install one linked into them; nullptr returns to the module's.
    static void setShared(SoundStack* stack);
};

} // namespace orvo
