#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

// One process as /proc/<pid>/stat and statm describe it.
struct ProcessStat {
    pid_t pid = 0;
    pid_t ppid = 0;
    QString comm;                 // the kernel's short name; may hold any bytes but NUL
    char state = '?';             // 'R', 'S', 'Z', ...
    std::uint64_t startTime = 0;  // field 22, clock ticks since boot: with the pid, the process's identity
    double cpuSeconds = 0;        // utime + stime
    std::uint64_t residentBytes = 0;
    uid_t uid = 0;                // owner of /proc/<pid>: the effective user (root when not dumpable)
    bool kernelThread = false;    // PF_KTHREAD in field 9: it has no executable and never will
    pid_t pgid = 0;               // process group
    pid_t session = 0;            // session: the pid of the process that leads it
    int ttyNr = 0;                // the controlling terminal's device number, as field 7 encodes it; 0: none
    pid_t tpgid = -1;             // the foreground process group of that terminal; -1: none

    bool isZombie() const { return state == 'Z' || state == 'X' || state == 'x'; }
    // The number of the pseudo-terminal (/dev/pts/N) that is its controlling terminal, if one is.
    std::optional<int> pseudoTerminalIndex() const;
};

// The kernel's process table. The Linux implementation reads a /proc tree whose root can be moved
// for tests; a process that vanishes mid-read answers nullopt, never a half-filled record.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    virtual std::vector<pid_t> allProcessIdentifiers() const = 0;
    virtual std::optional<ProcessStat> stat(pid_t pid) const = 0;
    // The same without the owner (uid stays 0), which costs a system call of its own.
    virtual std::optional<ProcessStat> statWithoutOwner(pid_t pid) const { return stat(pid); }
    // Every process at once; cheaper than stat() per pid.
    virtual std::vector<ProcessStat> snapshot() const = 0;
    // The same without the owners (uid stays 0), for a walk that does not need them: reading the
    // owner is a system call per process of its own. A table that cannot leave them out answers
    // snapshot().
    virtual std::vector<ProcessStat> snapshotWithoutOwners() const { return snapshot(); }
    // Every pid, in pid order, with a number that tells the process holding it from one that holds
    // it later (the inode of its /proc entry), read from the directory alone: no file per process.
    // A process keeps its number while the kernel keeps its entry and may get a new one after; a
    // new process under the pid always gets a new one. nullopt: the table cannot tell.
    struct Instance {
        pid_t pid = 0;
        std::uint64_t id = 0;
    };
    virtual std::optional<std::vector<Instance>> instances() const { return std::nullopt; }
    virtual std::optional<QString> executablePath(pid_t pid) const = 0;
    // The executable link told apart from a failed read: a process that has none (a kernel thread,
    // a zombie) will not have one later, while a link we may not read (another user's process) may
    // become readable. A table that cannot tell answers unreadable for every failed read.
    struct ExecutableLink {
        enum class State { path, none, unreadable } state = State::unreadable;
        QString path;
    };
    virtual ExecutableLink executableLink(pid_t pid) const;
    virtual std::optional<QStringList> arguments(pid_t pid) const = 0;
    // The cgroup path: the unified hierarchy's ("0::"), else the "name=systemd" one.
    virtual std::optional<QString> cgroup(pid_t pid) const = 0;
    virtual std::optional<QString> environmentValue(pid_t pid, const QString& name) const = 0;
    // The named variables in one read of the environment; a variable that is not set is absent.
    // nullopt when the environment cannot be read (gone, another user's, larger than the cap), which
    // a table that knows no environments answers always.
    virtual std::optional<std::map<QString, QString>> environmentValues(pid_t pid, const QStringList& names) const;
    // The audit session id (/proc/<pid>/sessionid); nullopt when it is unset or cannot be read.
    virtual std::optional<std::uint32_t> auditSessionId(pid_t pid) const;
    // The processes of a cgroup (a path as cgroup() answers it) and of its sub-groups that are no
    // systemd unit of their own; nullopt when the cgroup tree cannot be read, which a table that
    // knows no cgroup tree answers always.
    virtual std::optional<std::vector<pid_t>> cgroupProcesses(const QString& cgroupPath) const;
    // The pseudo-terminals whose master side the process holds open, by number (/dev/pts/N), -1
    // for one whose number the kernel does not tell; nullopt when its descriptors cannot be read,
    // which a table that knows no descriptors answers always.
    virtual std::optional<std::vector<int>> pseudoTerminalMasters(pid_t pid) const;
    // The pseudo-terminals whose slave side (/dev/pts/N) the process holds open, by number; nullopt
    // as for the masters.
    virtual std::optional<std::vector<int>> pseudoTerminalSlaves(pid_t pid) const;
    // The process's children as the kernel lists them (those of each of its threads); nullopt when
    // it is gone or the kernel does not list them, which a table that knows no such list answers
    // always.
    virtual std::optional<std::vector<pid_t>> children(pid_t pid) const;
    // The signals the process ignores (SigIgn: bit n-1 for signal n); nullopt when unreadable.
    virtual std::optional<std::uint64_t> ignoredSignals(pid_t pid) const;
    // How the pseudo-terminal /dev/pts/N hands input to its reader: whole lines (canonical mode, the
    // kernel echoing) or key by key unechoed, as a line editor sets it while it waits for a command
    // line. Read without changing anything, and only of a terminal of this program's user; nullopt
    // when it cannot be read, which a table that knows no terminals answers always.
    enum class TerminalInput { lines, keys };
    virtual std::optional<TerminalInput> pseudoTerminalInput(int index) const;
    // Where the slave side of /dev/pts/N is found, to watch what is read from and written to it.
    virtual QString pseudoTerminalPath(int index) const;
    // The multiplexers that make a pseudo-terminal each time they are opened, to watch for new ones.
    virtual QStringList pseudoTerminalMultiplexerPaths() const;
    // A descriptor that becomes readable once the process has ended (a pidfd), owned by the caller;
    // -1 with errno set when there is none (ESRCH: no such process). A table that cannot give one
    // answers -1 always (ENOSYS), and its processes are watched by polling.
    virtual int openExitDescriptor(pid_t pid) const;

    static ProcessTable& shared();
    // Where the table reads per-process files such as <pid>/root/.flatpak-info.
    virtual QString procRoot() const { return QStringLiteral("/proc"); }

    // Tests install their own; nullptr restores the real one.
    static void setShared(ProcessTable* table);
    // Changes with every setShared(), so what was cached from one shared table is not taken for
    // facts of the next.
    static std::uint64_t sharedGeneration();
};

