#include "protection/AudioOutputAttributionMonitor.h"

#include "platform/Workspace.h"
#include "processes/ProcessAncestry.h"

#include <algorithm>

namespace orvo {

AudioOutputAttributionMonitor::AudioOutputAttributionMonitor(std::shared_ptr<AudioServer> server, AudioTapEngine& engine,
                                                             ApplicationResolver resolver)
    : server_(std::move(server))
    , engine_(engine)
    , resolver_(resolver ? std::move(resolver) : ApplicationResolver([](pid_t pid) { return Workspace::shared().bundleIdentifierOf(pid); }))
{
}

void AudioOutputAttributionMonitor::startMetering()
{
    if (feed_)
        return;
    feed_ = std::make_unique<AudioEnergyFeed>(*server_, engine_);
}

void AudioOutputAttributionMonitor::stopMetering()
{
    feed_.reset();
}

bool AudioOutputAttributionMonitor::matches(std::int32_t pid, const std::optional<QString>& bundleIdentifier,
                                            const std::set<std::int32_t>& targetPids, const std::optional<QString>& targetBundleId)
{
    if (targetPids.count(pid))
        return true;
    return bundleIdentifier && targetBundleId && *bundleIdentifier == *targetBundleId;
}

bool AudioOutputAttributionMonitor::isOutputActive(std::int32_t pid, const std::vector<std::int32_t>& relatedPids,
                                                   const std::optional<QString>& bundleId, const std::set<std::int32_t>& instancePids) const
{
    // Traced through the application's own processes only: a process related by its folder may
    // be the parent of other applications.
    std::set<std::int32_t> roots;
    for (const std::int32_t candidate : instancePids)
        if (candidate > 0)
            roots.insert(candidate);
    if (pid > 0)
        roots.insert(pid);
    std::set<std::int32_t> targets = roots;
    for (const std::int32_t candidate : relatedPids)
        if (candidate > 0)
            targets.insert(candidate);
    const std::optional<QString> targetBundle = bundleId && !bundleId->isEmpty() ? bundleId : std::nullopt;
    if (targets.empty() && !targetBundle)
        return false;
    // Owners are looked up only when no sounding process is a target by its identifier or by its
    // descent: a player started a moment ago by one of the application's processes is the
    // application's, though no listing has seen it yet.
    const auto processes = activeOutputProcesses();
    if (std::any_of(processes.begin(), processes.end(), [&](const ActiveProcess& p) { return targets.count(p.pid) > 0; }))
        return true;
    if (std::any_of(processes.begin(), processes.end(), [&](const ActiveProcess& p) { return ProcessAncestry::shared().isWithin(p.pid, roots); }))
        return true;
    if (!targetBundle)
        return false;
    return std::any_of(processes.begin(), processes.end(),
                       [&](const ActiveProcess& p) { return matches(p.pid, resolver_(p.pid), targets, targetBundle); });
}

std::vector<AudioOutputAttributionMonitor::ActiveProcess> AudioOutputAttributionMonitor::activeOutputProcesses() const
{
    std::vector<ActiveProcess> processes;
    for (const AudioPlaybackStream& stream : server_->playbackStreams()) {
        if (stream.pid <= 0)
            continue;
        // Unmeasured, not paused: playing. Measured: only when audible.
        const bool measured = feed_ && feed_->hasHeard(stream.index);
        if (measured && !engine_.hasAudioEnergy(stream.pid, AudioEnergyFeed::kAudibleLevel))
            continue;
        if (std::any_of(processes.begin(), processes.end(), [&](const ActiveProcess& p) { return p.pid == stream.pid; }))
            continue;
        processes.push_back({stream.pid, std::nullopt});
    }
    return processes;
}

} // namespace orvo
