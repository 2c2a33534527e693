/*
 * Answers questions about processes from a /proc-style tree and a cgroup tree, and uses those
 * answers to signal or probe a process. Queries for one pid build a path under the root, read the
 * text the kernel writes there and parse it; listings walk the root directory once and hand its
 * entries on. An empty optional means that the table cannot tell, while an empty list means that
 * there is nothing to list. Callers reach the table through one process-wide pointer, which can be
 * replaced, and a scope on the current thread can hold one listing for several callers. Start
 * times tie a pid from an earlier listing to the same process, because the kernel reuses pids.
 */
#include "platform/proc/LinuxProcessTable.h"

#include "platform/proc/ProcStatReader.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
// Headers older than the system call lack its number. A kernel without the call answers ENOSYS,
// and signalProcess() then goes by kill().
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace orvo {

namespace {

// cmdline and environ can be as large as the argument space; cgroup is small.
constexpr std::size_t kMaxTextFileSize = 4 * 1024 * 1024;

using procfs::parseNumber;

// Makes a record that owns its text: comm is copied into a QString, so the record stays valid when
// walk() reuses its reader for the next pid.
ProcessStat processStat(const procfs::StatLine& line)
{
    ProcessStat stat;
    stat.pid = line.pid;
    stat.ppid = line.ppid;
    stat.comm = QString::fromUtf8(line.comm.data(), qsizetype(line.comm.size()));
    stat.state = line.state;
    stat.startTime = line.startTime;
    stat.cpuSeconds = line.cpuSeconds;
    stat.residentBytes = line.residentBytes;
    stat.uid = line.uid;
    stat.kernelThread = line.kernelThread;
    stat.pgid = line.pgid;
    stat.session = line.session;
    stat.ttyNr = line.ttyNr;
    stat.tpgid = line.tpgid;
    return stat;
}

std::string encodedRoot(const QString& root) { return QFile::encodeName(root).toStdString(); }

// Root "/proc", pid 42 and leaf "stat" give "/proc/42/stat". The pid is not checked here, so
// callers refuse zero and negative ones where it matters.
std::string pidPath(const QString& root, pid_t pid, const char* leaf)
{
    std::string path = encodedRoot(root);
    path += '/';
    path += std::to_string(pid);
    path += '/';
    path += leaf;
    return path;
}

// Reads to the end in chunks, since files under /proc report no useful size beforehand. An empty
// file gives an empty array; nullopt is kept for a file that cannot be opened, fails while being
// read or exceeds the limit.
std::optional<QByteArray> readWholeFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray data;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        // Checked before appending, so exactly 4 MiB still passes. A larger file is given up as a
        // whole, because callers would take a shortened text for the complete one.
        if (std::size_t(data.size()) + std::size_t(got) > kMaxTextFileSize) {
            ::close(fd);
            return std::nullopt;
        }
        data.append(chunk, got);
    }
    ::close(fd);
    return data;
}

// NUL-separated fields; a final NUL ends the last field rather than starting an empty one.
std::vector<QByteArray> splitOnNul(const QByteArray& data)
{
    std::vector<QByteArray> parts;
    qsizetype start = 0;
    // "a\0\0b\0" gives "a", "" and "b": the empty field in the middle is kept, which matters for
    // empty command line arguments. Text without a final NUL ends at its size, and start then
    // passes the end and stops the loop.
    while (start < data.size()) {
        qsizetype nul = data.indexOf('\0', start);
        if (nul < 0)
            nul = data.size();
        parts.push_back(data.mid(start, nul - start));
        start = nul + 1;
    }
    return parts;
}

// A unit's cgroup is walked this far at most.
constexpr int kMaxCgroupDirectories = 256;

// Slices count here, though systemdUnitOfCgroup() passes over them: the walk in cgroupProcesses()
// has to stop at every kind of nested unit.
bool isUnitDirectory(std::string_view name)
{
    return name.ends_with(".scope") || name.ends_with(".service") || name.ends_with(".slice");
}

