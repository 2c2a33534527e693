#pragma once

// The /proc walk and the stat line, on the C++ library alone: orvo's process table reads through
// it, and a program that only samples (bench/process_sample) links it without Qt, whose libraries
// cost more to load than the sample itself takes.

#include "Shared/ProcStat.h"

#include <sys/types.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>

namespace orvo::procfs {

using procstat::parseNumber;

// One process entry of a /proc directory with the inode number of that entry.
struct PidEntry {
    pid_t pid = 0;
    std::uint64_t inode = 0;
};

// The process entries of an open /proc directory, in pid order.
std::vector<PidEntry> pidEntries(DIR* dir);

// The fields of one stat line that orvo reads.
struct StatLine {
    pid_t pid = 0;
    pid_t ppid = 0;
    std::string_view comm; // raw bytes of the name; valid until the reader reads again
    char state = '?';
    pid_t pgid = 0;
    pid_t session = 0;
    int ttyNr = 0;
    pid_t tpgid = -1;
    std::uint64_t startTime = 0;
    double cpuSeconds = 0;
    std::uint64_t residentBytes = 0;
    uid_t uid = 0;
    bool kernelThread = false;
};

enum class Owner { read, skipped };

// Reads stat files one at a time into a buffer of its own. Any failure (the process went away, a
// short or odd file) answers false; nothing is half-filled.
class StatReader {
public:
    // path relative to dirfd (or absolute, or AT_FDCWD).
    bool read(int dirfd, const char* path, pid_t pid, Owner owner);
    // <dirfd>/<pid>/stat, for a walk over the whole table.
    bool readAt(int dirfd, pid_t pid, Owner owner);
    const StatLine& line() const { return line_; }

private:
    // Longer than any stat line the kernel writes (the name is at most 64 bytes); a fuller buffer
    // means the file is not a stat line.
    char buffer_[4096];
    StatLine line_;
};

// The executable link of <root>/<pid>/exe, " (deleted)" taken off: path points into buffer, which
// holds the longest path the kernel writes.
enum class LinkState { path, none, unreadable };
inline constexpr std::size_t kLinkBufferSize = 4097;
LinkState readExecutableLink(std::string_view root, pid_t pid, char (&buffer)[kLinkBufferSize], std::string_view& path);

} // namespace orvo::procfs
