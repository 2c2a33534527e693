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
#include "platform/x11/X11IdleTimeProvider.h"
#include "platform/x11/X11WindowServer.h"
#include "processes/MemoryPressureMonitor.h"

namespace orvo {

AppPlatformLayers AppPlatformLayers::system()
{
    AppPlatformLayers layers;
    layers.idleTime = [] { return std::make_shared<X11IdleTimeProvider>(); };
    layers.sessionMonitor = [] { return std::make_unique<LogindSessionMonitor>(); };
    layers.powerSource = [] { return std::make_unique<UPowerPowerSourceMonitor>(); };
    layers.audioServer = [] { return SoundStack::shared().audioServer(); };
    layers.nowPlaying = [] { return std::make_shared<MprisPlayerWatcher>(); };
    layers.powerInhibitors = [] { return std::make_shared<LogindInhibitorList>(); };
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
    layers.networkSampler = [] { return makeDefaultNetworkSampler(HelperToolClient::shared(), SystemNettopProcess::defaultProgram()); };
    layers.volumeMounts = [] { return std::make_shared<UDisks2VolumeMounts>(); };
    layers.windowServer = []() -> std::shared_ptr<WindowServer> {
        // Under Wayland X11 shows only part of the windows: no list rather than a wrong one.
        if (Workspace::isWaylandSession())
            return nullptr;
        return X11WindowServer::open();
    };
    layers.fileManagerWindows = [] { return std::make_shared<DBusFileManagerWindows>(); };
    return layers;
}

} // namespace orvo