// Appends the pids of <dir>/cgroup.procs; false when it cannot be read.
bool readCgroupProcs(const std::string& dir, std::vector<pid_t>& pids)
{
    const auto data = readWholeFile(dir + "/cgroup.procs");
    if (!data)
        return false;
    // The text after the last newline is empty and skipped. The kernel writes 0 for a process
    // outside the reader's pid namespace, and the test for a positive pid drops it.
    for (const QByteArray& line : data->split('\n')) {
        const QByteArray text = line.trimmed();
        pid_t pid = 0;
        if (!text.isEmpty() && parseNumber(std::string_view(text.constData(), std::size_t(text.size())), pid) && pid > 0)
            pids.push_back(pid);
    }
    return true;
}

// Null means that no table was installed and shared() uses its own. The pointer is not owned, so
// an installed table has to outlive its use.
std::atomic<ProcessTable*>& installedTable()
{
    static std::atomic<ProcessTable*> table{nullptr};
    return table;
}

int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

// The identity check for a pid taken from an earlier listing: same start time, and not a zombie.
enum class Identity { same, gone };

// With a start time, a process whose stat cannot be read counts as gone. Without one there is
// nothing to compare, so an unreadable stat passes as the same and the caller's next system call
// decides. A zombie is gone either way.
Identity checkIdentity(pid_t pid, std::optional<std::uint64_t> startTime, const ProcessTable& table)
{
    const auto current = table.stat(pid);
    if (startTime && (!current || current->startTime != *startTime))
        return Identity::gone;
    if (current && current->isZombie())
        return Identity::gone;
    return Identity::same;
}

} // namespace

ProcessTable& ProcessTable::shared()
{
    if (ProcessTable* table = installedTable().load(std::memory_order_acquire))
        return *table;
    // Built on the first call that finds no installed table, then kept for the life of the
    // program. The acquire load above pairs with the release store in setShared(), so a table
    // built before it was installed is seen complete.
    static LinuxProcessTable linuxTable;
    return linuxTable;
}

namespace {
std::atomic<std::uint64_t>& tableGeneration()
{
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}
} // namespace

