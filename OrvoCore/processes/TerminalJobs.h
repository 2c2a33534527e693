#pragma once

#include "platform/ProcessTable.h"
#include "vocabulary/AppInfo.h"

#include <QString>

#include <sys/types.h>

#include <map>
#include <optional>
#include <vector>

namespace orvo {

// A terminal emulator's running work. Closing a terminal's window on X11 ends what runs in it, so
// Orvo never closes one by its own decision while it runs a job: a process of its tree other than
// the shells it started, in the foreground or the background, running, sleeping or stopped. A
// terminal at its shells' prompts is quit like any other application. Stateless; any thread.
class TerminalJobs {
public:
    struct Job {
        pid_t pid = 0;
        QString name;
    };

    // One reading of the process table: who is whose child.
    class Processes {
    public:
        explicit Processes(const ProcessTable& table = ProcessTable::shared());
        const std::vector<ProcessStat>& childrenOf(pid_t pid) const;

    private:
        std::map<pid_t, std::vector<ProcessStat>> children_;
    };

    // Whether the application is a terminal emulator: its desktop entry lists the category
    // "TerminalEmulator", or its program is a terminal Orvo knows.
    static bool isTerminal(const AppInfo& app);
    // The first job found in the terminal's tree; none when the application is no terminal or sits
    // at its shells' prompts.
    static std::optional<Job> jobOf(const AppInfo& app, const Processes& processes);
    // The same over a reading of its own, taken only for a terminal.
    static std::optional<Job> runningJob(const AppInfo& app, const ProcessTable& table = ProcessTable::shared());

    // A process that is a shell by its name: one of /etc/shells or a shell Orvo knows.
    static bool isShell(const QString& processName);
    // A terminal program by the file name of its executable.
    static bool isTerminalProgram(const QString& executableName);

private:
    static std::optional<Job> jobInTree(const AppInfo& app, const Processes& processes);
};

} // namespace orvo
