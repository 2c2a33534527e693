#pragma once

#include "protection/NetworkSamplerLifecycle.h"

#include <QString>

#include <memory>

namespace orvo {

class HelperToolClient;

// The traffic monitor the protection manager makes the first time an application with a traffic
// guard runs; the choice holds for the rest of the process. With the privileged helper installed:
// network bytes of every process through the helper, disk traffic when it fails. Otherwise, with
// the network sampler at hand: network bytes of the user's own processes from that child. Else
// disk traffic alone.
std::shared_ptr<NetworkSamplerLifecycle> makeDefaultNetworkSampler(HelperToolClient& client, const QString& netsampleProgram);

} // namespace orvo
