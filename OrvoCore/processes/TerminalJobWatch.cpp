#include "processes/TerminalJobWatch.h"

#include "platform/Logging.h"
#include "platform/proc/ProcessExitWatcher.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <limits>

#include <sys/inotify.h>
#include <unistd.h>

namespace orvo {

struct TerminalJobWatch::Entry {
    explicit Entry(AppInfo terminal) : app(std::move(terminal)) {}
    ~Entry() { pendingLook.cancel(); }

    AppInfo app;
    std::uint64_t terminalStart = 0;
    TerminalJobs::Job job;
    std::unique_ptr<ProcessExitWatcher> watcher;
    Subscription exited;
    int terminalWatch = -1;
    double lastLook = 0;
    double lookInterval = minimumLookInterval;
    bool woken = false;
    ScheduledWork pendingLook;
};

struct TerminalJobWatch::Looked {
    std::uint64_t terminalStart = 0;
    bool looked = false;
    double lookedAt = 0;
    bool sign = false;     // something happened since the last look that may change what it found
    bool foundJob = false;
    TerminalJobs::OutsideSearch outside;
    std::map<int, int> watches; // pty: the one-shot watch descriptor of its use
};

namespace {

// Hands each event an inotify descriptor holds to `take`, without waiting for more.
template <typename Take>
void readEvents(int inotify, Take&& take)
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(inotify, buffer, sizeof buffer);
        if (got <= 0)
            return;
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event)) + event->len;
            take(*event);
        }
    }
}

bool isSameJob(const TerminalJobs::Job& a, const TerminalJobs::Job& b) { return a.pid == b.pid && a.startTime == b.startTime; }

} // namespace

TerminalJobWatch::TerminalJobWatch(const ProcessTable& table)
    : table_(table), terminalMadeAt_(-std::numeric_limits<double>::infinity())
{
}

TerminalJobWatch::~TerminalJobWatch()
{
    entries_.clear();
    notifier_.reset();
    if (inotify_ >= 0)
        ::close(inotify_);
    if (signs_ >= 0)
        ::close(signs_);
}

const TerminalJobs::Processes& TerminalJobWatch::readProcesses()
{
    if (processes_)
        processes_->update();
    else
        processes_.emplace(table_);
    return *processes_;
}

TerminalJobWatch::Looked& TerminalJobWatch::lookedAt(const AppInfo& app)
{
    auto& slot = looked_[app.id];
    const std::uint64_t terminalStart = app.runningApp->processStartTime();
    if (slot && slot->terminalStart != terminalStart) {
        unwatchSigns(*slot);
        slot.reset();
    }
    if (!slot) {
        slot = std::make_unique<Looked>();
        slot->terminalStart = terminalStart;
    }
    return *slot;
}

bool TerminalJobWatch::isDue(const Looked& looked) const
{
    // A job found and not watched is looked at each time; a terminal whose use cannot be watched
    // too.
    return !looked.looked || looked.sign || looked.foundJob || looked.watches.size() != looked.outside.ptys.size()
        || looked.lookedAt < terminalMadeAt_ + newTerminalLookSpan;
}

std::optional<TerminalJobs::Job> TerminalJobWatch::jobOf(const AppInfo& app, const TerminalJobs::Processes& processes, Search search)
{
    readSigns(std::nullopt);
    Looked& looked = lookedAt(app);
    if (search == Search::everything)
        looked.outside.forget();
    std::optional<TerminalJobs::Job> job = TerminalJobs::jobOf(app, processes, &looked.outside);
    // The look opened the terminals to read their modes: what their watches tell now is its own.
    readSigns(app.id);
    looked.looked = true;
    looked.lookedAt = Scheduler::main().now();
    looked.sign = false;
    looked.foundJob = job.has_value();
    watchSigns(app.id, looked);
    return job;
}

void TerminalJobWatch::readSigns(std::optional<pid_t> looker)
{
    if (signs_ < 0)
        return;
    readEvents(signs_, [&](const inotify_event& event) {
        if (madeWatches_.count(event.wd)) {
            if (event.mask & IN_OPEN)
                terminalMadeAt_ = Scheduler::main().now();
            return;
        }
        const auto it = signWatches_.find(event.wd);
        if (it == signWatches_.end())
            return;
        const pid_t terminal = it->second;
        const auto entry = looked_.find(terminal);
        // A one-shot watch is gone once it has told, as is one on a terminal that went.
        if (event.mask & IN_IGNORED) {
            signWatches_.erase(it);
            if (entry != looked_.end())
                std::erase_if(entry->second->watches, [&](const auto& watch) { return watch.second == event.wd; });
        }
        if (entry == looked_.end() || terminal == looker)
            return;
        entry->second->sign = true;
        // Opened by another process: one seen without it may hold it now.
        if (event.mask & IN_OPEN)
            entry->second->outside.forget();
    });
}

