#include "protection/MicrophoneAttributionMonitor.h"

#include "platform/Workspace.h"
#include "processes/ProcessAncestry.h"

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

MicrophoneAttributionMonitor::MicrophoneAttributionMonitor(std::shared_ptr<AudioServer> server)
    : ignoredBundleIdentifiers{QStringLiteral("com.apple.audio.CoreAudio"), QStringLiteral("com.apple.audiomxd"),
                               QStringLiteral("com.apple.replayd"), QStringLiteral("com.apple.assistantd"),
                               QStringLiteral("com.apple.cameracaptured")}
    , server_(std::move(server))
{
}

std::vector<ActiveMicrophoneProcess> MicrophoneAttributionMonitor::activeProcesses() const
{
    std::vector<ActiveMicrophoneProcess> processes;
    for (const AudioRecordStream& stream : server_->recordStreams()) {
        if (stream.pid <= 0)
            continue;
        // A process with several recordings is one process.
        if (std::any_of(processes.begin(), processes.end(), [&](const auto& p) { return p.pid == stream.pid; }))
            continue;
        std::optional<QString> bundleIdentifier;
        if (const RunningApplicationRef app = Workspace::shared().runningApplication(stream.pid))
            bundleIdentifier = app->bundleIdentifier();
        if (bundleIdentifier && ignoredBundleIdentifiers.count(*bundleIdentifier))
            continue;
        processes.push_back(ActiveMicrophoneProcess{stream.pid, bundleIdentifier});
    }
    return processes;
}

bool MicrophoneAttributionMonitor::matches(const ActiveMicrophoneProcess& process, std::int32_t targetPID,
                                           const std::vector<std::int32_t>& relatedPIDs,
                                           const std::optional<QString>& targetBundleIdentifier, const std::set<std::int32_t>& instancePIDs)
{
    if (process.pid == targetPID || instancePIDs.count(process.pid)
        || std::find(relatedPIDs.begin(), relatedPIDs.end(), process.pid) != relatedPIDs.end())
        return true;
    // A recorder started a moment ago by one of the application's own processes is the
    // application's, though no listing has seen it yet. Not traced through related processes: one
    // related by its folder may be the parent of other applications.
    std::set<std::int32_t> roots = instancePIDs;
    roots.insert(targetPID);
    if (ProcessAncestry::shared().isWithin(process.pid, roots))
        return true;
    if (!targetBundleIdentifier || targetBundleIdentifier->isEmpty() || !process.bundleIdentifier)
        return false;
    const QString base = baseOf(*targetBundleIdentifier);
    return !base.isEmpty() && baseOf(*process.bundleIdentifier) == base;
}

} // namespace orvo
