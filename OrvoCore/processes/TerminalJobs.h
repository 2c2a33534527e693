#pragma once

#include "platform/ProcessTable.h"
#include "vocabulary/AppInfo.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace orvo {

// A terminal's running work. Closing a terminal's window on X11 ends what runs in it, so Orvo never
// closes one by its own decision while it runs a job. A terminal is an application that holds the
// master side of the pseudo-terminals its child sessions run on; a job is any work of those
// sessions other than an interactive shell waiting at its prompt: a program the terminal runs, a
// script or command string its shell runs, whatever a shell started in the foreground or the
// background, running, sleeping or stopped. The terminal's own helper processes, outside those
// sessions, are no job. Stateless; any thread.
class TerminalJobs {
public:
    struct Job {
        pid_t pid = 0;
        std::uint64_t startTime = 0;
        QString name;
        // The work is the shell's own, at its prompt (a loop it runs itself): no process ends with it.
        bool isShellsOwnWork = false;
    };

    // One reading of the process table: who is whose child, and who is in which session. Zombies
    // and kernel threads are left out.
    class Processes {
    public:
        explicit Processes(const ProcessTable& table = ProcessTable::shared());
        const ProcessTable& table() const { return table_; }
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

private:
    // The sessions the terminal's pseudo-terminals carry, by their leaders.
    static std::vector<pid_t> sessionsOf(const AppInfo& app, const Processes& processes);
};

} // namespace orvo