void TerminalJobWatch::watchSigns(pid_t terminal, Looked& looked)
{
    std::erase_if(looked.watches, [&](const auto& watch) {
        if (looked.outside.ptys.count(watch.first))
            return false;
        signWatches_.erase(watch.second);
        ::inotify_rm_watch(signs_, watch.second);
        return true;
    });
    if (signs_ < 0) {
        signs_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (signs_ < 0) {
            qCWarning(log::processMonitor(), "cannot watch terminals for a sign of change: inotify_init1: %s", strerror(errno));
            return;
        }
        for (const QString& multiplexer : table_.pseudoTerminalMultiplexerPaths()) {
            const int wd = ::inotify_add_watch(signs_, QFile::encodeName(multiplexer).constData(), IN_OPEN);
            if (wd >= 0)
                madeWatches_.insert(wd);
        }
        if (madeWatches_.empty())
            qCWarning(log::processMonitor(), "cannot watch for new terminals: every application is looked at each time");
    }
    // Re-armed after each look, the look's own use having spent it.
    for (const int pty : looked.outside.ptys) {
        const QByteArray path = QFile::encodeName(table_.pseudoTerminalPath(pty));
        const int wd = ::inotify_add_watch(signs_, path.constData(), IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ONESHOT);
        if (wd < 0) {
            // Unwatched, the terminal is looked at each time.
            if (const auto old = looked.watches.find(pty); old != looked.watches.end()) {
                signWatches_.erase(old->second);
                looked.watches.erase(old);
            }
            continue;
        }
        looked.watches[pty] = wd;
        signWatches_[wd] = terminal;
    }
}

void TerminalJobWatch::unwatchSigns(Looked& looked)
{
    for (const auto& [pty, wd] : looked.watches) {
        signWatches_.erase(wd);
        ::inotify_rm_watch(signs_, wd);
    }
    looked.watches.clear();
}

std::optional<TerminalJobs::Job> TerminalJobWatch::watchedJob(const AppInfo& app) const
{
    const auto it = entries_.find(app.id);
    if (it == entries_.end() || it->second->terminalStart != app.runningApp->processStartTime())
        return std::nullopt;
    return it->second->job;
}

std::optional<TerminalJobs::Job> TerminalJobWatch::look(const AppInfo& app, Pass& pass, Search search)
{
    if (!pass.signsRead) {
        readSigns(std::nullopt);
        pass.signsRead = true;
    }
    // Without a sign of change the last look stands.
    if (search == Search::sinceLastLook && !madeWatches_.empty() && !isDue(lookedAt(app)))
        return std::nullopt;
    if (!pass.tableRead) {
        readProcesses();
        pass.tableRead = true;
    }
    std::optional<TerminalJobs::Job> job = jobOf(app, *processes_, search);
    auto it = entries_.find(app.id);
    const std::uint64_t terminalStart = app.runningApp->processStartTime();
    if (it != entries_.end() && (it->second->terminalStart != terminalStart || !job)) {
        forget(*it->second);
        entries_.erase(it);
        it = entries_.end();
    }
    if (!job)
        return job;
    if (it != entries_.end() && !it->second->woken && isSameJob(it->second->job, *job)) {
        it->second->lastLook = Scheduler::main().now();
        return job;
    }
    if (it == entries_.end())
        it = entries_.emplace(app.id, std::make_unique<Entry>(app)).first;
    Entry& entry = *it->second;
    entry.app = app;
    entry.terminalStart = terminalStart;
    entry.job = *job;
    entry.lookInterval = minimumLookInterval;
    if (!watch(app.id, entry)) {
        forget(entry);
        entries_.erase(app.id);
        return job;
    }
    // The shell may have come to its prompt between the reading and the watch: its editor shows.
    const bool atPrompt = job->leadsSession && job->pty && table_.pseudoTerminalInput(*job->pty) == ProcessTable::TerminalInput::keys;
    readSigns(app.id);
    if (atPrompt)
        onJobMayHaveEnded(app.id);
    return job;
}

bool TerminalJobWatch::watch(pid_t terminal, Entry& entry)
{
    entry.pendingLook.cancel();
    entry.woken = false;
    entry.lastLook = Scheduler::main().now();
    entry.exited.reset();
    entry.watcher = std::make_unique<ProcessExitWatcher>(entry.job.pid, entry.job.startTime, table_);
    // Without an exit descriptor nothing would tell the end.
    if (!entry.watcher->isEventDriven() && !entry.watcher->hasExited())
        return false;
    std::weak_ptr<TerminalJobWatch*> weak = self_;
    entry.exited = entry.watcher->exited.subscribe([weak, terminal] {
        // Not inside the watcher's own report: the watcher may go with what follows.
        Scheduler::main().post([weak, terminal] {
            if (auto self = weak.lock())
                (*self)->onJobMayHaveEnded(terminal);
        });
    });
    // A job that leads its session may end with its pid living on: its terminal tells.
    return !entry.job.leadsSession || armTerminal(terminal, entry);
}

