#pragma once

#include "platform/ProcessTable.h"

#include <map>
#include <mutex>
#include <set>

#include <cerrno>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvo::test {

// A process table held in memory. Installs itself as ProcessTable::shared() while it lives.
// Counts what is read of it, from any thread, so a test can tell a walk over the whole table from
// reads of a few processes.
class FakeProcessTable final : public ProcessTable {
public:
    struct Reads {
        int walks = 0;                 // snapshot(), allProcessIdentifiers() and instances()
        std::map<pid_t, int> byPid;    // every read that names a process
        std::set<pid_t> pids() const
        {
            std::set<pid_t> out;
            for (const auto& [pid, count] : byPid)
                out.insert(pid);
            return out;
        }
    };

    struct Process {
        pid_t ppid = 1;
        uid_t uid = 0;
        std::uint64_t startTime = 0;
        QStringList arguments{};
        std::optional<QString> executable{};
        double cpuSeconds = 0;
        std::uint64_t residentBytes = 0;
        std::optional<QString> cgroup{};
        std::optional<std::uint32_t> auditSession{};
        // nullopt: the environment cannot be read.
        std::optional<std::map<QString, QString>> environment{};
        QString comm{};
        char state = 'S';
        pid_t pgid = 0;
        pid_t session = 0;
        int ttyNr = 0;
        pid_t tpgid = -1;
        // nullopt: its descriptors cannot be read.
        std::optional<std::vector<int>> ptyMasters{};
        // The slaves it holds open; nullopt: its descriptors cannot be read.
        std::optional<std::vector<int>> ptySlaves = std::vector<int>{};
        std::optional<std::uint64_t> ignoredSignals = 0;
    };

    FakeProcessTable() { ProcessTable::setShared(this); }
    ~FakeProcessTable() override
    {
        ProcessTable::setShared(nullptr);
        for (const auto& [pid, fd] : exitDescriptors_)
            ::close(fd);
    }

    std::map<pid_t, Process> processes;
    // How each pseudo-terminal hands input to its reader; one not listed cannot be read.
    std::map<int, TerminalInput> terminalInput;
    // Where /dev/pts/N is played by a file, for a watch of what is written to it.
    QString pseudoTerminalFolder;

    // A terminal's process with its shell at its prompt: an interactive bash that leads a session
    // on a pty of its own (numbered after it) and holds its foreground.
    void addTerminal(pid_t terminal, pid_t shell, std::uint64_t startTime = 0, const QString& comm = QStringLiteral("xterm"))
    {
        const int pty = shell % 4096;
        processes[terminal] = {.ppid = 1, .startTime = startTime, .comm = comm};
        processes[shell] = {.ppid = terminal, .arguments = {QStringLiteral("bash")}, .comm = QStringLiteral("bash"), .pgid = shell,
                            .session = shell, .ttyNr = (136 << 8) | (pty & 0xff) | ((pty & ~0xff) << 12), .tpgid = shell};
        terminalInput[pty] = TerminalInput::keys; // its line editor waits for a command line
    }
    // A job the shell started, in the background: in its session, in a group of its own.
    void addJob(pid_t job, pid_t shell, const QString& comm, std::uint64_t startTime = 0)
    {
        const Process& leader = processes.at(shell);
        processes[job] = {.ppid = shell, .startTime = startTime, .comm = comm, .pgid = job, .session = leader.session,
                          .ttyNr = leader.ttyNr, .tpgid = leader.tpgid};
    }

    // The process ends: it leaves the table and its exit descriptors become readable.
    void end(pid_t pid)
    {
        processes.erase(pid);
        if (const auto it = exitDescriptors_.find(pid); it != exitDescriptors_.end()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(it->second, &one, sizeof one);
            // The watchers' copies stay readable; a later process under the pid gets one of its own.
            ::close(it->second);
            exitDescriptors_.erase(it);
        }
    }

    Reads reads() const
    {
        std::lock_guard lock(readsLock_);
        return reads_;
    }
    void forgetReads()
    {
        std::lock_guard lock(readsLock_);
        reads_ = {};
    }

