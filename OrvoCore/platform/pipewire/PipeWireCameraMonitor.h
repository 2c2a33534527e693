#pragma once

#include "platform/CameraMonitor.h"

#include <QString>

#include <memory>

namespace orvo {

// A camera is in use while one of the PipeWire server's video sources (media class "Video/Source")
// runs. One connection to the user's server, followed by events on the Qt event loop of the thread
// that makes it. When the server goes away the monitor says so once, answers false, and tries again
// with a growing pause on the main Scheduler until the server is back; it never starts a server.
class PipeWireCameraMonitor final : public CameraMonitor {
public:
    struct Options {
        // Pauses between connection attempts, doubling from the first to the last.
        double firstRetryDelay = 1.0;
        double longestRetryDelay = 30.0;
    };

    PipeWireCameraMonitor();
    explicit PipeWireCameraMonitor(Options options);
    ~PipeWireCameraMonitor() override;
    PipeWireCameraMonitor(const PipeWireCameraMonitor&) = delete;
    PipeWireCameraMonitor& operator=(const PipeWireCameraMonitor&) = delete;

    // Connects (once; later calls do nothing) to the server the environment names.
    void start();

    // The server has answered on the current connection.
    bool isConnected() const;
    bool isCameraInUse() override;

    // Where the user's server listens: PIPEWIRE_REMOTE (a full path, or a name in the runtime
    // folder), else "pipewire-0", in PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR. Empty when
    // neither folder is set.
    static QString serverSocketPath();
    // Whether that socket accepts a connection now.
    static bool isServerPresent();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace orvo
