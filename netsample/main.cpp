// orvo-netsample: prints, every interval, one line "name.pid,bytes_in,bytes_out" per process that
// holds TCP sockets, with the bytes the process received and sent over TCP (IPv4 and IPv6) while
// this tool watched it. Counters come from the kernel's socket diagnostics (tcp_info), mapped to
// processes through the socket inodes in /proc/<pid>/fd. As an ordinary user it sees that user's
// processes only.

#include "SocketOwners.h"
#include "TcpDiag.h"
#include "TrafficLedger.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double kDefaultInterval = 0.25;
// Sockets handed from one process to another are found by a full scan now and then.
constexpr double kFullScanPeriod = 5.0;

struct Options {
    double interval = kDefaultInterval;
    long long count = 0; // 0: until stopped
};

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: orvo-netsample [--interval SECONDS] [--count N]\n"
                 "  prints \"name.pid,bytes_in,bytes_out\" per process with TCP sockets every interval\n"
                 "  (default %.2f s); --count ends after N samples\n",
                 kDefaultInterval);
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            usage(stdout);
            std::exit(0);
        }
        if (i + 1 >= argc)
            return false;
        const std::string_view value = argv[++i];
        if (argument == "--interval") {
            char* end = nullptr;
            const std::string copy(value);
            options.interval = std::strtod(copy.c_str(), &end);
            if (copy.empty() || *end != '\0' || !std::isfinite(options.interval) || options.interval < 0.01 || options.interval > 3600)
                return false;
        } else if (argument == "--count") {
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), options.count);
            if (ec != std::errc() || ptr != value.data() + value.size() || options.count < 0)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool writeAll(const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += std::size_t(n);
    }
    return true;
}

void appendNumber(std::string& out, std::uint64_t value)
{
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

timespec addSeconds(timespec at, double seconds)
{
    const auto nanoseconds = static_cast<long long>(seconds * 1e9);
    at.tv_sec += nanoseconds / 1'000'000'000;
    at.tv_nsec += nanoseconds % 1'000'000'000;
    if (at.tv_nsec >= 1'000'000'000) {
        at.tv_sec += 1;
        at.tv_nsec -= 1'000'000'000;
    }
    return at;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage(stderr);
        return 2;
    }
    // A reader that goes away ends the tool through a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    netsample::TcpDiag diag;
    if (!diag.isOpen()) {
        std::fprintf(stderr, "orvo-netsample: cannot open the socket diagnostics: %s\n", std::strerror(errno));
        return 1;
    }
    netsample::SocketOwners owners;
    netsample::TrafficLedger ledger;
    const bool privileged = ::geteuid() == 0;
    const uid_t user = ::geteuid();
    const long long samplesPerFullScan = std::max(1LL, static_cast<long long>(kFullScanPeriod / options.interval));

    std::vector<netsample::TcpSocket> sockets;
    std::vector<std::uint32_t> inodes;
    std::vector<pid_t> socketOwners;
    std::string output;
    std::string lastError;

    timespec deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (long long sample = 0; options.count == 0 || sample < options.count; ++sample) {
        sockets.clear();
        if (auto error = diag.dumpAll(sockets); error && *error != lastError) {
            std::fprintf(stderr, "orvo-netsample: %s\n", error->c_str());
            lastError = *error;
        }
        // An ordinary user cannot read other users' descriptors; their sockets are left out
        // before any /proc work is spent on them.
        if (!privileged)
            std::erase_if(sockets, [user](const netsample::TcpSocket& s) { return s.uid != user; });
        inodes.clear();
        for (const auto& socket : sockets)
            inodes.push_back(socket.inode);
        owners.resolve(inodes, socketOwners, sample > 0 && sample % samplesPerFullScan == 0);
        ledger.update(sockets, socketOwners, [&owners](pid_t pid) { return owners.isAlive(pid); });

        output.clear();
        for (const auto& [pid, totals] : ledger.totals()) {
            output += owners.name(pid);
            output += '.';
            appendNumber(output, std::uint64_t(pid));
            output += ',';
            appendNumber(output, totals.bytesIn);
            output += ',';
            appendNumber(output, totals.bytesOut);
            output += '\n';
        }
        if (!output.empty() && !writeAll(output))
            return 0;

        if (options.count != 0 && sample + 1 >= options.count)
            break;
        deadline = addSeconds(deadline, options.interval);
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // Behind by more than a tick (the machine slept, or a sample took long): start afresh
        // instead of printing a burst.
        if (now.tv_sec > deadline.tv_sec + 1)
            deadline = now;
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
    return 0;
}