void ProcessTable::setShared(ProcessTable* table)
{
    // The table is stored before the generation rises: a thread that sees the new generation
    // through sharedGeneration() then also gets the new table, or a later one, from shared(). Null
    // brings the built-in table back.
    installedTable().store(table, std::memory_order_release);
    tableGeneration().fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t ProcessTable::sharedGeneration() { return tableGeneration().load(std::memory_order_acquire); }

namespace {
// One chain of open scopes per thread, linked through outer_, so a listing is not shared between
// threads and needs no lock.
thread_local ProcessListingScope* innermostListingScope = nullptr;
} // namespace

ProcessListingScope::ProcessListingScope(const ProcessTable& table) : table_(table), outer_(innermostListingScope)
{
    innermostListingScope = this;
}

// Restores the scope that was innermost at construction. This keeps the chain right only if scopes
// end on the thread that opened them, in reverse order, as local variables do.
ProcessListingScope::~ProcessListingScope() { innermostListingScope = outer_; }

ProcessListingScope* ProcessListingScope::openFor(const ProcessTable& table)
{
    // Tables are compared by address. A scope for another table is passed over, so an outer scope
    // still serves its table from within an inner one for a different table.
    for (ProcessListingScope* scope = innermostListingScope; scope; scope = scope->outer_)
        if (&scope->table_ == &table)
            return scope;
    return nullptr;
}

const std::optional<std::vector<ProcessTable::Instance>>& ProcessListingScope::listing()
{
    // A separate flag, because an empty optional is a result too: a table that could not list its
    // instances is not asked again within the scope.
    if (!listed_) {
        instances_ = table_.instances();
        listed_ = true;
    }
    return instances_;
}

std::optional<std::vector<ProcessTable::Instance>> ProcessListingScope::instances(const ProcessTable& table)
{
    ProcessListingScope* scope = openFor(table);
    return scope ? scope->listing() : table.instances();
}

std::uint64_t listedInstance(const std::vector<ProcessTable::Instance>& listing, pid_t pid)
{
    // A binary search, so the listing must be ordered by rising pid. With pids 10 and 20, asking
    // for 15 lands on 20, which does not match, and the answer is 0 for "not listed".
    const auto it = std::lower_bound(listing.begin(), listing.end(), pid,
                                     [](const ProcessTable::Instance& i, pid_t p) { return i.pid < p; });
    return it != listing.end() && it->pid == pid ? it->id : 0;
}

std::optional<std::vector<ProcessTable::Instance>> ProcessListingScope::openListing(const ProcessTable& table)
{
    // Unlike instances(), this does not ask the table when no scope is open for it. An open scope
    // that has not listed yet does so now.
    ProcessListingScope* scope = openFor(table);
    return scope ? scope->listing() : std::nullopt;
}

std::vector<pid_t> ProcessListingScope::pids(const ProcessTable& table)
{
    ProcessListingScope* scope = openFor(table);
    if (!scope)
        return table.allProcessIdentifiers();
    // The call fills instances_ where needed, which is why the lines below may read it directly.
    if (scope->listing()) {
        std::vector<pid_t> pids;
        pids.reserve(scope->instances_->size());
        for (const ProcessTable::Instance& instance : *scope->instances_)
            pids.push_back(instance.pid);
        return pids;
    }
    // A table that cannot tell instances lists its pids once per scope all the same.
    if (!scope->pids_)
        scope->pids_ = table.allProcessIdentifiers();
    return *scope->pids_;
}

// encodedRoot_ is computed from root_, as the parameter has been moved from by then; root_
// therefore has to be declared before encodedRoot_ in the class.
LinuxProcessTable::LinuxProcessTable(QString root, QString cgroupRoot)
    : root_(std::move(root)), cgroupRoot_(std::move(cgroupRoot)), encodedRoot_(encodedRoot(root_))
{
}

std::vector<pid_t> LinuxProcessTable::allProcessIdentifiers() const
{
    std::vector<pid_t> pids;
    DIR* dir = ::opendir(encodedRoot(root_).c_str());
    if (!dir)
        return pids;
    const auto entries = procfs::pidEntries(dir);
    ::closedir(dir);
    pids.reserve(entries.size());
    for (const procfs::PidEntry& entry : entries)
        pids.push_back(entry.pid);
    return pids;
}

std::optional<ProcessStat> LinuxProcessTable::stat(pid_t pid) const
{
    return readStat(pid, true);
}

std::optional<ProcessStat> LinuxProcessTable::statWithoutOwner(pid_t pid) const
{
    return readStat(pid, false);
}

std::optional<ProcessStat> LinuxProcessTable::readStat(pid_t pid, bool withOwner) const
{
    // Zero and negative values name no single process, so they are refused before a path is made
    // from them.
    if (pid <= 0)
        return std::nullopt;
    procfs::StatReader reader;
    if (!reader.read(AT_FDCWD, pidPath(root_, pid, "stat").c_str(), pid, withOwner ? procfs::Owner::read : procfs::Owner::skipped))
        return std::nullopt;
    return processStat(reader.line());
}

std::vector<ProcessStat> LinuxProcessTable::snapshot() const
{
    return walk(true);
}

std::vector<ProcessStat> LinuxProcessTable::snapshotWithoutOwners() const
{
    return walk(false);
}

std::optional<std::vector<ProcessTable::Instance>> LinuxProcessTable::instances() const
{
    DIR* dir = ::opendir(encodedRoot(root_).c_str());
    // A root that cannot be opened gives nullopt here, while allProcessIdentifiers() answers an
    // empty list for it. ProcessListingScope::pids() relies on the difference to choose its
    // source.
    if (!dir)
        return std::nullopt;
    const auto entries = procfs::pidEntries(dir);
    ::closedir(dir);
    std::vector<Instance> instances;
    instances.reserve(entries.size());
    for (const procfs::PidEntry& entry : entries)
        instances.push_back({entry.pid, entry.inode});
    return instances;
}

std::vector<ProcessStat> LinuxProcessTable::walk(bool withOwners) const
{
    std::vector<ProcessStat> stats;
    DIR* dir = ::opendir(encodedRoot(root_).c_str());
    if (!dir)
        return stats;
    // The pids first, so the records are made in place once, never moved by a growing vector.
    const auto entries = procfs::pidEntries(dir);
    stats.reserve(entries.size());
    // The descriptor belongs to dir, so dir stays open until the last record is read. Reading
    // relative to it spares resolving the root for each process.
    const int dirfd = ::dirfd(dir);
    procfs::StatReader reader;
    // A process that ended after the listing fails to read and is left out, so the result can be
    // shorter than entries.
    for (const procfs::PidEntry& entry : entries)
        if (reader.readAt(dirfd, entry.pid, withOwners ? procfs::Owner::read : procfs::Owner::skipped))
            stats.push_back(processStat(reader.line()));
    ::closedir(dir);
    return stats;
}

std::optional<QString> LinuxProcessTable::executablePath(pid_t pid) const
{
    // This calls executableLink(), while the base executableLink() calls executablePath(). Without
    // the override below, the two would call each other without end.
    ExecutableLink link = executableLink(pid);
    if (link.state != ExecutableLink::State::path)
        return std::nullopt;
    return std::move(link.path);
}

ProcessTable::ExecutableLink LinuxProcessTable::executableLink(pid_t pid) const
{
    using State = ExecutableLink::State;
    char buffer[procfs::kLinkBufferSize];
    std::string_view path;
    switch (procfs::readExecutableLink(encodedRoot_, pid, buffer, path)) {
    case procfs::LinkState::path:
        // path points into the local buffer, so its text is copied into a QString before the
        // function returns.
        return {State::path, QString::fromUtf8(path.data(), qsizetype(path.size()))};
    case procfs::LinkState::none:
        return {State::none, {}};
    case procfs::LinkState::unreadable:
        break;
    }
    return {State::unreadable, {}};
}

ProcessTable::ExecutableLink ProcessTable::executableLink(pid_t pid) const
{
    if (auto path = executablePath(pid))
        return {ExecutableLink::State::path, std::move(*path)};
    return {};
}

std::optional<QStringList> LinuxProcessTable::arguments(pid_t pid) const
{
    if (pid <= 0)
        return std::nullopt;
    const auto data = readWholeFile(pidPath(root_, pid, "cmdline"));
    if (!data)
        return std::nullopt;
    // An empty cmdline, as kernel threads and zombies have, gives an empty list rather than
    // nullopt.
    QStringList arguments;
    for (const QByteArray& part : splitOnNul(*data))
        arguments.append(QString::fromUtf8(part));
    return arguments;
}

std::optional<QString> LinuxProcessTable::cgroup(pid_t pid) const
{
    if (pid <= 0)
        return std::nullopt;
    const auto data = readWholeFile(pidPath(root_, pid, "cgroup"));
    if (!data)
        return std::nullopt;
    // Lines are "<id>:<controllers>:<path>". The unified hierarchy ("0::") names the systemd unit;
    // on a legacy layout the "name=systemd" line does.
    std::optional<QByteArray> unified, named, first;
    // Only the first two colons separate fields, so a path may contain more.
    // "0::/user.slice/a.scope" has them at 1 and 2, which gives id "0", no controllers and the
    // path "/user.slice/a.scope".
    for (const QByteArray& line : data->split('\n')) {
        const qsizetype a = line.indexOf(':');
        const qsizetype b = a < 0 ? -1 : line.indexOf(':', a + 1);
        if (b < 0)
            continue;
        const QByteArray id = line.left(a);
        const QByteArray controllers = line.mid(a + 1, b - a - 1);
        const QByteArray path = line.mid(b + 1);
        if (id == "0" && controllers.isEmpty() && !unified)
            unified = path;
        else if (controllers == "name=systemd" && !named)
            named = path;
        if (!first)
            first = path;
    }
    // The unified line wins wherever it stands in the file, then the "name=systemd" line, then the
    // first well-formed line. The result is nullopt only when no line has two colons.
    if (const auto& chosen = unified ? unified : named ? named : first)
        return QString::fromUtf8(*chosen);
    return std::nullopt;
}

std::optional<QString> LinuxProcessTable::environmentValue(pid_t pid, const QString& name) const
{
    if (name.isEmpty())
        return std::nullopt;
    const auto values = environmentValues(pid, {name});
    if (!values)
        return std::nullopt;
    // An unset variable and an unreadable environment both end as nullopt here;
    // environmentValues() tells them apart, by a missing key and by nullopt.
    const auto it = values->find(name);
    return it == values->end() ? std::nullopt : std::optional<QString>(it->second);
}

std::optional<std::map<QString, QString>> LinuxProcessTable::environmentValues(pid_t pid, const QStringList& names) const
{
    if (pid <= 0)
        return std::nullopt;
    const auto data = readWholeFile(pidPath(root_, pid, "environ"));
    if (!data)
        return std::nullopt;
    // The "=" is part of the prefix, so HOME finds "HOME=/root" but not "HOMEX=1". prefixes[i]
    // belongs to names[i], and the loop below depends on the two staying in step.
    std::vector<QByteArray> prefixes;
    for (const QString& name : names)
        prefixes.push_back(name.toUtf8() + '=');
    std::map<QString, QString> values;
    for (const QByteArray& entry : splitOnNul(*data))
        for (std::size_t i = 0; i < prefixes.size(); ++i)
            // The first entry wins, as getenv() answers.
            if (entry.startsWith(prefixes[i]) && !values.count(names[qsizetype(i)]))
                values.emplace(names[qsizetype(i)], QString::fromUtf8(entry.mid(prefixes[i].size())));
    return values;
}

std::optional<std::uint32_t> LinuxProcessTable::auditSessionId(pid_t pid) const
{
    if (pid <= 0)
        return std::nullopt;
    const auto data = readWholeFile(pidPath(root_, pid, "sessionid"));
    if (!data)
        return std::nullopt;
    std::uint32_t id = 0;
    const QByteArray text = data->trimmed();
    // (uint32_t)-1 is the kernel's "no session".
    if (!parseNumber(std::string_view(text.constData(), std::size_t(text.size())), id) || id == UINT32_MAX)
        return std::nullopt;
    return id;
}

std::optional<std::vector<pid_t>> LinuxProcessTable::cgroupProcesses(const QString& cgroupPath) const
{
    // The path is taken in the form cgroup() returns, starting with a slash. Refusing "." and ".."
    // components keeps the joined path from climbing out of cgroupRoot_ by name.
    if (!cgroupPath.startsWith(QLatin1Char('/')))
        return std::nullopt;
    for (const QString& component : cgroupPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (component == QLatin1String("..") || component == QLatin1String("."))
            return std::nullopt;
    std::string top = encodedRoot(cgroupRoot_) + QFile::encodeName(cgroupPath).toStdString();
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    std::vector<pid_t> pids;
    // Only the unit's own group decides between an answer and nullopt. A sub-group that cannot be
    // read, perhaps because it has just been removed, is skipped below.
    if (!readCgroupProcs(top, pids))
        return std::nullopt;
    // Sub-groups the unit made for itself belong to it; a nested unit is a unit of its own.
    std::vector<std::string> pending{top};
    int visited = 1;
    while (!pending.empty() && visited < kMaxCgroupDirectories) {
        const std::string dir = std::move(pending.back());
        pending.pop_back();
        DIR* handle = ::opendir(dir.c_str());
        if (!handle)
            continue;
        while (const dirent* entry = ::readdir(handle)) {
            const std::string_view name(entry->d_name);
            // Some file systems do not report entry types, so DT_UNKNOWN passes; an entry that is
            // no directory then fails in readCgroupProcs() and goes no further.
            if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) || isUnitDirectory(name))
                continue;
            // Leaves only the inner loop, so the handle is still closed. The count is now above
            // the limit, which ends the outer loop too, and the pids gathered so far are returned.
            if (++visited > kMaxCgroupDirectories)
                break;
            std::string sub = dir + '/' + entry->d_name;
            if (readCgroupProcs(sub, pids))
                pending.push_back(std::move(sub));
        }
        ::closedir(handle);
    }
    // A process that changes groups during the walk can turn up twice. unique() removes only
    // neighbouring duplicates, so the sort has to come first.
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

namespace {
// A process holds few descriptors as a rule; one that holds more is read this far.
constexpr int kMaxDescriptorsRead = 4096;

// The pty number of a ptmx descriptor, from its fdinfo ("tty-index:"), which older kernels do not
// write: -1 then.
int ptyIndexOfMaster(const std::string& fdinfoPath)
{
    const auto data = readWholeFile(fdinfoPath);
    if (!data)
        return -1;
    for (const QByteArray& line : data->split('\n'))
        if (line.startsWith("tty-index:")) {
            // "tty-index:" is 10 characters long, so "tty-index:\t3" leaves "3" after trimming.
            const QByteArray text = line.mid(10).trimmed();
            int index = -1;
            if (parseNumber(std::string_view(text.constData(), std::size_t(text.size())), index) && index >= 0)
                return index;
        }
    return -1;
}
} // namespace

std::optional<std::vector<int>> LinuxProcessTable::pseudoTerminalMasters(pid_t pid) const { return pseudoTerminals(pid, true); }

std::optional<std::vector<int>> LinuxProcessTable::pseudoTerminalSlaves(pid_t pid) const { return pseudoTerminals(pid, false); }

std::optional<std::vector<int>> LinuxProcessTable::pseudoTerminals(pid_t pid, bool masters) const
{
    if (pid <= 0)
        return std::nullopt;
    DIR* dir = ::opendir(pidPath(root_, pid, "fd").c_str());
    if (!dir)
        return std::nullopt;
    const int dirfd = ::dirfd(dir);
    std::vector<int> found;
    int read = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        if (++read > kMaxDescriptorsRead)
            break;
        char target[32];
        const ssize_t length = ::readlinkat(dirfd, entry->d_name, target, sizeof target);
        // readlinkat() cuts a long target without saying so and adds no NUL. A result that fills
        // the buffer may be cut and is skipped; the longest name wanted, "/dev/pts/" and ten
        // digits, takes 19 of the 32 bytes.
        if (length <= 0 || std::size_t(length) >= sizeof target)
            continue;
        const std::string_view link(target, std::size_t(length));
        // The multiplexer, as /dev names it, or its devpts instance (a container's).
        const bool multiplexer = link == "/dev/ptmx" || link == "/dev/pts/ptmx";
        if (masters && multiplexer) {
            // A master whose number is unknown is still added, as -1, so the caller learns that
            // the process holds one.
            found.push_back(ptyIndexOfMaster(pidPath(root_, pid, "fdinfo") + '/' + entry->d_name));
        } else if (!masters && !multiplexer && link.starts_with("/dev/pts/")) {
            int index = -1;
            // Every descriptor counts by itself: a shell with its standard input, output and error
            // on /dev/pts/3 gives 3 three times.
            if (parseNumber(link.substr(9), index) && index >= 0)
                found.push_back(index);
        }
    }
    ::closedir(dir);
    return found;
}

