#pragma once

#include "platform/ProcessTable.h"
#include "vocabulary/AppInfo.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvo {

// A terminal's running work. Closing a terminal's window on X11 ends what runs in it, so Orvo never
// closes one by its own decision while it runs a job. A terminal is an application that holds the
// master side of the pseudo-terminals its child sessions run on; a job is any work a close would
// end: in those sessions, anything but an interactive shell whose line editor waits for a command
// line (a program the terminal runs, a script, a command string or a command line its shell runs,
// whatever a shell started, running, sleeping or stopped), unless it outlives the close (it ignores
// the hang-up and holds no descriptor on the terminal); outside them, a process of this user that
// holds the terminal open. The terminal's own helper processes are no job. Keeps nothing of its
// own; any thread.
class TerminalJobs {
public:
    struct Job {
        pid_t pid = 0;
        std::uint64_t startTime = 0;
        QString name;
        // The work is the shell's own command line (a loop, a builtin): no process ends with it.
        bool isShellsOwnWork = false;
        // The job leads its session: it may come to a shell's prompt without ending (the shell's
        // own work, a command that execs an interactive shell), and then writes to its terminal.
        bool leadsSession = false;
        // The pseudo-terminal of the job's session, or the one it holds open.
        std::optional<int> pty;
        // The session it runs in.
        pid_t session = 0;
    };

    // One reading of the process table: who is whose child, and who is in which session. Zombies
    // and kernel threads are left out. A reading kept between looks is brought up to the moment by
    // update(), at the cost of what changed rather than of the machine's processes. One thread.
    class Processes {
    public:
        // Every process, read now.
        explicit Processes(const ProcessTable& table = ProcessTable::shared());
        // The table's listing tells the processes started since, and those whose parent ended;
        // they are read now. Every other process is read again when a look first asks for it
        // (find, childrenOf, membersOfSession), and keeps until then what was read of it: when
        // it started, and a session it can only leave, never join. A table that cannot tell a
        // process from a later one under its pid is read whole.
        void update();
        const ProcessTable& table() const { return table_; }
        // Has every process read again when a look next asks for it, without a listing: the
        // processes started since are not seen, but for the children readChildren takes in.
        void renew() { ++update_; }
        // Takes in the process's children as the kernel lists them now, each read: how a look that
        // need not see the whole table learns of a job just started. False when the table cannot
        // list them.
        bool readChildren(pid_t pid) const;
        // The process as it is now; nullptr when it is gone.
        const ProcessStat* find(pid_t pid) const;
        std::vector<const ProcessStat*> childrenOf(pid_t pid) const;
        std::vector<const ProcessStat*> membersOfSession(pid_t session) const;
        // Every process, as last read.
        template <typename Visit>
        void forEachAsRead(Visit&& visit) const
        {
            for (const auto& [pid, record] : records_)
                if (record.counts)
                    visit(record.stat);
        }
        std::size_t size() const { return records_.size(); }
        // A mark of the reading as it stands, and the processes read after a mark was taken (found
        // new, or read again), as they were last read: all a look that took the mark has not seen.
        // nullopt once the reading no longer knows them all, or for another reading's mark.
        struct Mark {
            std::uint64_t reading = 0;
            std::uint64_t read = 0;
            bool operator==(const Mark&) const = default;
        };
        Mark mark() const { return {id_, reads_}; }
        std::optional<std::vector<const ProcessStat*>> readSince(const Mark& mark) const;

    private:
        struct Record {
            ProcessStat stat;
            std::uint64_t instance = 0;       // the listing's number for it; 0: not known
            std::uint64_t parentInstance = 0; // the same of its parent when it was read
            std::uint64_t readIn = 0;         // the update it was last read in
            std::uint64_t listedIn = 0;       // the update whose listing last named it
            bool counts = false;              // neither a zombie nor a kernel thread
        };
        const Record* refresh(pid_t pid) const;
        void store(Record& record, const ProcessStat& stat) const;
        void link(const Record& record) const;
        void unlink(const Record& record) const;

        const ProcessTable& table_;
        const std::uint64_t id_;
        std::uint64_t update_ = 0;
        mutable std::uint64_t reads_ = 0;
        mutable std::deque<std::pair<std::uint64_t, pid_t>> readLog_; // each read and its process
        mutable std::unordered_map<pid_t, Record> records_;
        mutable std::unordered_map<pid_t, std::vector<pid_t>> children_;
        mutable std::unordered_map<pid_t, std::vector<pid_t>> sessions_;
    };

    // What a terminal's search for its work outside its sessions found: the processes read there
    // that held none of its terminals. A process outside the sessions gets a terminal from them or
    // by opening it, so once seen without it, it counts again only after the terminal was opened.
    // A later search handed this reads the other processes alone.
    struct OutsideSearch {
        std::set<int> ptys;
        std::set<std::pair<pid_t, std::uint64_t>> without; // pid and start time
        std::optional<Processes::Mark> searched;           // the reading as the search left it

        // The next search reads every process again: the terminal was opened.
        void forget()
        {
            without.clear();
            searched.reset();
        }
    };

    // Known for a terminal before its processes are looked at: its desktop entry lists the category
    // "TerminalEmulator", or its program is a terminal Orvo knows. Others are known by what they do.
    static bool isKnownTerminal(const AppInfo& app);
    // Whether the application works as a terminal in this reading: it leads sessions on its ptys.
    static bool isTerminal(const AppInfo& app, const Processes& processes);
    // The job of the terminal's sessions that has run longest (the one likeliest to run on); none
    // when the application is no terminal or its shells all wait at their prompts.
    // With an earlier search's findings, only the processes outside the sessions it did not read
    // are read; the findings are brought up to date.
    static std::optional<Job> jobOf(const AppInfo& app, const Processes& processes, OutsideSearch* search = nullptr);
    // The same over a reading of its own.
    static std::optional<Job> runningJob(const AppInfo& app, const ProcessTable& table = ProcessTable::shared());

    // A process that is a shell by its name: one of /etc/shells or a shell Orvo knows.
    static bool isShell(const QString& processName);
    // A terminal program by the file name of its executable.
    static bool isTerminalProgram(const QString& executableName);
    // Whether a shell's command line (its argv) has it read commands from its terminal: neither a
    // script nor a command string (-c) is given.
    static bool readsCommandsFromTerminal(const QStringList& arguments);

    // Whether a process a close of its terminal would leave running: it ignores the hang-up and
    // holds no descriptor on the terminal. Unread, it would not.
    static bool outlivesClose(const ProcessStat& process, int pty, const ProcessTable& table);

private:
    struct Sessions {
        std::vector<pid_t> leaders; // of the sessions the terminal's pseudo-terminals carry
        std::set<pid_t> own;        // the terminal's own processes
    };
    static Sessions sessionsOf(const AppInfo& app, const Processes& processes);
};

} // namespace orvo
