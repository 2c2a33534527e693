#include "ProcessSignaller.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace orvo::helper {

namespace {

int pidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int pidfdSendSignal(int pidfd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

bool ProcessSignaller::mayTarget(pid_t pid, pid_t caller) const
{
    return pid > 1 && pid != ::getpid() && pid != caller;
}

bool ProcessSignaller::exists(pid_t pid, std::optional<std::uint64_t> startTime) const
{
    if (pid < 1)
        return false;
    const auto actual = proc_.startTime(pid);
    return actual && (!startTime || *actual == *startTime);
}

int ProcessSignaller::signalProcess(pid_t pid, int signal, std::optional<std::uint64_t> startTime, pid_t caller) const
{
    if (!mayTarget(pid, caller))
        return EINVAL;
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0 && errno != ENOSYS)
        return errno;
    // With the pidfd held, the pid cannot pass to a new process before the signal; the start time
    // read now is that of the process the pidfd names.
    if (startTime && !exists(pid, startTime)) {
        if (pidfd >= 0)
            ::close(pidfd);
        return ESRCH;
    }
    int result = 0;
    if (pidfd >= 0) {
        if (pidfdSendSignal(pidfd, signal) != 0)
            result = errno;
        ::close(pidfd);
    } else if (::kill(pid, signal) != 0) {
        result = errno;
    }
    return result;
}

int ProcessSignaller::signalGroup(pid_t pgid, int signal, pid_t caller) const
{
    if (pgid <= 1 || pgid == ::getpgrp())
        return EINVAL;
    if (caller > 0) {
        const auto record = proc_.record(caller);
        if (record && record->pgid == pgid)
            return EINVAL;
    }
    return ::kill(-pgid, signal) == 0 ? 0 : errno;
}

int ProcessSignaller::setPriority(pid_t pid, int nice, pid_t caller) const
{
    // The same targets as a signal: 0 would mean the helper itself, 1 is init.
    if (!mayTarget(pid, caller))
        return EINVAL;
    return ::setpriority(PRIO_PROCESS, id_t(pid), nice) == 0 ? 0 : errno;
}

} // namespace orvo::helper