    std::vector<pid_t> allProcessIdentifiers() const override
    {
        countWalk();
        std::vector<pid_t> pids;
        for (const auto& [pid, process] : processes)
            pids.push_back(pid);
        return pids;
    }
    std::optional<ProcessStat> stat(pid_t pid) const override
    {
        countRead(pid);
        return statOf(pid);
    }
    std::vector<ProcessStat> snapshot() const override
    {
        countWalk();
        std::vector<ProcessStat> all;
        for (const auto& [pid, process] : processes)
            all.push_back(*statOf(pid));
        return all;
    }
    // A process is told from a later one under its pid by its start time.
    std::optional<std::vector<Instance>> instances() const override
    {
        countWalk();
        std::vector<Instance> all;
        for (const auto& [pid, process] : processes)
            all.push_back({pid, process.startTime + 1});
        return all;
    }
    std::optional<QString> executablePath(pid_t pid) const override
    {
        countRead(pid);
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : it->second.executable;
    }
    std::optional<QStringList> arguments(pid_t pid) const override
    {
        countRead(pid);
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : std::optional<QStringList>(it->second.arguments);
    }
    std::optional<QString> cgroup(pid_t pid) const override
    {
        countRead(pid);
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : it->second.cgroup;
    }
    std::optional<QString> environmentValue(pid_t pid, const QString& name) const override
    {
        const auto values = environmentValues(pid, {name});
        if (!values || !values->count(name))
            return std::nullopt;
        return values->at(name);
    }
    std::optional<std::map<QString, QString>> environmentValues(pid_t pid, const QStringList& names) const override
    {
        countRead(pid);
        const auto it = processes.find(pid);
        if (it == processes.end() || !it->second.environment)
            return std::nullopt;
        std::map<QString, QString> values;
        for (const QString& name : names)
            if (const auto value = it->second.environment->find(name); value != it->second.environment->end())
                values.emplace(name, value->second);
        return values;
    }
    std::optional<std::uint32_t> auditSessionId(pid_t pid) const override
    {
        countRead(pid);
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : it->second.auditSession;
    }
    std::optional<std::vector<int>> pseudoTerminalMasters(pid_t pid) const override
    {
        countRead(pid);
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : it->second.ptyMasters;
    }
    std::optional<std::vector<int>> pseudoTerminalSlaves(pid_t pid) const override
    {
        countRead(pid);
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : it->second.ptySlaves;
    }
    std::optional<std::vector<pid_t>> children(pid_t pid) const override
    {
        countRead(pid);
        if (!processes.count(pid))
            return std::nullopt;
        std::vector<pid_t> found;
        for (const auto& [child, process] : processes)
            if (process.ppid == pid)
                found.push_back(child);
        return found;
    }
    std::optional<std::uint64_t> ignoredSignals(pid_t pid) const override
    {
        countRead(pid);
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : it->second.ignoredSignals;
    }
    std::optional<TerminalInput> pseudoTerminalInput(int index) const override
    {
        const auto it = terminalInput.find(index);
        return it == terminalInput.end() ? std::nullopt : std::optional<TerminalInput>(it->second);
    }
    QString pseudoTerminalPath(int index) const override
    {
        return pseudoTerminalFolder.isEmpty() ? ProcessTable::pseudoTerminalPath(index) : pseudoTerminalFolder + QStringLiteral("/%1").arg(index);
    }
    QStringList pseudoTerminalMultiplexerPaths() const override
    {
        return pseudoTerminalFolder.isEmpty() ? ProcessTable::pseudoTerminalMultiplexerPaths()
                                              : QStringList{pseudoTerminalFolder + QStringLiteral("/ptmx")};
    }
    // An event descriptor that end() makes readable, as a pidfd becomes at the exit.
    int openExitDescriptor(pid_t pid) const override
    {
        if (!processes.count(pid)) {
            errno = ESRCH;
            return -1;
        }
        auto it = exitDescriptors_.find(pid);
        if (it == exitDescriptors_.end())
            it = exitDescriptors_.emplace(pid, ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)).first;
        return it->second < 0 ? -1 : ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
    }
    // The processes whose cgroup is the path, or lies below it within the same unit.
    std::optional<std::vector<pid_t>> cgroupProcesses(const QString& cgroupPath) const override
    {
        std::vector<pid_t> pids;
        for (const auto& [pid, process] : processes) {
            const auto& path = process.cgroup;
            if (path && (*path == cgroupPath
                         || (path->startsWith(cgroupPath + QLatin1Char('/')) && systemdUnitOfCgroup(*path) == systemdUnitOfCgroup(cgroupPath))))
                pids.push_back(pid);
        }
        return pids;
    }

private:
    std::optional<ProcessStat> statOf(pid_t pid) const
    {
        const auto it = processes.find(pid);
        if (it == processes.end())
            return std::nullopt;
        ProcessStat stat;
        stat.pid = pid;
        stat.ppid = it->second.ppid;
        stat.comm = it->second.comm;
        stat.state = it->second.state;
        stat.uid = it->second.uid;
        stat.startTime = it->second.startTime;
        stat.cpuSeconds = it->second.cpuSeconds;
        stat.residentBytes = it->second.residentBytes;
        stat.pgid = it->second.pgid;
        stat.session = it->second.session;
        stat.ttyNr = it->second.ttyNr;
        stat.tpgid = it->second.tpgid;
        return stat;
    }
    void countWalk() const
    {
        std::lock_guard lock(readsLock_);
        ++reads_.walks;
    }
    void countRead(pid_t pid) const
    {
        std::lock_guard lock(readsLock_);
        ++reads_.byPid[pid];
    }

    mutable std::mutex readsLock_;
    mutable Reads reads_;
    mutable std::map<pid_t, int> exitDescriptors_;
};

} // namespace orvo::test
