#include "platform/proc/LinuxProcessTable.h"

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
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace orvo {

namespace {

// Longer than any stat line the kernel writes (the name is at most 64 bytes); a fuller buffer
// means the file is not a stat line.
constexpr std::size_t kStatBufferSize = 4096;
// cmdline and environ can be as large as the argument space; cgroup is small.
constexpr std::size_t kMaxTextFileSize = 4 * 1024 * 1024;

double clockTicksPerSecond()
{
    static const double ticks = [] {
        const long t = sysconf(_SC_CLK_TCK);
        return t > 0 ? double(t) : 100.0;
    }();
    return ticks;
}

std::uint64_t pageSize()
{
    static const std::uint64_t size = [] {
        const long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? std::uint64_t(s) : 4096u;
    }();
    return size;
}

bool isAllDigits(const char* name)
{
    if (!*name)
        return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

std::optional<pid_t> pidFromName(const char* name)
{
    if (!isAllDigits(name))
        return std::nullopt;
    pid_t pid = 0;
    const char* end = name + std::strlen(name);
    auto [ptr, ec] = std::from_chars(name, end, pid);
    if (ec != std::errc() || ptr != end || pid <= 0)
        return std::nullopt;
    return pid;
}

template <typename T>
bool parseNumber(std::string_view token, T& out)
{
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
    return ec == std::errc() && ptr == token.data() + token.size();
}

// The text after the name: fields 3 onwards, one blank before each.
std::optional<ProcessStat> parseStatLine(pid_t pid, const char* buffer, std::size_t length, uid_t uid)
{
    const char* begin = buffer;
    const char* end = buffer + length;
    const char* open = static_cast<const char*>(std::memchr(begin, '(', length));
    // The name may hold ')' itself: only the last one ends it.
    const char* close = static_cast<const char*>(memrchr(begin, ')', length));
    if (!open || !close || close < open)
        return std::nullopt;

    ProcessStat stat;
    stat.pid = pid;
    stat.uid = uid;
    stat.comm = QString::fromUtf8(open + 1, qsizetype(close - open - 1));

    const char* p = close + 1;
    int field = 2;
    std::uint64_t utime = 0, stime = 0, rssPages = 0;
    while (field < 24) {
        if (p >= end || *p != ' ')
            return std::nullopt; // truncated
        ++p;
        const char* start = p;
        while (p < end && *p != ' ' && *p != '\n')
            ++p;
        const std::string_view token(start, std::size_t(p - start));
        if (token.empty())
            return std::nullopt;
        ++field;
        switch (field) {
        case 3:
            if (token.size() != 1)
                return std::nullopt;
            stat.state = token[0];
            break;
        case 4:
            if (!parseNumber(token, stat.ppid) || stat.ppid < 0)
                return std::nullopt;
            break;
        case 9: {
            constexpr unsigned kPfKthread = 0x00200000;
            unsigned flags = 0;
            if (!parseNumber(token, flags))
                return std::nullopt;
            stat.kernelThread = (flags & kPfKthread) != 0;
            break;
        }
        case 14:
            if (!parseNumber(token, utime))
                return std::nullopt;
            break;
        case 15:
            if (!parseNumber(token, stime))
                return std::nullopt;
            break;
        case 22:
            if (!parseNumber(token, stat.startTime))
                return std::nullopt;
            break;
        case 24: {
            // The kernel writes a signed count; the same figure as statm's resident pages.
            long long pages = 0;
            if (!parseNumber(token, pages) || pages < 0)
                return std::nullopt;
            rssPages = std::uint64_t(pages);
            break;
        }
        default:
            break;
        }
    }
    stat.cpuSeconds = double(utime + stime) / clockTicksPerSecond();
    stat.residentBytes = rssPages * pageSize();
    return stat;
}

enum class Owner { read, skipped };

// Reads one stat file in one go. Any failure (the process went away, a short or odd file) answers
// nullopt; nothing is half-filled.
std::optional<ProcessStat> readStatFile(int dirfd, const char* path, pid_t pid, Owner owner = Owner::read)
{
    const int fd = ::openat(dirfd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[kStatBufferSize];
    std::size_t length = 0;
    bool failed = false;
    while (length < sizeof buffer) {
        const ssize_t got = ::read(fd, buffer + length, sizeof buffer - length);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (got == 0)
            break;
        length += std::size_t(got);
        // The kernel hands over the whole line in one read; asking again only to hear the end of
        // the file would cost a system call per process.
        if (buffer[length - 1] == '\n')
            break;
    }
    // The owner of /proc/<pid>/* is the process's effective user (root for a non-dumpable one).
    struct stat info {};
    if (!failed && owner == Owner::read && ::fstat(fd, &info) != 0)
        failed = true;
    ::close(fd);
    if (failed || length == 0 || length == sizeof buffer)
        return std::nullopt;
    return parseStatLine(pid, buffer, length, info.st_uid);
}

// <dirfd>/<pid>/stat, for the walk over the whole table. The path is built by hand: formatting it
// cost more than parsing the line.
std::optional<ProcessStat> readStatAt(int dirfd, pid_t pid, Owner owner)
{
    constexpr std::string_view leaf = "/stat";
    char path[32];
    char* end = std::to_chars(path, path + 12, pid).ptr;
    std::memcpy(end, leaf.data(), leaf.size());
    end[leaf.size()] = '\0';
    return readStatFile(dirfd, path, pid, owner);
}

// The process entries of an open /proc directory with their inode numbers, in pid order.
std::vector<ProcessTable::Instance> pidEntries(DIR* dir)
{
    std::vector<ProcessTable::Instance> found;
    found.reserve(1024);
    while (const dirent* entry = ::readdir(dir))
        if (const auto pid = pidFromName(entry->d_name))
            found.push_back({*pid, std::uint64_t(entry->d_ino)});
    const auto byPid = [](const ProcessTable::Instance& a, const ProcessTable::Instance& b) { return a.pid < b.pid; };
    if (!std::is_sorted(found.begin(), found.end(), byPid))
        std::sort(found.begin(), found.end(), byPid);
    return found;
}

std::string encodedRoot(const QString& root) { return QFile::encodeName(root).toStdString(); }

std::string pidPath(const QString& root, pid_t pid, const char* leaf)
{
    std::string path = encodedRoot(root);
    path += '/';
    path += std::to_string(pid);
    path += '/';
    path += leaf;
    return path;
}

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
    for (const QByteArray& line : data->split('\n')) {
        const QByteArray text = line.trimmed();
        pid_t pid = 0;
        if (!text.isEmpty() && parseNumber(std::string_view(text.constData(), std::size_t(text.size())), pid) && pid > 0)
            pids.push_back(pid);
    }
    return true;
}

std::atomic<ProcessTable*>& installedTable()
{
    static std::atomic<ProcessTable*> table{nullptr};
    return table;
}

int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

// The identity check for a pid taken from an earlier listing: same start time, and not a zombie.
enum class Identity { same, gone };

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
    installedTable().store(table, std::memory_order_release);
    tableGeneration().fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t ProcessTable::sharedGeneration() { return tableGeneration().load(std::memory_order_acquire); }

namespace {
thread_local ProcessListingScope* innermostListingScope = nullptr;
} // namespace

ProcessListingScope::ProcessListingScope(const ProcessTable& table) : table_(table), outer_(innermostListingScope)
{
    innermostListingScope = this;
}

ProcessListingScope::~ProcessListingScope() { innermostListingScope = outer_; }

ProcessListingScope* ProcessListingScope::openFor(const ProcessTable& table)
{
    for (ProcessListingScope* scope = innermostListingScope; scope; scope = scope->outer_)
        if (&scope->table_ == &table)
            return scope;
    return nullptr;
}

const std::optional<std::vector<ProcessTable::Instance>>& ProcessListingScope::listing()
{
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

std::vector<pid_t> ProcessListingScope::pids(const ProcessTable& table)
{
    ProcessListingScope* scope = openFor(table);
    if (!scope)
        return table.allProcessIdentifiers();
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
    const auto entries = pidEntries(dir);
    ::closedir(dir);
    pids.reserve(entries.size());
    for (const Instance& entry : entries)
        pids.push_back(entry.pid);
    return pids;
}

std::optional<ProcessStat> LinuxProcessTable::stat(pid_t pid) const
{
    if (pid <= 0)
        return std::nullopt;
    return readStatFile(AT_FDCWD, pidPath(root_, pid, "stat").c_str(), pid);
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
    if (!dir)
        return std::nullopt;
    auto entries = pidEntries(dir);
    ::closedir(dir);
    return entries;
}

std::vector<ProcessStat> LinuxProcessTable::walk(bool withOwners) const
{
    std::vector<ProcessStat> stats;
    DIR* dir = ::opendir(encodedRoot(root_).c_str());
    if (!dir)
        return stats;
    // The pids first, so the records are made in place once, never moved by a growing vector.
    const auto entries = pidEntries(dir);
    stats.reserve(entries.size());
    const int dirfd = ::dirfd(dir);
    for (const Instance& entry : entries)
        if (auto stat = readStatAt(dirfd, entry.pid, withOwners ? Owner::read : Owner::skipped))
            stats.push_back(std::move(*stat));
    ::closedir(dir);
    return stats;
}

std::optional<QString> LinuxProcessTable::executablePath(pid_t pid) const
{
    ExecutableLink link = executableLink(pid);
    if (link.state != ExecutableLink::State::path)
        return std::nullopt;
    return std::move(link.path);
}

ProcessTable::ExecutableLink LinuxProcessTable::executableLink(pid_t pid) const
{
    using State = ExecutableLink::State;
    if (pid <= 0)
        return {State::none, {}};
    // Read for every process of a full sample: the path is built on the stack.
    char link[PATH_MAX];
    constexpr std::string_view leaf = "/exe";
    const std::size_t rootLength = encodedRoot_.size();
    if (rootLength + 1 + 12 + leaf.size() >= sizeof link)
        return {State::unreadable, {}};
    std::memcpy(link, encodedRoot_.data(), rootLength);
    link[rootLength] = '/';
    char* end = std::to_chars(link + rootLength + 1, link + rootLength + 13, int(pid)).ptr;
    std::memcpy(end, leaf.data(), leaf.size());
    end[leaf.size()] = '\0';
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink(link, buffer, sizeof buffer);
    if (length < 0)
        // ENOENT: a kernel thread or a zombie has no executable (or the process is gone);
        // EACCES and the like: another user's process, which may be readable later.
        return {errno == ENOENT ? State::none : State::unreadable, {}};
    if (length == 0 || std::size_t(length) >= sizeof buffer)
        return {State::unreadable, {}};
    std::string_view path(buffer, std::size_t(length));
    // The kernel marks a replaced or removed executable; the path it was started from is what we want.
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted))
        path.remove_suffix(deleted.size());
    return {State::path, QString::fromUtf8(path.data(), qsizetype(path.size()))};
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
    if (!cgroupPath.startsWith(QLatin1Char('/')))
        return std::nullopt;
    for (const QString& component : cgroupPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (component == QLatin1String("..") || component == QLatin1String("."))
            return std::nullopt;
    std::string top = encodedRoot(cgroupRoot_) + QFile::encodeName(cgroupPath).toStdString();
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    std::vector<pid_t> pids;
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
            if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) || isUnitDirectory(name))
                continue;
            if (++visited > kMaxCgroupDirectories)
                break;
            std::string sub = dir + '/' + entry->d_name;
            if (readCgroupProcs(sub, pids))
                pending.push_back(std::move(sub));
        }
        ::closedir(handle);
    }
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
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
            const QString id = it->mid(8, it->size() - 8 - 6);
            if (!id.isEmpty())
                return id;
        }
    return std::nullopt;
}

std::optional<QString> loginSession(const ProcessTable& table, pid_t pid)
{
    if (const auto cgroup = table.cgroup(pid))
        if (auto session = loginSessionOfCgroup(*cgroup))
            return session;
    if (const auto id = table.auditSessionId(pid))
        return QString::number(*id);
    return std::nullopt;
}

SignalOutcome signalProcess(pid_t pid, std::optional<std::uint64_t> startTime, int signal, const ProcessTable& table)
{
    if (pid <= 1 || pid == ::getpid()) {
        errno = EINVAL;
        return SignalOutcome::refused;
    }
    // A pidfd taken before the identity check pins the process that passed it: the signal cannot
    // reach a process that took the pid over after the check.
    const int pidfd = pidfdOpen(pid);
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
    return stat && stat->uid == ::getuid();
}

bool isProcessAlive(pid_t pid, std::optional<std::uint64_t> startTime, const ProcessTable& table)
{
    // 0 and negative values name process groups, not a process.
    if (pid <= 0)
        return false;
    if (checkIdentity(pid, startTime, table) == Identity::gone)
        return false;
    if (::kill(pid, 0) == 0)
        return true;
    return errno == EPERM;
}

} // namespace orvo
