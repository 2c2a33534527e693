#pragma once

#include "platform/ProcessTable.h"
#include "platform/Signal.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace orvo {

// Tells when one process ends. Where the kernel offers a pidfd the exit arrives on the main
// thread's event loop by itself; otherwise (an old kernel, a refused pidfd) the caller's own poll
// loop drives poll(), which is always safe to call. A zombie counts as ended, and so does a pid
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
    bool isEventDriven() const { return notifier_ != nullptr; }

    // Checks the process now; emits exited when this call finds it gone. Returns hasExited().
    bool poll();

    // Emitted once, on the main thread. An exit found while constructing is posted, so a
    // subscriber that subscribes right after construction still hears it.
    Signal<> exited;

private:
    void markExited(bool notifyNow);
    void stopWatching();

    pid_t pid_;
    std::optional<std::uint64_t> startTime_;
    const ProcessTable& table_;
    int pidfd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool exited_ = false;
    std::shared_ptr<ProcessExitWatcher*> self_ = std::make_shared<ProcessExitWatcher*>(this);
};

} // namespace orvo
