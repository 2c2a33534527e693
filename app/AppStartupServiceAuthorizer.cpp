/*
 * Latches the first complete authorization and posts one start for it; a partial set changes
 * nothing.
 */
#include "AppStartupServiceAuthorizer.h"

#include "platform/Scheduler.h"

namespace orvo {

void AppStartupServiceAuthorizer::authorizeStartupServices(const std::set<StartupControlledService>& services)
{
    if (hasStartedAuthorizedServices_ || services != startupControlledService::allCasesSet())
        return;
    // Set before the posted start runs, so a repeated call queues no second one.
    hasStartedAuthorizedServices_ = true;
    Scheduler::main().post([alive = alive_, start = start_] {
        if (!alive.expired() && start)
            start();
    });
}

} // namespace orvo
