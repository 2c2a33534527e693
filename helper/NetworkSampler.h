#pragma once

#include "MonotonicClock.h"
#include "Shared/HelperProtocol.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvo::helper {

class HelperLog;

// Per-process network byte counters from one long-running orvo-netsample child, which prints
// "name.pid,bytes_in,bytes_out" lines four times a second. The child starts on the first request
// and is restarted with a growing back-off whenever it ends; its samples go with it, since a new
// child counts from zero. A sample not refreshed for kStaleAfter seconds is not served.
class NetworkSampler {
public:
    static constexpr double kStaleAfter = 10.0;
    static constexpr double kFirstBackoff = 1.0;
    static constexpr double kMaxBackoff = 60.0;
    // A child that ran this long before it ended starts the back-off afresh.
    static constexpr double kHealthyRun = 30.0;

    NetworkSampler(std::string program, std::vector<std::string> arguments, const MonotonicClock& clock, HelperLog* log);
    ~NetworkSampler();
    NetworkSampler(const NetworkSampler&) = delete;
    NetworkSampler& operator=(const NetworkSampler&) = delete;

    // Starts the child when it has never been started and waits for that first launch.
    void start();
    // The fresh samples of the requested pids in their order ({"pid", "bytes_in", "bytes_out"}),
    // pids without one left out; nothing while no child runs.
    std::optional<helperprotocol::Json> samples(const std::vector<std::int32_t>& pids) const;
    // The same, whether a child runs or not.
    helperprotocol::Json collect(const std::vector<std::int32_t>& pids) const;
    bool isRunning() const;
    // The child's pid while it runs, else 0.
    pid_t childPid() const;
    // Ends the child and the thread that watches it; nothing starts again.
    void stop();

    // Output of the child, in pieces as they were read; complete lines are parsed.
    void ingest(std::string_view text);
    // The delay before restart number `failures` (1, 2, 3 …).
    static double backoff(int failures);

private:
    struct Sample {
        std::uint64_t bytesIn = 0;
        std::uint64_t bytesOut = 0;
        double updatedAt = 0;
    };

    void run();
    // Forks and execs the child; its stdout read end, or -1.
    int launch(pid_t& child);
    void parseLineLocked(std::string_view line);

    const std::string program_;
    const std::vector<std::string> arguments_;
    const MonotonicClock& clock_;
    HelperLog* log_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    bool started_ = false;
    bool stopping_ = false;
    int launchAttempts_ = 0;
    bool running_ = false;
    pid_t child_ = 0;
    std::string pending_;
    std::unordered_map<std::int32_t, Sample> samples_;
};

} // namespace orvo::helper