std::optional<std::vector<pid_t>> LinuxProcessTable::children(pid_t pid) const
{
    if (pid <= 0)
        return std::nullopt;
    // The kernel lists children by the thread that created them, so the lists of all the threads
    // are joined.
    const std::string tasks = pidPath(root_, pid, "task");
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<pid_t> children;
    bool listed = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const auto data = readWholeFile(tasks + '/' + entry->d_name + "/children");
        if (!data) {
            // A thread that ended meanwhile has no children left to list; one that is there and
            // does not list them (a kernel without the list) cannot tell.
            if (::faccessat(::dirfd(dir), entry->d_name, F_OK, 0) == 0) {
                // One living thread without a readable list makes the whole answer nullopt, since
                // a partial list would look complete.
                listed = false;
                break;
            }
            continue;
        }
        for (const QByteArray& word : data->split(' ')) {
            const QByteArray text = word.trimmed();
            pid_t child = 0;
            if (!text.isEmpty() && parseNumber(std::string_view(text.constData(), std::size_t(text.size())), child) && child > 0)
                children.push_back(child);
        }
    }
    ::closedir(dir);
    if (!listed)
        return std::nullopt;
    return children;
}

std::optional<std::uint64_t> LinuxProcessTable::ignoredSignals(pid_t pid) const
{
    const auto data = readWholeFile(pidPath(root_, pid, "status"));
    if (!data)
        return std::nullopt;
    for (const QByteArray& line : data->split('\n'))
        if (line.startsWith("SigIgn:")) {
            bool ok = false;
            // The mask is hexadecimal, and bit n-1 stands for signal n: "0000000000000002" has bit
            // 1 set, so signal 2, SIGINT, is ignored.
            const std::uint64_t mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok ? std::optional<std::uint64_t>(mask) : std::nullopt;
        }
    return std::nullopt;
}

