#pragma once

#include "platform/ProcessTable.h"
#include "platform/RunningApplication.h"
#include "platform/Signal.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace orvo {

class ProcessExitWatcher;

// The ends of the X11 workspace's applications: one watcher per listed process, told by the kernel
// where it can and polled where it cannot. Main thread; the workspace's lock guards the watchers.
class X11ApplicationExits {
public:
    // Called on the main thread when the process of `app` has ended (app may be gone already).
    using Exited = std::function<void(pid_t pid, const std::weak_ptr<RunningApplication>& app)>;

    X11ApplicationExits(const ProcessTable& table, std::recursive_mutex& lock, Exited exited);
    ~X11ApplicationExits();
    X11ApplicationExits(const X11ApplicationExits&) = delete;
    X11ApplicationExits& operator=(const X11ApplicationExits&) = delete;

    // Watches the application's process (the one that started at startTime). With the lock held.
    void watch(pid_t pid, std::uint64_t startTime, const std::weak_ptr<RunningApplication>& app);
    // Stops watching it. The watcher may be the one telling of the end right now: it is kept until
    // dropRetired(). With the lock held.
    void stop(pid_t pid);
    // The watchers kept by stop(), once no delivery of theirs is under way. With the lock held.
    void dropRetired();
    // Looks at the processes the kernel does not tell about; takes the lock itself.
    void poll();

private:
    struct Watch {
        std::unique_ptr<ProcessExitWatcher> watcher;
        Subscription subscription; // declared after the watcher: goes first
    };

    const ProcessTable& table_;
    std::recursive_mutex& lock_;
    Exited exited_;
    std::map<pid_t, Watch> watches_;
    std::vector<std::unique_ptr<ProcessExitWatcher>> retired_;
};

} // namespace orvo
