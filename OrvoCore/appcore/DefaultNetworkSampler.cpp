#include "appcore/DefaultNetworkSampler.h"

#include "helperclient/HelperToolClient.h"
#include "platform/netsample/SystemNettopProcess.h"
#include "protection/DiskIOFallbackMonitor.h"
#include "protection/DiskIOMonitor.h"
#include "protection/PrivilegedNetworkMonitor.h"

namespace orvo {

namespace {
constexpr double kCoalescingDelay = 0.01;
}

std::shared_ptr<NetworkSamplerLifecycle> makeDefaultNetworkSampler(HelperToolClient& client, const QString& netsampleProgram)
{
    if (client.isInstalled())
        return std::make_shared<PrivilegedNetworkMonitor>(client, std::make_shared<DiskIOFallbackMonitor>(kCoalescingDelay));
    if (!netsampleProgram.isEmpty())
        return std::make_shared<DiskIOMonitor>([netsampleProgram] { return std::make_unique<SystemNettopProcess>(netsampleProgram); });
    return std::make_shared<DiskIOFallbackMonitor>(kCoalescingDelay);
}

} // namespace orvo
