#include "processes/TerminalJobWatch.h"

#include "platform/Logging.h"
#include "platform/proc/ProcessExitWatcher.h"

namespace orvo {

struct TerminalJobWatch::Entry {
    explicit Entry(AppInfo terminal) : app(std::move(terminal)) {}
    ~Entry() { pendingLook.cancel(); }

    AppInfo app;
    std::uint64_t terminalStart = 0;
    TerminalJobs::Job job;
    std::unique_ptr<ProcessExitWatcher> watcher;
    Subscription exited;
    double lastLook = 0;
    bool jobEnded = false;
    ScheduledWork pendingLook;
};

TerminalJobWatch::TerminalJobWatch(const ProcessTable& table) : table_(table) {}

TerminalJobWatch::~TerminalJobWatch() = default;

std::optional<TerminalJobs::Job> TerminalJobWatch::watchedJob(const AppInfo& app) const
{
    const auto it = entries_.find(app.id);
    if (it == entries_.end() || it->second->terminalStart != app.runningApp->processStartTime())
        return std::nullopt;
    return it->second->job;
}

std::optional<TerminalJobs::Job> TerminalJobWatch::look(const AppInfo& app, const TerminalJobs::Processes& processes)
{
    std::optional<TerminalJobs::Job> job = TerminalJobs::jobOf(app, processes);
    auto it = entries_.find(app.id);
    const std::uint64_t terminalStart = app.runningApp->processStartTime();
    if (it != entries_.end() && (it->second->terminalStart != terminalStart || !job || job->isShellsOwnWork)) {
        entries_.erase(it);
        it = entries_.end();
    }
    if (!job || job->isShellsOwnWork)
        return job;
    if (it != entries_.end() && !it->second->jobEnded && it->second->job.pid == job->pid && it->second->job.startTime == job->startTime) {
        it->second->lastLook = Scheduler::main().now();
        return job;
    }
    auto watcher = std::make_unique<ProcessExitWatcher>(job->pid, job->startTime, table_);
    // Without an exit descriptor nothing would tell the end: the terminal is looked at when asked.
    if (!watcher->isEventDriven() && !watcher->hasExited()) {
        if (it != entries_.end())
            entries_.erase(it);
        return job;
    }
    if (it == entries_.end())
        it = entries_.emplace(app.id, std::make_unique<Entry>(app)).first;
    Entry& entry = *it->second;
    entry.pendingLook.cancel();
    entry.app = app;
    entry.terminalStart = terminalStart;
    entry.job = *job;
    entry.jobEnded = false;
    entry.lastLook = Scheduler::main().now();
    entry.watcher = std::move(watcher);
    const pid_t terminal = app.id;
    std::weak_ptr<TerminalJobWatch*> weak = self_;
    entry.exited = entry.watcher->exited.subscribe([weak, terminal] {
        // Not inside the watcher's own report: the watcher may go with what follows.
        Scheduler::main().post([weak, terminal] {
            if (auto self = weak.lock())
                (*self)->onJobExited(terminal);
        });
    });
    return job;
}

void TerminalJobWatch::keepOnly(const std::set<pid_t>& terminals)
{
    std::erase_if(entries_, [&](const auto& entry) { return !terminals.count(entry.first); });
}

void TerminalJobWatch::onJobExited(pid_t terminal)
{
    const auto it = entries_.find(terminal);
    if (it == entries_.end() || it->second->jobEnded)
        return;
    Entry& entry = *it->second;
    entry.jobEnded = true;
    entry.exited.reset();
    entry.watcher.reset();
    const double wait = entry.lastLook + minimumLookInterval - Scheduler::main().now();
    if (wait <= 0) {
        lookAgain(terminal);
        return;
    }
    std::weak_ptr<TerminalJobWatch*> weak = self_;
    entry.pendingLook = Scheduler::main().after(wait, [weak, terminal] {
        if (auto self = weak.lock())
            (*self)->lookAgain(terminal);
    });
}

void TerminalJobWatch::lookAgain(pid_t terminal)
{
    const auto it = entries_.find(terminal);
    if (it == entries_.end())
        return;
    const AppInfo app = it->second->app;
    const TerminalJobs::Job ended = it->second->job;
    const auto next = look(app, TerminalJobs::Processes(table_));
    if (next && watchedJob(app))
        return;
    // No other job, or one whose end no exit tells: the owner judges the terminal afresh.
    qCDebug(log::processMonitor(), "%s: its job %s (pid %d) ended", qUtf8Printable(app.name), qUtf8Printable(ended.name), int(ended.pid));
    entries_.erase(terminal);
    jobsEnded.emit();
}

} // namespace orvo
