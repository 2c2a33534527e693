#pragma once

#include <QString>

#include <cstdint>
#include <string>

namespace orvo {

// A process's cumulative storage traffic from /proc/<pid>/io: the bytes it caused to be read from
// and written to storage (read_bytes, write_bytes). The root can be moved for tests.
class ProcDiskCounters {
public:
    struct Counters {
        std::uint64_t read = 0;
        std::uint64_t written = 0;
        bool operator==(const Counters&) const = default;
    };

    explicit ProcDiskCounters(const QString& root = QStringLiteral("/proc"));

    // Zero for a process that is gone or whose counters we may not read.
    Counters read(std::int32_t pid) const;

private:
    std::string root_;
};

} // namespace orvo
