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

namespace orvo {

class ProcessExitWatcher;

// The jobs found in terminals, each watched until it ends, so that a terminal that runs one costs
// nothing while it runs: the terminal is looked at again when its job ends (no sooner than
// minimumLookInterval after the last look, so a loop of short jobs is not followed job by job),
// and its owner is told once it runs none. A job no exit tells the end of (a shell's own work, a
// kernel that gives no exit descriptor) is not known here: its terminal is looked at whenever it
// is asked about. Main thread only.
class TerminalJobWatch {
public:
    static constexpr double minimumLookInterval = 2.0;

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
    void onJobExited(pid_t terminal);
    void lookAgain(pid_t terminal);

    const ProcessTable& table_;
    std::map<pid_t, std::unique_ptr<Entry>> entries_;
    std::shared_ptr<TerminalJobWatch*> self_ = std::make_shared<TerminalJobWatch*>(this);
};

} // namespace orvo
