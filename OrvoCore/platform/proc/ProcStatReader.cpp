#include "platform/proc/ProcStatReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::procfs {

namespace {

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

bool pidFromName(const char* name, pid_t& pid)
{
    if (!*name)
        return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return parseNumber(std::string_view(name), pid) && pid > 0;
}

bool parseStatLine(StatLine& stat, const char* buffer, std::size_t length)
{
    const auto fields = procstat::parse(std::string_view(buffer, length));
    if (!fields)
        return false;
    stat.comm = fields->comm;
    stat.state = fields->state;
    stat.ppid = fields->ppid;
    stat.pgid = fields->pgid;
    stat.session = fields->session;
    stat.ttyNr = fields->ttyNr;
    stat.tpgid = fields->tpgid;
    stat.kernelThread = (fields->flags & procstat::kKernelThreadFlag) != 0;
    stat.startTime = fields->startTime;
    stat.cpuSeconds = double(fields->utime + fields->stime) / clockTicksPerSecond();
    stat.residentBytes = fields->rssPages * pageSize();
    return true;
}

} // namespace

std::vector<PidEntry> pidEntries(DIR* dir)
{
    std::vector<PidEntry> found;
    found.reserve(1024);
    while (const dirent* entry = ::readdir(dir)) {
        pid_t pid = 0;
        if (pidFromName(entry->d_name, pid))
            found.push_back({pid, std::uint64_t(entry->d_ino)});
    }
    const auto byPid = [](const PidEntry& a, const PidEntry& b) { return a.pid < b.pid; };
    if (!std::is_sorted(found.begin(), found.end(), byPid))
        std::sort(found.begin(), found.end(), byPid);
    return found;
}

bool StatReader::read(int dirfd, const char* path, pid_t pid, Owner owner)
{
    const int fd = ::openat(dirfd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t length = 0;
    bool failed = false;
    while (length < sizeof buffer_) {
        const ssize_t got = ::read(fd, buffer_ + length, sizeof buffer_ - length);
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
        if (buffer_[length - 1] == '\n')
            break;
    }
    // The owner of /proc/<pid>/* is the process's effective user (root for a non-dumpable one).
    struct stat info {};
    if (!failed && owner == Owner::read && ::fstat(fd, &info) != 0)
        failed = true;
    ::close(fd);
    if (failed || length == 0 || length == sizeof buffer_)
        return false;
    line_ = StatLine{};
    line_.pid = pid;
    line_.uid = info.st_uid;
    return parseStatLine(line_, buffer_, length);
}

bool StatReader::readAt(int dirfd, pid_t pid, Owner owner)
{
    // The path is built by hand: formatting it cost more than parsing the line.
    constexpr std::string_view leaf = "/stat";
    char path[32];
    char* end = std::to_chars(path, path + 12, pid).ptr;
    std::memcpy(end, leaf.data(), leaf.size());
    end[leaf.size()] = '\0';
    return read(dirfd, path, pid, owner);
}

LinkState readExecutableLink(std::string_view root, pid_t pid, char (&buffer)[kLinkBufferSize], std::string_view& path)
{
    if (pid <= 0)
        return LinkState::none;
    // Read for every process of a full sample: the link's path is built on the stack.
    char link[PATH_MAX];
    constexpr std::string_view leaf = "/exe";
    if (root.size() + 1 + 12 + leaf.size() >= sizeof link)
        return LinkState::unreadable;
    std::memcpy(link, root.data(), root.size());
    link[root.size()] = '/';
    char* end = std::to_chars(link + root.size() + 1, link + root.size() + 13, int(pid)).ptr;
    std::memcpy(end, leaf.data(), leaf.size());
    end[leaf.size()] = '\0';
    static_assert(kLinkBufferSize == PATH_MAX + 1);
    const ssize_t length = ::readlink(link, buffer, sizeof buffer);
    if (length < 0)
        // ENOENT: a kernel thread or a zombie has no executable (or the process is gone);
        // EACCES and the like: another user's process, which may be readable later.
        return errno == ENOENT ? LinkState::none : LinkState::unreadable;
    if (length == 0 || std::size_t(length) >= sizeof buffer)
        return LinkState::unreadable;
    path = std::string_view(buffer, std::size_t(length));
    // The kernel marks a replaced or removed executable; the path it was started from is what we want.
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted))
        path.remove_suffix(deleted.size());
    return LinkState::path;
}

} // namespace orvo::procfs
