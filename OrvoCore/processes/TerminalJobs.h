#pragma once

#include "platform/ProcessTable.h"
#include "vocabulary/AppInfo.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace orvo {

// A terminal's running work. Closing a terminal's window on X11 ends what runs in it, so Orvo never
// closes one by its own decision while it runs a job. A terminal is an application that holds the
// master side of the pseudo-terminals its child sessions run on; a job is any work a close would
// end: in those sessions, anything but an interactive shell whose line editor waits for a command
// line (a program the terminal runs, a script, a command string or a command line its shell runs,
// whatever a shell started, running, sleeping or stopped), unless it outlives the close (it ignores
// the hang-up and holds no descriptor on the terminal); outside them, a process of this user that
// holds the terminal open. The terminal's own helper processes are no job. Stateless; any thread.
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
    };

    // One reading of the process table: who is whose child, and who is in which session. Zombies
    // and kernel threads are left out.
    class Processes {
    public:
        explicit Processes(const ProcessTable& table = ProcessTable::shared());
        const ProcessTable& table() const { return table_; }
    const std::vector<ProcessStat>& all() const { return all_; }
        const ProcessStat* find(pid_t pid) const;
        const std::vector<const ProcessStat*>& childrenOf(pid_t pid) const;
        const std::vector<const ProcessStat*>& membersOfSession(pid_t session) const;

    private:
        const ProcessTable& table_;
        std::vector<ProcessStat> all_;
        std::unordered_map<pid_t, const ProcessStat*> byPid_;
        std::unordered_map<pid_t, std::vector<const ProcessStat*>> children_;
        std::unordered_map<pid_t, std::vector<const ProcessStat*>> sessions_;
    };

    // Known for a terminal before its processes are looked at: its desktop entry lists the category
    // "TerminalEmulator", or its program is a terminal Orvo knows. Others are known by what they do.
    static bool isKnownTerminal(const AppInfo& app);
    // Whether the application works as a terminal in this reading: it leads sessions on its ptys.
    static bool isTerminal(const AppInfo& app, const Processes& processes);
    // The job of the terminal's sessions that has run longest (the one likeliest to run on); none
    // when the application is no terminal or its shells all wait at their prompts.
    static std::optional<Job> jobOf(const AppInfo& app, const Processes& processes);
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
