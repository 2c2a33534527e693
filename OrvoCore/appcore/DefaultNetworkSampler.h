#pragma once

#include "protection/DiskIOMonitor.h"
#include "protection/NetworkSamplerLifecycle.h"

#include <QString>

#include <memory>

namespace orvo {

class HelperToolClient;

// The traffic monitor the protection manager makes the first time an application with a traffic
// guard runs; the choice holds for the rest of the process. Storage traffic counts on every
// machine. Network traffic counts beside it: with the privileged helper installed, every process's
// through the helper; otherwise, with the network sampler at hand, the user's own processes' from
// that child. userSampler makes that child; empty when there is none. procRoot: where /proc is.
std::shared_ptr<NetworkSamplerLifecycle> makeDefaultNetworkSampler(HelperToolClient& client, DiskIOMonitor::ProcessFactory userSampler,
                                                                   const QString& procRoot = QStringLiteral("/proc"));
// The same with orvo-netsample at `netsampleProgram` (empty: none).
std::shared_ptr<NetworkSamplerLifecycle> makeDefaultNetworkSampler(HelperToolClient& client, const QString& netsampleProgram);

} // namespace orvo
