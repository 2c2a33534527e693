/*
 * Remembers which blocked quits history already holds: a new pair is admitted once, and releasing
 * its identifier makes it admissible again.
 */
#include "autoquit/BlockedActivityHistoryGate.h"

namespace orvo {

bool BlockedActivityHistoryGate::admit(const QString& bundleId, ActivityHistoryEvent::ReasonCode reasonCode)
{
    return activeKeys.insert(Key{bundleId, reasonCode}).second;
}

void BlockedActivityHistoryGate::releaseKeys(const QString& bundleId)
{
    std::erase_if(activeKeys, [&](const Key& key) { return key.bundleId == bundleId; });
}

} // namespace orvo