bool TerminalJobWatch::armTerminal(pid_t terminal, Entry& entry)
{
    if (!entry.job.pty)
        return false;
    if (inotify_ < 0) {
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0) {
            qCWarning(log::processMonitor(), "cannot watch terminals: inotify_init1: %s", strerror(errno));
            return false;
        }
        notifier_ = std::make_unique<QSocketNotifier>(inotify_, QSocketNotifier::Read);
        std::weak_ptr<TerminalJobWatch*> weak = self_;
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [weak] {
            if (auto self = weak.lock())
                (*self)->onTerminalActivity();
        });
    }
    if (entry.terminalWatch >= 0)
        return true;
    // One report, then quiet until armed again after a look: a terminal that streams output
    // costs a wake a look, not one a write.
    const QByteArray path = QFile::encodeName(table_.pseudoTerminalPath(*entry.job.pty));
    const int wd = ::inotify_add_watch(inotify_, path.constData(), IN_MODIFY | IN_ACCESS | IN_ONESHOT);
    if (wd < 0)
        return false;
    entry.terminalWatch = wd;
    terminalWatches_[wd] = terminal;
    return true;
}

void TerminalJobWatch::forget(Entry& entry)
{
    if (entry.terminalWatch >= 0) {
        terminalWatches_.erase(entry.terminalWatch);
        if (inotify_ >= 0)
            ::inotify_rm_watch(inotify_, entry.terminalWatch);
        entry.terminalWatch = -1;
    }
    entry.exited.reset();
    entry.watcher.reset();
    entry.pendingLook.cancel();
}

void TerminalJobWatch::keepOnly(const std::set<pid_t>& terminals)
{
    std::erase_if(looked_, [&](auto& looked) {
        if (terminals.count(looked.first))
            return false;
        unwatchSigns(*looked.second);
        return true;
    });
    std::erase_if(entries_, [&](auto& entry) {
        if (terminals.count(entry.first))
            return false;
        forget(*entry.second);
        return true;
    });
}

void TerminalJobWatch::onTerminalActivity()
{
    std::set<pid_t> woken;
    readEvents(inotify_, [&](const inotify_event& event) {
        const auto it = terminalWatches_.find(event.wd);
        if (it == terminalWatches_.end())
            return;
        // A one-shot watch is gone once it has reported.
        if (event.mask & (IN_MODIFY | IN_ACCESS | IN_IGNORED)) {
            woken.insert(it->second);
            if (const auto entry = entries_.find(it->second); entry != entries_.end() && entry->second->terminalWatch == event.wd)
                entry->second->terminalWatch = -1;
            terminalWatches_.erase(it);
        }
    });
    for (const pid_t terminal : woken)
        onJobMayHaveEnded(terminal);
}

void TerminalJobWatch::onJobMayHaveEnded(pid_t terminal)
{
    const auto it = entries_.find(terminal);
    if (it == entries_.end() || it->second->woken)
        return;
    Entry& entry = *it->second;
    entry.woken = true;
    const double wait = entry.lastLook + entry.lookInterval - Scheduler::main().now();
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
    Entry& entry = *it->second;
    const TerminalJobs::Job ended = entry.job;
    // Armed before the reading: whatever the shell writes from here on is heard.
    if (ended.leadsSession)
        armTerminal(terminal, entry);
    // Whether the terminal is still at work is told from its sessions as they stand, the new
    // children of the ended job's session taken in; only a terminal that seems idle costs a
    // reading of the whole table.
    std::optional<TerminalJobs::Job> next;
    if (processes_) {
        processes_->renew();
        if (processes_->readChildren(ended.session))
            next = jobOf(entry.app, *processes_, Search::sinceLastLook);
    }
    if (!next)
        next = jobOf(entry.app, readProcesses(), Search::sinceLastLook);
    if (next && isSameJob(*next, ended) && entry.watcher && !entry.watcher->hasExited()) {
        // Still at work: a terminal written to all along is looked at less and less often.
        entry.job = *next;
        entry.woken = false;
        entry.lastLook = Scheduler::main().now();
        entry.lookInterval = std::min(entry.lookInterval * 2, maximumLookInterval);
        if (entry.job.leadsSession && entry.terminalWatch < 0)
            armTerminal(terminal, entry);
        return;
    }
    if (next && !isSameJob(*next, ended)) {
        // Another job: a loop of short ones is followed as one stream of work, ever less often.
        forget(entry);
        entry.job = *next;
        entry.lookInterval = std::min(entry.lookInterval * 2, maximumLookInterval);
        if (watch(terminal, entry))
            return;
    }
    // No other job, or one whose end cannot be watched: the owner judges the terminal afresh.
    qCDebug(log::processMonitor(), "%s: its job %s (pid %d) ended", qUtf8Printable(entry.app.name), qUtf8Printable(ended.name), int(ended.pid));
    forget(entry);
    entries_.erase(terminal);
    jobsEnded.emit();
}

} // namespace orvo
