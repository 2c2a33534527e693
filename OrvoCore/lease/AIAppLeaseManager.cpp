#include "lease/AIAppLeaseManager.h"

namespace orvo {

QCoro::Task<AutoQuitLeasePreflightOutcome> AIAppLeaseManager::preflightForAutoQuit(QString)
{
    co_return AutoQuitLeasePreflightOutcome::proceed();
}

} // namespace orvo
