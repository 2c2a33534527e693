#include "lease/AIAppLeaseManager.h"

namespace orvo {

QCoro::Task<AutoQuitLeasePreflightOutcome> AIAppLeaseManager::preflightForAutoQuit(QString)
{
    co_return AutoQuitLeasePreflightOutcome::proceed();
}

QCoro::Task<std::map<QString, AIAppLeaseManager::LeaseSnapshot>> AIAppLeaseManager::snapshots(std::set<QString>)
{
    co_return std::map<QString, LeaseSnapshot>{};
}

} // namespace orvo
