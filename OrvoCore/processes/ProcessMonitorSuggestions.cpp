#include "processes/ProcessMonitor.h"

namespace orvo {

void ProcessMonitor::scanForSmartSuggestionsIfNeeded()
{
}

} // namespace orvo