std::optional<ProcessTable::TerminalInput> LinuxProcessTable::pseudoTerminalInput(int index) const
{
    // Terminals are opened under the running system's /dev, so an index read from another root
    // would name an unrelated terminal here.
    if (root_ != QLatin1String("/proc") || index < 0)
        return std::nullopt;
    // Read-only, never our controlling terminal, and no wait for a carrier: opening it changes
    // nothing for the shell on it.
    const int fd = ::open(pseudoTerminalPath(index).toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    termios modes{};
    // Asked of the open descriptor rather than the path, so the answers concern the very file
    // whose modes are read next. Majors 136 to 143 are the pty slaves, the same range as in
    // pseudoTerminalIndex().
    const bool ours = ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_uid == ::geteuid()
        && ::major(info.st_rdev) >= 136 && ::major(info.st_rdev) <= 143;
    const bool read = ours && ::tcgetattr(fd, &modes) == 0;
    ::close(fd);
    if (!read)
        return std::nullopt;
    // Both flags must be off to count as keys. A password prompt that turns off only ECHO still
    // reads whole lines and counts as lines.
    return (modes.c_lflag & (ICANON | ECHO)) == 0 ? TerminalInput::keys : TerminalInput::lines;
}

int LinuxProcessTable::openExitDescriptor(pid_t pid) const
{
    if (root_ != QLatin1String("/proc")) {
        errno = ENOSYS;
        return -1;
    }
    // The caller owns the descriptor and has to close it. It polls readable once the process has
    // ended; on failure it is -1 with errno set by the kernel.
    return pidfdOpen(pid);
}

// The base versions of the optional queries answer nullopt, "cannot tell", so a table that lacks
// one is not mistaken for one that found nothing.
std::optional<std::vector<int>> ProcessTable::pseudoTerminalMasters(pid_t) const
{
    return std::nullopt;
}

std::optional<std::vector<int>> ProcessTable::pseudoTerminalSlaves(pid_t) const
{
    return std::nullopt;
}

std::optional<std::vector<pid_t>> ProcessTable::children(pid_t) const
{
    return std::nullopt;
}

std::optional<std::uint64_t> ProcessTable::ignoredSignals(pid_t) const
{
    return std::nullopt;
}

std::optional<ProcessTable::TerminalInput> ProcessTable::pseudoTerminalInput(int) const
{
    return std::nullopt;
}

QString ProcessTable::pseudoTerminalPath(int index) const
{
    return QStringLiteral("/dev/pts/%1").arg(index);
}

QStringList ProcessTable::pseudoTerminalMultiplexerPaths() const
{
    // /dev/ptmx, and the devpts instance's own, which a container's /dev may name instead.
    return {QStringLiteral("/dev/ptmx"), QStringLiteral("/dev/pts/ptmx")};
}

int ProcessTable::openExitDescriptor(pid_t) const
{
    errno = ENOSYS;
    return -1;
}

std::optional<int> ProcessStat::pseudoTerminalIndex() const
{
    // Field 7 packs the device number: major in bits 8-15, minor in bits 0-7 and 20-31.
    const auto number = std::uint32_t(ttyNr);
    const std::uint32_t major = (number >> 8) & 0xfff;
    // The shift by 12 brings bits 20-31 down to 8-19, above the low byte. 0x108800 gives major 136
    // and minor 0x100, so index 256.
    const std::uint32_t minor = (number & 0xff) | ((number >> 12) & 0xfff00);
    // The slaves of the pty multiplexer: major 136, and the seven after it where a kernel spreads
    // them over 256 numbers a major.
    if (number == 0 || major < 136 || major > 143)
        return std::nullopt;
    // On a kernel that spreads the slaves, 0x892c is major 137 and minor 44, so index 1 * 256 + 44
    // = 300.
    return int((major - 136) * 256 + minor);
}

std::optional<std::map<QString, QString>> ProcessTable::environmentValues(pid_t, const QStringList&) const
{
    return std::nullopt;
}

std::optional<std::uint32_t> ProcessTable::auditSessionId(pid_t) const
{
    return std::nullopt;
}

std::optional<std::vector<pid_t>> ProcessTable::cgroupProcesses(const QString&) const
{
    return std::nullopt;
}

std::optional<QString> systemdUnitOfCgroup(const QString& cgroupPath)
{
    const QStringList components = cgroupPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Searched from the end, so the innermost unit wins and groups below it are cut off:
    // "/user.slice/session-2.scope/sub" gives "/user.slice/session-2.scope". Slices alone give
    // nullopt.
    for (qsizetype i = components.size() - 1; i >= 0; --i)
        if (components[i].endsWith(QLatin1String(".scope")) || components[i].endsWith(QLatin1String(".service")))
            return QLatin1Char('/') + components.mid(0, i + 1).join(QLatin1Char('/'));
    return std::nullopt;
}

std::optional<QString> loginSessionOfCgroup(const QString& cgroupPath)
{
    const QStringList components = cgroupPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (auto it = components.crbegin(); it != components.crend(); ++it)
        if (it->startsWith(QLatin1String("session-")) && it->endsWith(QLatin1String(".scope"))) {
            // "session-" takes 8 characters and ".scope" 6, so "session-c2.scope" with its 16
            // leaves the 2 of "c2". A bare "session-.scope" leaves none, and the search goes on
            // outwards.
            const QString id = it->mid(8, it->size() - 8 - 6);
            if (!id.isEmpty())
                return id;
        }
    return std::nullopt;
}

std::optional<QString> loginSession(const ProcessTable& table, pid_t pid)
{
    // The cgroup is asked first; the audit session id serves when the cgroup is unreadable or
    // names no session. The result is text because session names such as "c2" are not numbers.
    if (const auto cgroup = table.cgroup(pid))
        if (auto session = loginSessionOfCgroup(*cgroup))
            return session;
    if (const auto id = table.auditSessionId(pid))
        return QString::number(*id);
    return std::nullopt;
}

SignalOutcome signalProcess(pid_t pid, std::optional<std::uint64_t> startTime, int signal, const ProcessTable& table)
{
    // Refuses init, the caller itself and the values that kill() would take as process groups: 0
    // is the caller's own group, and -1 is every process it may signal.
    if (pid <= 1 || pid == ::getpid()) {
        errno = EINVAL;
        return SignalOutcome::refused;
    }
    // A pidfd taken before the identity check pins the process that passed it: the signal cannot
    // reach a process that took the pid over after the check.
    const int pidfd = pidfdOpen(pid);
    // Only ESRCH settles the matter here. After other failures, such as ENOSYS on an older kernel,
    // pidfd stays negative and the signal goes by kill() after the identity check.
    if (pidfd < 0 && errno == ESRCH)
        return SignalOutcome::gone;
    if (checkIdentity(pid, startTime, table) == Identity::gone) {
        if (pidfd >= 0)
            ::close(pidfd);
        return SignalOutcome::gone;
    }
    int result;
    if (pidfd >= 0) {
        result = int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
        // close() may change errno, and the switch below has to see the error of the signal call.
        const int error = errno;
        ::close(pidfd);
        errno = error;
    } else {
        result = ::kill(pid, signal);
    }
    if (result == 0)
        return SignalOutcome::sent;
    switch (errno) {
    case ESRCH:
        return SignalOutcome::gone;
    case EPERM:
        return SignalOutcome::notPermitted;
    default:
        return SignalOutcome::refused;
    }
}

bool isOwnProcess(pid_t pid, const ProcessTable& table)
{
    if (pid <= 0)
        return false;
    const auto stat = table.stat(pid);
    // Compares with the real user id. A process whose stat cannot be read counts as not one's own.
    return stat && stat->uid == ::getuid();
}

bool isProcessAlive(pid_t pid, std::optional<std::uint64_t> startTime, const ProcessTable& table)
{
    // 0 and negative values name process groups, not a process.
    if (pid <= 0)
        return false;
    if (checkIdentity(pid, startTime, table) == Identity::gone)
        return false;
    // Signal 0 delivers nothing and only checks that the process exists and may be signalled.
    // EPERM therefore still means alive, as another user's process.
    if (::kill(pid, 0) == 0)
        return true;
    return errno == EPERM;
}

} // namespace orvo
