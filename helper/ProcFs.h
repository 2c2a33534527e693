#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::helper {

// One process as /proc/<pid>/stat and status describe it.
struct ProcRecord {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgid = 0;
    char state = '?';
    std::uint32_t uid = 0;       // effective user id
    std::uint64_t startTime = 0; // clock ticks after boot (stat field 22)
    std::string comm;            // at most 15 bytes, as the kernel keeps it
};

// The process table under a /proc root. Every read of a process that has gone (or never was) is
// nothing, never an error.
class ProcFs {
public:
    static constexpr std::size_t kMaxArguments = 1000;

    explicit ProcFs(std::string root = "/proc") : root_(std::move(root)) {}

    const std::string& root() const { return root_; }

    // The numeric entries of the root, in directory order. False (with errno) when the root cannot
    // be opened; readFailed is set when the listing broke off part way.
    bool listPids(std::vector<pid_t>& pids, bool& readFailed) const;
    std::optional<ProcRecord> record(pid_t pid) const;
    std::optional<std::uint64_t> startTime(pid_t pid) const;
    // The target of /proc/<pid>/exe ("… (deleted)" when the file is gone); nothing when unreadable.
    std::optional<std::string> executablePath(pid_t pid) const;
    // The argument vector from /proc/<pid>/cmdline: empty strings and strings that are not UTF-8
    // are left out; more than kMaxArguments are cut to that many, and warn is told the count.
    std::vector<std::string> arguments(pid_t pid, const std::function<void(std::size_t count)>& warn = {}) const;

    // Parses the text of a stat file; nothing when it is not one.
    static std::optional<ProcRecord> parseStat(std::string_view text);
    static bool isUtf8(std::string_view text);

private:
    std::string path(pid_t pid, const char* name) const;
    std::string root_;
};

} // namespace orvo::helper
