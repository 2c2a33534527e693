#include "platform/proc/ProcessExitWatcher.h"

#include "platform/Scheduler.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unordered_map>

#include <sys/epoll.h>
#include <unistd.h>

namespace orvo {

// Every watcher of a thread waits in one epoll set behind one notifier: the event loop then polls
// one descriptor however many processes are watched, instead of one each on every wake-up.
class ProcessExitWatcher::Hub {
public:
    static std::shared_ptr<Hub> forThisThread()
    {
        thread_local std::weak_ptr<Hub> current;
        auto hub = current.lock();
        if (!hub) {
            hub = std::make_shared<Hub>();
            if (hub->epoll_ < 0)
                return nullptr;
            current = hub;
        }
        return hub;
    }

    Hub() : epoll_(::epoll_create1(EPOLL_CLOEXEC))
    {
        if (epoll_ < 0)
            return;
        notifier_ = std::make_unique<QSocketNotifier>(epoll_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { dispatch(); });
    }
    ~Hub()
    {
        notifier_.reset();
        if (epoll_ >= 0)
            ::close(epoll_);
    }
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // A key for the watcher, or 0 when the kernel refused the descriptor.
    std::uint64_t add(int pidfd, ProcessExitWatcher* watcher)
    {
        const std::uint64_t key = ++lastKey_;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = key;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, pidfd, &event) != 0)
            return 0;
        watchers_.emplace(key, watcher);
        return key;
    }
    void remove(std::uint64_t key, int pidfd)
    {
        if (watchers_.erase(key) > 0)
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, pidfd, nullptr);
    }

private:
    void dispatch()
    {
        epoll_event events[32];
        const int ready = ::epoll_wait(epoll_, events, 32, 0);
        // A report may end other watchers: each is looked up again when its turn comes.
        std::vector<std::uint64_t> keys;
        for (int i = 0; i < ready; ++i)
            keys.push_back(events[i].data.u64);
        for (const std::uint64_t key : keys)
            if (const auto it = watchers_.find(key); it != watchers_.end())
                it->second->onPidfdReadable();
    }

    int epoll_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unordered_map<std::uint64_t, ProcessExitWatcher*> watchers_;
    std::uint64_t lastKey_ = 0;
};

ProcessExitWatcher::ProcessExitWatcher(pid_t pid, std::optional<std::uint64_t> startTime, const ProcessTable& table)
    : pid_(pid), startTime_(startTime), table_(table)
{
    if (pid_ <= 0) {
        markExited(false);
        return;
    }
    // Opened before the identity check, so the descriptor belongs to the process that passed it.
    pidfd_ = table_.openExitDescriptor(pid_);
    if (pidfd_ < 0 && errno == ESRCH) {
        markExited(false);
        return;
    }
    if (!isProcessAlive(pid_, startTime_, table_)) {
        markExited(false);
        return;
    }
    if (pidfd_ >= 0) {
        hub_ = Hub::forThisThread();
        hubKey_ = hub_ ? hub_->add(pidfd_, this) : 0;
        if (!hubKey_)
            hub_.reset();
    }
}

ProcessExitWatcher::~ProcessExitWatcher()
{
    stopWatching();
}

void ProcessExitWatcher::onPidfdReadable()
{
    if (!exited_)
        markExited(true);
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
    if (hub_) {
        hub_->remove(hubKey_, pidfd_);
        hubKey_ = 0;
        // The last watcher may go inside the hub's own dispatch, where its notifier must not be
        // deleted: the hub then goes on the next turn of the event loop.
        auto hub = std::move(hub_);
        if (hub.use_count() == 1)
            Scheduler::main().post([hub = std::move(hub)] {});
    }
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
}

} // namespace orvo
