#include "protection/AudioOutputAttributionMonitor.h"

#include "platform/Workspace.h"

#include <algorithm>

namespace orvo {

namespace {

std::optional<QString> runningApplicationOf(pid_t pid)
{
    if (const auto app = Workspace::shared().runningApplication(pid))
        return app->bundleIdentifier();
    return std::nullopt;
}

} // namespace

AudioOutputAttributionMonitor::AudioOutputAttributionMonitor(std::shared_ptr<AudioServer> server, AudioTapEngine& engine,
                                                             ApplicationResolver resolver)
    : server_(std::move(server))
    , engine_(engine)
    , resolver_(resolver ? std::move(resolver) : ApplicationResolver(runningApplicationOf))
    , feed_(*server_, engine_)
{
}

bool AudioOutputAttributionMonitor::matches(std::int32_t pid, const std::optional<QString>& bundleIdentifier,
                                            const std::set<std::int32_t>& targetPids, const std::optional<QString>& targetBundleId)
{
    if (targetPids.count(pid))
        return true;
    return bundleIdentifier && targetBundleId && *bundleIdentifier == *targetBundleId;
}

bool AudioOutputAttributionMonitor::isOutputActive(std::int32_t pid, const std::vector<std::int32_t>& relatedPids,
                                                   const std::optional<QString>& bundleId) const
{
    std::set<std::int32_t> targets;
    for (const std::int32_t candidate : relatedPids)
        if (candidate > 0)
            targets.insert(candidate);
    if (pid > 0)
        targets.insert(pid);
    const std::optional<QString> targetBundle = bundleId && !bundleId->isEmpty() ? bundleId : std::nullopt;
    if (targets.empty() && !targetBundle)
        return false;
    const auto processes = activeOutputProcesses(targetBundle.has_value());
    return std::any_of(processes.begin(), processes.end(),
                       [&](const ActiveProcess& p) { return matches(p.pid, p.bundleIdentifier, targets, targetBundle); });
}

std::vector<AudioOutputAttributionMonitor::ActiveProcess> AudioOutputAttributionMonitor::activeOutputProcesses(bool resolveOwners) const
{
    std::vector<ActiveProcess> processes;
    for (const AudioPlaybackStream& stream : server_->playbackStreams()) {
        if (stream.pid <= 0 || !engine_.hasAudioEnergy(stream.pid, AudioEnergyFeed::kAudibleLevel))
            continue;
        if (std::any_of(processes.begin(), processes.end(), [&](const ActiveProcess& p) { return p.pid == stream.pid; }))
            continue;
        ActiveProcess process{stream.pid, std::nullopt};
        if (resolveOwners)
            process.bundleIdentifier = resolver_(stream.pid);
        processes.push_back(std::move(process));
    }
    return processes;
}

} // namespace orvo
