#pragma once

#include "platform/ProcessTable.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "processes/TerminalJobs.h"
#include "vocabulary/AppInfo.h"

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <set>

class QSocketNotifier;

namespace orvo {

class ProcessExitWatcher;

// The jobs found in terminals, each watched until it ends, so that a terminal that runs one costs
// nothing while it runs: the terminal is looked at again when its job's process ends, or, for a
// job that leads its session (a shell's own command line, a command that may exec a shell), when
// something is read from or written to its terminal, as a shell that comes back to its prompt
// writes the prompt. A look comes no sooner than minimumLookInterval after the last one, and a
// terminal that keeps being written to while its job runs is looked at ever less often, up to
// maximumLookInterval apart; so a loop of short jobs or a stream of output is not followed step by
// step. Its owner is told once the terminal runs no job. A job whose end cannot be watched (a
// kernel without exit descriptors, a terminal that cannot be watched) is not kept here: its
// terminal is looked at whenever it is asked about. Main thread only.
class TerminalJobWatch {
public:
    static constexpr double minimumLookInterval = 2.0;
    static constexpr double maximumLookInterval = 32.0;

    explicit TerminalJobWatch(const ProcessTable& table = ProcessTable::shared());
    ~TerminalJobWatch();
    TerminalJobWatch(const TerminalJobWatch&) = delete;
    TerminalJobWatch& operator=(const TerminalJobWatch&) = delete;

    // The job watched in the terminal, while it runs or its end has not been looked into yet.
    std::optional<TerminalJobs::Job> watchedJob(const AppInfo& app) const;
    // Looks at the application in this reading; a job found is watched.
    std::optional<TerminalJobs::Job> look(const AppInfo& app, const TerminalJobs::Processes& processes);
    // Forgets every terminal but these processes'.
    void keepOnly(const std::set<pid_t>& terminals);

    // A watched job ended and the terminal runs no other: it is idle from now.
    Signal<> jobsEnded;

private:
    struct Entry;
    bool watch(pid_t terminal, Entry& entry);
    bool armTerminal(pid_t terminal, Entry& entry);
    void forget(Entry& entry);
    void onTerminalActivity();
    void onJobMayHaveEnded(pid_t terminal);
    void lookAgain(pid_t terminal);

    const ProcessTable& table_;
    std::map<pid_t, std::unique_ptr<Entry>> entries_;
    int inotify_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<int, pid_t> terminalWatches_; // watch descriptor: the terminal whose job it watches
    std::shared_ptr<TerminalJobWatch*> self_ = std::make_shared<TerminalJobWatch*>(this);
};

} // namespace orvo
