/*
 * Builds the table of factories through which the application state reaches the real Linux
 * desktop. Filling it creates no monitor or connection: each entry is a lambda that does its work
 * when called. AppState::createServices calls some entries at once, such as the session and power
 * monitors, while the sound, camera and player entries wait until monitoring starts. The global
 * input entries share one template that decides at call time whether X11 input is available.
 */
#include "appcore/AppPlatformLayers.h"

#include "appcore/DefaultNetworkSampler.h"
#include "helperclient/HelperToolClient.h"
#include "platform/Workspace.h"
#include "platform/freedesktop/DBusFileManagerWindows.h"
#include "platform/freedesktop/LogindInhibitorList.h"
#include "platform/freedesktop/LogindSessionMonitor.h"
#include "platform/freedesktop/MprisPlayerWatcher.h"
#include "platform/freedesktop/UDisks2VolumeMounts.h"
#include "platform/freedesktop/UPowerPowerSourceMonitor.h"
#include "platform/CombinedCameraMonitor.h"
#include "platform/SoundStack.h"
#include "platform/netsample/SystemNettopProcess.h"
#include "platform/proc/ProcCameraMonitor.h"
#include "platform/x11/X11GlobalButtonGrab.h"
#include "platform/x11/X11GlobalClickMonitor.h"
#include "platform/x11/X11GlobalKeyGrab.h"
#include "platform/x11/X11IdleTimeProvider.h"
#include "platform/x11/X11KeySimulator.h"
#include "platform/x11/X11WindowServer.h"
#include "processes/MemoryPressureMonitor.h"

namespace orvo {

namespace {
// X11 alone lets one client take global keys and buttons, watch clicks and type keys.
bool hasX11Input() { return !Workspace::isWaylandSession() && !qEnvironmentVariableIsEmpty("DISPLAY"); }

// The returned function is set even where X11 input is missing, so a caller has to test the
// pointer it gets back as well as the function. Each successful call makes a separate object owned
// by the caller.
template <typename Interface, typename Implementation>
std::function<std::unique_ptr<Interface>()> x11Input()
{
    return []() -> std::unique_ptr<Interface> {
        // A Wayland session gets nullptr even when XWayland has set DISPLAY, because hasX11Input()
        // requires both a non-Wayland session and a non-empty DISPLAY.
        if (!hasX11Input())
            return nullptr;
        return std::make_unique<Implementation>();
    };
}
} // namespace

AppPlatformLayers AppPlatformLayers::system()
{
    // The four raw pointers stay null here, and InstalledLayer::install ignores null, so the
    // process's current workspace, process table and notification centers remain in place.
    AppPlatformLayers layers;
    layers.idleTime = [] { return std::make_shared<X11IdleTimeProvider>(); };
    layers.sessionMonitor = [] { return std::make_unique<LogindSessionMonitor>(); };
    layers.powerSource = [] { return std::make_unique<UPowerPowerSourceMonitor>(); };
    layers.audioServer = [] { return SoundStack::shared().audioServer(); };
    layers.nowPlaying = [] { return std::make_shared<MprisPlayerWatcher>(); };
    layers.powerInhibitors = [] { return std::make_shared<LogindInhibitorList>(); };
    // The return type is spelled out because the two branches return pointers to different
    // classes, which a lambda cannot deduce.
    layers.camera = []() -> std::shared_ptr<CameraMonitor> {
        auto devices = std::make_shared<ProcCameraMonitor>();
        auto pipeWire = SoundStack::shared().pipeWireCameras();
        if (!pipeWire)
            return devices;
        // Capture through PipeWire shows as a running video source; a program that opens the
        // device itself shows only in its descriptors. The PipeWire answer costs nothing, so first.
        return std::make_shared<CombinedCameraMonitor>(std::vector<std::shared_ptr<CameraMonitor>>{pipeWire, devices});
    };
    layers.memoryPressure = [] { return std::make_shared<MemoryPressureMonitor>(); };
    // The helper client and the default program are looked up when a sampler is made, not when
    // this table is filled.
    layers.networkSampler = [] { return makeDefaultNetworkSampler(HelperToolClient::shared(), SystemNettopProcess::defaultProgram()); };
    layers.volumeMounts = [] { return std::make_shared<UDisks2VolumeMounts>(); };
    layers.windowServer = []() -> std::shared_ptr<WindowServer> {
        // Under Wayland X11 shows only part of the windows: no list rather than a wrong one.
        if (Workspace::isWaylandSession())
            return nullptr;
        return X11WindowServer::open();
    };
    layers.fileManagerWindows = [] { return std::make_shared<DBusFileManagerWindows>(); };
    layers.keyGrab = x11Input<GlobalKeyGrab, X11GlobalKeyGrab>();
    layers.buttonGrab = x11Input<GlobalButtonGrab, X11GlobalButtonGrab>();
    layers.clickMonitor = x11Input<GlobalClickMonitor, X11GlobalClickMonitor>();
    layers.keySimulator = x11Input<KeySimulator, X11KeySimulator>();
    return layers;
}

} // namespace orvo
