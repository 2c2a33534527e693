#pragma once

#include <QString>

namespace orvo {

// One measurement of one process.
struct ProcessResourceStat {
    double cpuTime = 0; // user + system CPU seconds since the process started
    double memory = 0;  // resident memory, megabytes
    QString path;       // executable path; empty when it cannot be read
};

} // namespace orvo
