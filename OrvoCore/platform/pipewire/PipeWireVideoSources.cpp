#include "platform/pipewire/PipeWireVideoSources.h"

#include <algorithm>

namespace orvo {

bool PipeWireVideoSources::nodeAdded(std::uint32_t id, std::string_view mediaClass)
{
    // An id is reused only after its node went; whatever was known of that node is stale.
    running_.erase(id);
    if (mediaClass != kMediaClass)
        return false;
    running_[id] = false;
    return true;
}

void PipeWireVideoSources::nodeStateChanged(std::uint32_t id, bool running)
{
    if (const auto it = running_.find(id); it != running_.end())
        it->second = running;
}

void PipeWireVideoSources::nodeRemoved(std::uint32_t id) { running_.erase(id); }

void PipeWireVideoSources::clear() { running_.clear(); }

bool PipeWireVideoSources::isAnyRunning() const
{
    return std::any_of(running_.begin(), running_.end(), [](const auto& node) { return node.second; });
}

} // namespace orvo
