#include "platform/x11/X11ApplicationExits.h"

#include "platform/proc/ProcessExitWatcher.h"

namespace orvo {

X11ApplicationExits::X11ApplicationExits(const ProcessTable& table, std::recursive_mutex& lock, Exited exited)
    : table_(table), lock_(lock), exited_(std::move(exited))
{
}

X11ApplicationExits::~X11ApplicationExits()
{
    watches_.clear();
    retired_.clear();
}

void X11ApplicationExits::watch(pid_t pid, std::uint64_t startTime, const std::weak_ptr<RunningApplication>& app)
{
    Watch entry;
    entry.watcher = std::make_unique<ProcessExitWatcher>(pid, startTime, table_);
    entry.subscription = entry.watcher->exited.subscribe([this, pid, app] { exited_(pid, app); });
    watches_[pid] = std::move(entry);
}

void X11ApplicationExits::stop(pid_t pid)
{
    const auto it = watches_.find(pid);
    if (it == watches_.end())
        return;
    // Possibly called from the watcher's own signal: keep it until that returns.
    it->second.subscription.reset();
    retired_.push_back(std::move(it->second.watcher));
    watches_.erase(it);
}

void X11ApplicationExits::dropRetired() { retired_.clear(); }

void X11ApplicationExits::poll()
{
    std::vector<ProcessExitWatcher*> polled;
    {
        std::lock_guard lock(lock_);
        for (auto& [pid, entry] : watches_)
            if (entry.watcher && !entry.watcher->isEventDriven())
                polled.push_back(entry.watcher.get());
    }
    for (auto* watcher : polled)
        watcher->poll();
}

} // namespace orvo
