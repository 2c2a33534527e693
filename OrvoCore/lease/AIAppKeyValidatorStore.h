#pragma once

#include "vocabulary/AppInfo.h"

#include <QSet>
#include <QString>

#include <mutex>
#include <vector>

namespace orvo {

// The app keys that lease messages may name: the bundle identifiers of the running applications as
// the process monitor last reported them. Safe to read from any thread.
class AIAppKeyValidatorStore {
public:
    bool contains(const QString& appKey) const;
    void replaceKnownKeys(const std::vector<AppInfo>& apps);

private:
    mutable std::mutex lock_;
    QSet<QString> knownKeys_;
};

} // namespace orvo
