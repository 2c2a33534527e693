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
// terminal that keeps being written to while its job runs, or runs one job after another, is looked
// at ever less often, up to maximumLookInterval apart; so a loop of short jobs or a stream of output
// is not followed step by step. Its owner is told once the terminal runs no job. A job whose end cannot be watched (a
// kernel without exit descriptors, a terminal that cannot be watched) is not kept here: its
// terminal is looked at whenever it is asked about.
//
// Between jobs it keeps what each application's last look found, and looks again only on a sign
// that something changed: its terminals were read from, written to or opened, or a terminal was
// made anywhere (a new session may be starting); until then the last look stands. It also keeps
// what the last search outside a terminal's sessions saw, and the reading of the process table the
// looks rest on, each brought up to date by what changed since. The signs are read at each look
// and never wake anyone. Main thread only.
class TerminalJobWatch {
public:
    static constexpr double minimumLookInterval = 2.0;
    static constexpr double maximumLookInterval = 32.0;

    // A terminal made anywhere makes every application due for a look for this long: the time a
    // program takes to start a session on a terminal it opened.
    static constexpr double newTerminalLookSpan = 10.0;

    // How far a look goes: on a sign only, and then outside the terminal's sessions to the
    // processes its last search did not see without the terminal; or all the way, whatever the
    // signs (a look a quit rests on).
    enum class Search { sinceLastLook, everything };
    // The looks of one pass share one reading of the process table, made at the first that reads.
    struct Pass {
        bool signsRead = false;
        bool tableRead = false;
    };

    explicit TerminalJobWatch(const ProcessTable& table = ProcessTable::shared());
    ~TerminalJobWatch();
    TerminalJobWatch(const TerminalJobWatch&) = delete;
    TerminalJobWatch& operator=(const TerminalJobWatch&) = delete;

    // The job watched in the terminal, while it runs or its end has not been looked into yet.
    std::optional<TerminalJobs::Job> watchedJob(const AppInfo& app) const;
    // Looks at the application (when due); a job found is watched.
    std::optional<TerminalJobs::Job> look(const AppInfo& app, Pass& pass, Search search = Search::sinceLastLook);
    // Forgets every terminal but these processes'.
    void keepOnly(const std::set<pid_t>& terminals);

    // A watched job ended and the terminal runs no other: it is idle from now.
    Signal<> jobsEnded;

private:
    struct Entry;
    struct Looked;
    const TerminalJobs::Processes& readProcesses();
    Looked& lookedAt(const AppInfo& app);
    bool isDue(const Looked& looked) const;
    std::optional<TerminalJobs::Job> jobOf(const AppInfo& app, const TerminalJobs::Processes& processes, Search search);
    void readSigns(std::optional<pid_t> looker);
    void watchSigns(pid_t terminal, Looked& looked);
    void unwatchSigns(Looked& looked);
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
    std::optional<TerminalJobs::Processes> processes_;
    std::map<pid_t, std::unique_ptr<Looked>> looked_;
    int signs_ = -1;                   // inotify of the signs, read without waiting
    std::map<int, pid_t> signWatches_; // watch descriptor: the terminal whose pty it watches
    std::set<int> madeWatches_;        // watch descriptors of the pty multiplexers
    double terminalMadeAt_;
    std::shared_ptr<TerminalJobWatch*> self_ = std::make_shared<TerminalJobWatch*>(this);
};

} // namespace orvo
