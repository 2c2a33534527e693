#include "protection/MicrophoneAttributionMonitor.h"

#include <algorithm>

namespace orvo {

namespace {
// Split once at the first "#", drop empty pieces, keep the first.
QString baseOf(const QString& identifier)
{
    const qsizetype hash = identifier.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return identifier;
    const QString head = identifier.left(hash);
    return head.isEmpty() ? identifier.mid(hash + 1) : head;
}
} // namespace

bool MicrophoneAttributionMonitor::matches(const ActiveMicrophoneProcess& process, std::int32_t targetPID,
                                           const std::vector<std::int32_t>& relatedPIDs,
                                           const std::optional<QString>& targetBundleIdentifier)
{
    if (process.pid == targetPID || std::find(relatedPIDs.begin(), relatedPIDs.end(), process.pid) != relatedPIDs.end())
        return true;
    if (!targetBundleIdentifier || targetBundleIdentifier->isEmpty() || !process.bundleIdentifier)
        return false;
    const QString base = baseOf(*targetBundleIdentifier);
    return !base.isEmpty() && baseOf(*process.bundleIdentifier) == base;
}

} // namespace orvo