// The number a listing (in pid order, as instances() gives it) has for the pid; 0 when it lists none.
std::uint64_t listedInstance(const std::vector<ProcessTable::Instance>& listing, pid_t pid);

// One listing of a table's directory shared by everyone who lists that table on this thread while
// the scope is open: a refresh whose parts each want the live pids (the workspace's scan for new
// processes, the sampler forgetting the gone ones) walks /proc once instead of once per part. The
// listing is as old as the scope; open one only around work that takes a moment's view anyway.
class ProcessListingScope {
public:
    explicit ProcessListingScope(const ProcessTable& table);
    ~ProcessListingScope();
    ProcessListingScope(const ProcessListingScope&) = delete;
    ProcessListingScope& operator=(const ProcessListingScope&) = delete;

    // The table's instances(): the open scope's listing of this table, made at its first use, or
    // else a walk of its own.
    static std::optional<std::vector<ProcessTable::Instance>> instances(const ProcessTable& table);
    // Every pid of the table, in pid order, the same way.
    static std::vector<pid_t> pids(const ProcessTable& table);
    // The open scope's listing of the table, made now if it was not yet; nullopt when no scope of
    // the table is open (or the table cannot tell instances).
    static std::optional<std::vector<ProcessTable::Instance>> openListing(const ProcessTable& table);

private:
    static ProcessListingScope* openFor(const ProcessTable& table);
    const std::optional<std::vector<ProcessTable::Instance>>& listing();

    const ProcessTable& table_;
    ProcessListingScope* outer_;
    bool listed_ = false;
    std::optional<std::vector<ProcessTable::Instance>> instances_;
    std::optional<std::vector<pid_t>> pids_; // of a table without instances
};

// The login session a process belongs to: the logind session of its cgroup (a session-<id>.scope),
// else its audit session id, which logind also takes as the session's id where auditing is on.
// nullopt when it has neither.
std::optional<QString> loginSession(const ProcessTable& table, pid_t pid);
// The logind session named by a cgroup path, if it runs in one.
std::optional<QString> loginSessionOfCgroup(const QString& cgroupPath);
// The cgroup path of the systemd unit (the deepest .scope or .service) a cgroup path lies in;
// nullopt when it lies in none.
std::optional<QString> systemdUnitOfCgroup(const QString& cgroupPath);

// Kill safety: every signal to another process goes through here.
enum class SignalOutcome {
    sent,
    gone,        // ESRCH, a zombie, or a different process now holds the pid
    refused,     // a pid that must never be signalled (EINVAL)
    notPermitted // EPERM: the process is alive but not ours
};

// Refuses pid <= 1 and our own pid; when startTime is given, a pid whose current start time differs
// counts as gone and is not signalled. Signals one process, never a group.
SignalOutcome signalProcess(pid_t pid, std::optional<std::uint64_t> startTime, int signal,
                            const ProcessTable& table = ProcessTable::shared());

// Alive unless ESRCH, a zombie, or (with startTime) another process holds the pid. EPERM is alive.
bool isProcessAlive(pid_t pid, std::optional<std::uint64_t> startTime = std::nullopt,
                    const ProcessTable& table = ProcessTable::shared());

} // namespace orvo
