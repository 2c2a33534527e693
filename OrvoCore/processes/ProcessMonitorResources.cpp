#include "processes/ProcessMonitor.h"

namespace orvo {

void ProcessMonitor::refreshResourceUsage(bool)
{
}

} // namespace orvo
