#pragma once

// The load client of the lease-socket benchmarks (bench_lease, and lease_load, which drives redis
// the same way): blocking Unix-socket connections, one request line out and one reply line back at
// a time, as redis-benchmark without -P. Plain C++: lease_load links nothing of ours.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orvo::bench {

// One connection. A failure ends the program with a message: a benchmark whose server went away
// has nothing to measure.
class LineClient {
public:
    explicit LineClient(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            fail("connect");
    }
    ~LineClient() { ::close(fd_); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    // One request line out (with its newline), one reply line back.
    void exchange(const std::string& line)
    {
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
            fail("send");
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                buffer_.erase(0, end + 1);
                return;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
            if (n <= 0)
                fail("the server closed the connection");
            buffer_.append(chunk, std::size_t(n));
        }
    }

private:
    [[noreturn]] static void fail(const char* what)
    {
        std::fprintf(stderr, "lease load client: %s\n", what);
        std::exit(1);
    }

    int fd_ = -1;
    std::string buffer_;
};

// The lease session's lines for one holder.
inline std::string leaseHelloLine(const std::string& holder)
{
    return R"({"action":"session.hello","protocolVersion":1,"holderId":")" + holder + R"(","clientName":"bench","pid":1})" "\n";
}
inline std::string leaseListLine(const std::string& holder)
{
    return R"({"action":"lease.list","requestId":"bench","holderId":")" + holder + R"(","appKey":""})" "\n";
}

// Round trips timed one by one, in microseconds, and the wall time of them all.
struct RoundTrips {
    std::vector<double> latenciesUs; // ascending
    double seconds = 0;

    double perSecond() const { return seconds > 0 ? double(latenciesUs.size()) / seconds : 0; }
    double quantile(double q) const
    {
        if (latenciesUs.empty())
            return 0;
        return latenciesUs[std::min(latenciesUs.size() - 1, std::size_t(q * double(latenciesUs.size())))];
    }
};

// `requests` round trips over `clients` connections to `path`, each on a thread of its own, all
// starting together once every one is connected. prepare(client, index) does a connection's setup
// (a hello) and answers the line it then sends over and over.
inline RoundTrips timeRoundTrips(const std::string& path, int clients, int requests,
                                 const std::function<std::string(LineClient&, int index)>& prepare)
{
    using Clock = std::chrono::steady_clock;
    clients = std::max(1, clients);
    std::vector<std::vector<double>> perClient(std::size_t(clients), std::vector<double>{});
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            LineClient client(path);
            const std::string line = prepare(client, c);
            auto& mine = perClient[std::size_t(c)];
            const int count = requests / clients;
            mine.reserve(std::size_t(count));
            ++ready;
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < count; ++i) {
                const auto start = Clock::now();
                client.exchange(line);
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    while (ready < clients)
        std::this_thread::yield();
    const auto start = Clock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    RoundTrips result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& list : perClient)
        result.latenciesUs.insert(result.latenciesUs.end(), list.begin(), list.end());
    std::sort(result.latenciesUs.begin(), result.latenciesUs.end());
    return result;
}

} // namespace orvo::bench
