#include "platform/proc/ProcessExitWatcher.h"

#include "platform/Scheduler.h"

#include <QSocketNotifier>

#include <cerrno>

#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace orvo {

ProcessExitWatcher::ProcessExitWatcher(pid_t pid, std::optional<std::uint64_t> startTime, const ProcessTable& table)
    : pid_(pid), startTime_(startTime), table_(table)
{
    if (pid_ <= 0) {
        markExited(false);
        return;
    }
    // Opened before the identity check, so the descriptor belongs to the process that passed it.
    pidfd_ = int(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0 && errno == ESRCH) {
        markExited(false);
        return;
    }
    if (!isProcessAlive(pid_, startTime_, table_)) {
        markExited(false);
        return;
    }
    if (pidfd_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(pidfd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            if (!exited_)
                markExited(true);
        });
    }
}

ProcessExitWatcher::~ProcessExitWatcher()
{
    // An exit seen by the notifier has already handed it to deleteLater, so this never deletes
    // the notifier from inside its own activation.
    notifier_.reset();
    stopWatching();
}

bool ProcessExitWatcher::poll()
{
    if (!exited_ && !isProcessAlive(pid_, startTime_, table_))
        markExited(true);
    return exited_;
}

void ProcessExitWatcher::markExited(bool notifyNow)
{
    exited_ = true;
    stopWatching();
    if (notifyNow) {
        exited.emit();
        return;
    }
    std::weak_ptr<ProcessExitWatcher*> weak = self_;
    Scheduler::main().post([weak] {
        if (auto self = weak.lock())
            (*self)->exited.emit();
    });
}

void ProcessExitWatcher::stopWatching()
{
    if (notifier_) {
        notifier_->setEnabled(false);
        // This may run inside the notifier's own activation, where deleting it is not allowed.
        notifier_.release()->deleteLater();
    }
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
}

} // namespace orvo
