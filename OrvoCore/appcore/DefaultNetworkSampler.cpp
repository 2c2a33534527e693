/*
 * Chooses where traffic figures come from, in falling order of preference: the installed helper, a
 * sampler process run as the user, then storage activity alone.
 */
#include "appcore/DefaultNetworkSampler.h"

#include "helperclient/HelperToolClient.h"
#include "platform/netsample/SystemNettopProcess.h"
#include "protection/CombinedTrafficMonitor.h"
#include "protection/DiskIOFallbackMonitor.h"
#include "protection/PrivilegedNetworkMonitor.h"

namespace orvo {

namespace {
constexpr double kCoalescingDelay = 0.01;
}

// The helper is checked once per call, so installing it later does not change the kind of sampler
// already returned.
std::shared_ptr<NetworkSamplerLifecycle> makeDefaultNetworkSampler(HelperToolClient& client, DiskIOMonitor::ProcessFactory userSampler,
                                                                   const QString& procRoot)
{
    auto disk = std::make_shared<DiskIOFallbackMonitor>(kCoalescingDelay, procRoot);
    // The helper's own fallback is the same storage monitor: while the helper fails, its questions
    // share the storage measurements.
    if (client.isInstalled())
        return std::make_shared<CombinedTrafficMonitor>(std::make_shared<PrivilegedNetworkMonitor>(client, disk), disk);
    // An empty factory tests false and falls through to storage alone.
    if (userSampler)
        return std::make_shared<CombinedTrafficMonitor>(std::make_shared<DiskIOMonitor>(std::move(userSampler)), disk);
    return disk;
}

std::shared_ptr<NetworkSamplerLifecycle> makeDefaultNetworkSampler(HelperToolClient& client, const QString& netsampleProgram)
{
    DiskIOMonitor::ProcessFactory userSampler;
    // An empty path leaves the factory empty; otherwise the lambda copies the path, so it can
    // outlive this call's reference.
    if (!netsampleProgram.isEmpty())
        userSampler = [netsampleProgram] { return std::make_unique<SystemNettopProcess>(netsampleProgram); };
    return makeDefaultNetworkSampler(client, std::move(userSampler));
}

} // namespace orvo
