/*
 * Finds the process behind each socket inode by reading descriptor links under the proc root, and
 * carries the answers from one sample to the next. Each resolve call advances a sample number,
 * stamps the mappings still in use with it, looks up the remaining inodes and finally drops every
 * entry without the current stamp. Paths are opened relative to one directory descriptor held for
 * the life of the object. Process names have their own cache, which is emptied whenever the lookup
 * has to walk all processes.
 */
#include "SocketOwners.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>

namespace netsample {

namespace {

// Accepts a /proc entry only if the whole name is a positive number. "self" has no digits to read,
// "12a" stops before its end, and a number too large for pid_t sets ec, so all three are refused.
bool parsePid(const char* text, pid_t& pid)
{
    const char* end = text + std::strlen(text);
    if (text == end)
        return false;
    const auto [ptr, ec] = std::from_chars(text, end, pid);
    return ec == std::errc() && ptr == end && pid > 0;
}

// "socket:[12345]" -> 12345.
bool socketInode(const char* link, std::size_t length, std::uint32_t& inode)
{
    static constexpr char prefix[] = "socket:[";
    // sizeof counts the terminating zero, hence 9 - 1 = 8. The shortest valid link, "socket:[7]",
    // has 10 characters, which is the prefixLength + 2 tested below.
    constexpr std::size_t prefixLength = sizeof prefix - 1;
    if (length < prefixLength + 2 || std::memcmp(link, prefix, prefixLength) != 0 || link[length - 1] != ']')
        return false;
    // The link text is not zero-terminated, so the length bounds the parse. For "socket:[12345]",
    // of length 14, the digits span offsets 8 to 12 and parsing must stop exactly at the bracket
    // at 13.
    const auto [ptr, ec] = std::from_chars(link + prefixLength, link + length - 1, inode);
    return ec == std::errc() && ptr == link + length - 1;
}

} // namespace

// A failed open leaves -1 here. The relative lookups then fail, so sockets resolve to owner 0,
// names are empty and isAlive returns false.
SocketOwners::SocketOwners(const std::string& procRoot)
{
    procFd_ = ::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

SocketOwners::~SocketOwners()
{
    if (procFd_ >= 0)
        ::close(procFd_);
}

std::vector<pid_t> SocketOwners::allProcesses() const
{
    struct Candidate {
        pid_t pid;
        off_t descriptors;
    };
    std::vector<Candidate> candidates;
    // Opens the directory anew instead of using procFd_ itself: closedir closes the descriptor it
    // was given, and a duplicate would share its read position with earlier walks.
    const int fd = ::openat(procFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {};
    DIR* dir = ::fdopendir(fd);
    // fdopendir takes over the descriptor only on success, so the failure path must close it.
    if (!dir) {
        ::close(fd);
        return {};
    }
    const uid_t user = ::geteuid();
    char path[32];
    while (const dirent* entry = ::readdir(dir)) {
        pid_t pid;
        if (!parsePid(entry->d_name, pid))
            continue;
        std::snprintf(path, sizeof path, "%d/fd", int(pid));
        struct stat info;
        // The process may have exited since readdir returned its entry.
        if (::fstatat(procFd_, path, &info, 0) != 0)
            continue;
        // Another user's descriptors cannot be read without privilege.
        if (user != 0 && info.st_uid != user)
            continue;
        // The kernel gives the number of open descriptors as the size (0 on older kernels).
        candidates.push_back({pid, info.st_size});
    }
    ::closedir(dir);
    // The pid breaks ties and keeps the order repeatable. Sizes 40, 900 and 40 for pids 12, 30 and
    // 7 give 30, 7, 12. Where the sizes are all 0, the order is simply ascending pid.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.descriptors != b.descriptors ? a.descriptors > b.descriptors : a.pid < b.pid;
    });
    std::vector<pid_t> pids;
    pids.reserve(candidates.size());
    for (const Candidate& candidate : candidates)
        pids.push_back(candidate.pid);
    return pids;
}

bool SocketOwners::scanProcess(pid_t pid, const std::unordered_map<std::uint32_t, pid_t>& wanted,
                               std::unordered_map<std::uint32_t, pid_t>& found, bool replace) const
{
    char path[32];
    std::snprintf(path, sizeof path, "%d/fd", int(pid));
    const int fd = ::openat(procFd_, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    char link[64];
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // readlinkat adds no terminator, so only the first length bytes of link are valid. A
        // failure means the descriptor was closed after it was listed. The longest socket link,
        // with a ten-digit inode, takes 19 bytes.
        const ssize_t length = ::readlinkat(fd, entry->d_name, link, sizeof link);
        std::uint32_t inode;
        if (length <= 0 || !socketInode(link, std::size_t(length), inode) || !wanted.count(inode))
            continue;
        if (replace)
            found.emplace(inode, pid);
        else
            found.try_emplace(inode, pid);
    }
    ::closedir(dir);
    return true;
}

void SocketOwners::resolve(const std::vector<std::uint32_t>& inodes, std::vector<pid_t>& owners, bool fullScan)
{
    // The new number marks what this call has confirmed; the sweep near the end removes entries
    // still carrying an older one.
    ++sample_;
    // Only the keys matter; the zeros are there because scanProcess takes a map of this type. An
    // inode listed twice collapses into one key, which keeps the size comparisons below correct.
    std::unordered_map<std::uint32_t, pid_t> unknown;
    for (const std::uint32_t inode : inodes) {
        // A full scan bypasses both caches, so every inode lands in unknown and is attributed
        // again.
        if (const auto it = owners_.find(inode); it != owners_.end() && !fullScan)
            it->second.seen = sample_;
        else if (const auto skipped = unowned_.find(inode); skipped != unowned_.end() && !fullScan)
            skipped->second = sample_;
        else
            unknown.emplace(inode, 0);
    }

    if (!unknown.empty()) {
        std::unordered_map<std::uint32_t, pid_t> found;
        if (!fullScan) {
            std::set<pid_t> holders;
            // Only owners confirmed in this sample are tried, each pid once. If there are none,
            // found stays empty and the walk over all processes follows.
            for (const auto& [inode, owner] : owners_)
                if (owner.seen == sample_)
                    holders.insert(owner.pid);
            for (const pid_t pid : holders)
                scanProcess(pid, unknown, found, false);
        }
        // found holds only keys taken from unknown, so equal sizes mean that every inode has an
        // owner. When even one is missing, the partial result is discarded and the whole set is
        // attributed in the order given by allProcesses.
        if (found.size() < unknown.size()) {
            // Processes with many descriptors first, and no further once every socket has an
            // owner: the socket-heavy processes usually end the scan early.
            found.clear();
            for (const pid_t pid : allProcesses()) {
                scanProcess(pid, unknown, found, false);
                if (found.size() == unknown.size())
                    break;
            }
            // A pid can be reused and a process can change its name, so cached names last only
            // until the next full walk. References returned by name() end here too.
            names_.clear();
        }
        // Each looked-up inode ends in exactly one of the two maps, stamped with this sample so
        // that the sweep keeps it.
        for (const auto& [inode, unused] : unknown) {
            if (const auto it = found.find(inode); it != found.end()) {
                owners_[inode] = Owner{it->second, sample_};
                unowned_.erase(inode);
            } else {
                owners_.erase(inode);
                unowned_[inode] = sample_;
            }
        }
    }

    // Inode numbers can be reused. Dropping those absent from this sample makes a later socket
    // with the same number get a fresh lookup.
    std::erase_if(owners_, [this](const auto& entry) { return entry.second.seen != sample_; });
    std::erase_if(unowned_, [this](const auto& entry) { return entry.second != sample_; });

    owners.resize(inodes.size());
    for (std::size_t i = 0; i < inodes.size(); ++i) {
        const auto it = owners_.find(inodes[i]);
        owners[i] = it == owners_.end() ? 0 : it->second.pid;
    }
}

// A process whose comm cannot be read gets an empty name, and that result is cached as well.
const std::string& SocketOwners::name(pid_t pid)
{
    const auto cached = names_.find(pid);
    if (cached != names_.end())
        return cached->second;
    std::string name;
    char path[32];
    std::snprintf(path, sizeof path, "%d/comm", int(pid));
    const int fd = ::openat(procFd_, path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[64];
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (length > 0)
            name.assign(buffer, std::size_t(length));
        // The kernel's closing newline goes before control bytes are replaced, or every name would
        // end in '?'.
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
    }
    // The name is the process's own choice: a line break or other control byte in it would break
    // the one-sample-a-line output, so each becomes '?'. Commas and dots stay; readers take the
    // pid and counters from the right.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return names_.emplace(pid, std::move(name)).first->second;
}

// Tests only that the pid has a directory under the proc root, so a zombie or a new process with a
// reused pid counts as alive.
bool SocketOwners::isAlive(pid_t pid) const
{
    char path[16];
    std::snprintf(path, sizeof path, "%d", int(pid));
    struct stat info;
    return ::fstatat(procFd_, path, &info, 0) == 0;
}

} // namespace netsample
