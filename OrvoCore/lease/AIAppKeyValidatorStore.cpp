/*
 * Keeps the running applications' keys in a set behind a mutex; storing and looking up both go
 * through canonicalKey(), so they compare the same form.
 */
#include "lease/AIAppKeyValidatorStore.h"

#include "lease/AIAppLeasePolicy.h"

namespace orvo {

bool AIAppKeyValidatorStore::contains(const QString& appKey) const
{
    const QString key = AIAppLeasePolicy::canonicalKey(appKey);
    const std::lock_guard guard(lock_);
    return knownKeys_.contains(key);
}

void AIAppKeyValidatorStore::replaceKnownKeys(const std::vector<AppInfo>& apps)
{
    // Built before the lock is taken and then swapped in, so readers wait only for the swap and
    // see either the old set or the new one.
    QSet<QString> keys;
    keys.reserve(qsizetype(apps.size()));
    for (const AppInfo& app : apps)
        if (app.bundleIdentifier)
            keys.insert(AIAppLeasePolicy::canonicalKey(*app.bundleIdentifier));
    const std::lock_guard guard(lock_);
    knownKeys_.swap(keys);
}

} // namespace orvo
