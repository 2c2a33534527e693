#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace orvo {

class AudioServer;
class CameraMonitor;
class DistributedNotificationCenter;
class FileManagerWindows;
class GlobalButtonGrab;
class GlobalClickMonitor;
class GlobalKeyGrab;
class IdleTimeProvider;
class KeySimulator;
class MemoryPressureSampling;
class NetworkSamplerLifecycle;
class NowPlayingSource;
class PowerInhibitorList;
class PowerSourceMonitor;
class ProcessTable;
class SessionMonitor;
class UserNotificationCenter;
class VolumeMounts;
class WindowServer;
class Workspace;

// Every system facility the application state's services reach, handed in when it creates them:
// the running program passes the real Linux layers (system()), a test passes fakes. The three
// process-wide seams (workspace, process table, notification center) are installed as the shared
// instances while the services live (so are the desktop-wide notifications); the rest are made
// through their factories when first needed.
struct AppPlatformLayers {
    // Null: leave the process's current one in place.
    Workspace* workspace = nullptr;
    ProcessTable* processTable = nullptr;
    UserNotificationCenter* notificationCenter = nullptr;
    DistributedNotificationCenter* distributedNotifications = nullptr;

    std::function<std::shared_ptr<IdleTimeProvider>()> idleTime;
    std::function<std::unique_ptr<SessionMonitor>()> sessionMonitor;
    std::function<std::unique_ptr<PowerSourceMonitor>()> powerSource;
    // The sound server: one connection, made (and started) at the first audio signal.
    std::function<std::shared_ptr<AudioServer>()> audioServer;
    std::function<std::shared_ptr<NowPlayingSource>()> nowPlaying;
    std::function<std::shared_ptr<PowerInhibitorList>()> powerInhibitors;
    // The camera: one monitor, made when monitoring first starts.
    std::function<std::shared_ptr<CameraMonitor>()> camera;
    std::function<std::shared_ptr<MemoryPressureSampling>()> memoryPressure;
    std::function<std::shared_ptr<NetworkSamplerLifecycle>()> networkSampler;
    // The disk service the installer-volume cleanup follows; made when background services start.
    std::function<std::shared_ptr<VolumeMounts>()> volumeMounts;
    // The window manager's windows and desktops, and the file manager's open folders, for the
    // window list and the window rules; unset or nullptr: none.
    std::function<std::shared_ptr<WindowServer>()> windowServer;
    std::function<std::shared_ptr<FileManagerWindows>()> fileManagerWindows;
    // The desktop's global input, for the shortcuts (the popover's, the switcher's, the proxy
    // shortcuts, the demo screenshot), the switcher's mouse trigger, the shortcut recorders and
    // the keystrokes a proxy shortcut sends: each call makes one more. Unset or nullptr: none
    // (outside X11), and whoever asked works inside Orvo's own windows only.
    std::function<std::unique_ptr<GlobalKeyGrab>()> keyGrab;
    std::function<std::unique_ptr<GlobalButtonGrab>()> buttonGrab;
    std::function<std::unique_ptr<GlobalClickMonitor>()> clickMonitor;
    std::function<std::unique_ptr<KeySimulator>()> keySimulator;

    // X11 idle time, workspace, windows and input, logind, UPower, PulseAudio, MPRIS, PipeWire and
    // /proc, the helper's sampler, UDisks2.
    static AppPlatformLayers system();
};

} // namespace orvo
