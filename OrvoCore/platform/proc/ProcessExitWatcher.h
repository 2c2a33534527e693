#pragma once

#include "platform/ProcessTable.h"
#include "platform/Signal.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace orvo {

// Tells when one process ends. Where the table gives a descriptor for it (the kernel's pidfd) the
// exit arrives on the thread's event loop by itself (the watchers of a thread share one descriptor
// in it); otherwise (an old kernel, a refused pidfd) the caller's own poll loop drives poll(),
// which is always safe to call. A zombie counts as ended, and so does a pid
// that another process holds when a start time was given.
class ProcessExitWatcher {
public:
    explicit ProcessExitWatcher(pid_t pid, std::optional<std::uint64_t> startTime = std::nullopt,
                                const ProcessTable& table = ProcessTable::shared());
    ~ProcessExitWatcher();
    ProcessExitWatcher(const ProcessExitWatcher&) = delete;
    ProcessExitWatcher& operator=(const ProcessExitWatcher&) = delete;

    pid_t pid() const { return pid_; }
    bool hasExited() const { return exited_; }
    // True while the kernel will report the exit; false when poll() is the only way to see it.
    bool isEventDriven() const { return hub_ != nullptr; }

    // Checks the process now; emits exited when this call finds it gone. Returns hasExited().
    bool poll();

    // Emitted once, on the main thread. An exit found while constructing is posted, so a
    // subscriber that subscribes right after construction still hears it.
    Signal<> exited;

private:
    class Hub;
    void onPidfdReadable();
    void markExited(bool notifyNow);
    void stopWatching();

    pid_t pid_;
    std::optional<std::uint64_t> startTime_;
    const ProcessTable& table_;
    int pidfd_ = -1;
    std::shared_ptr<Hub> hub_;
    std::uint64_t hubKey_ = 0;
    bool exited_ = false;
    std::shared_ptr<ProcessExitWatcher*> self_ = std::make_shared<ProcessExitWatcher*>(this);
};

} // namespace orvo
