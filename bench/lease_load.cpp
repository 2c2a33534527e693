// One load client for both sides of the lease-socket comparison, so that neither server is driven
// by a program of its own make: CLIENTS connections, each on a thread with a blocking socket and one
// request in flight (as redis-benchmark without -P), REQUESTS round trips in all, a request line
// out and a reply line back. Prints "requests_per_second p50_us p99_us".
//   lease_load --lease SOCKET CLIENTS REQUESTS   "lease.list" after a session hello
//   lease_load --redis SOCKET CLIENTS REQUESTS   PING (inline), answered "+PONG"
// A plain program: no Qt, nothing of Orvo's; bench/lease_vs_redis.sh runs it.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using LoadClock = std::chrono::steady_clock;

class LineClient {
public:
    explicit LineClient(const char* path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            std::perror("lease_load: connect");
            std::exit(1);
        }
    }
    ~LineClient() { ::close(fd_); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    void exchange(const std::string& line)
    {
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
            std::perror("lease_load: send");
            std::exit(1);
        }
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                buffer_.erase(0, end + 1);
                return;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                std::fputs("lease_load: the server closed the connection\n", stderr);
                std::exit(1);
            }
            buffer_.append(chunk, std::size_t(n));
        }
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || (std::strcmp(argv[1], "--lease") != 0 && std::strcmp(argv[1], "--redis") != 0)) {
        std::fputs("usage: lease_load --lease|--redis SOCKET CLIENTS REQUESTS\n", stderr);
        return 2;
    }
    const bool lease = std::strcmp(argv[1], "--lease") == 0;
    const char* path = argv[2];
    const int clients = std::max(1, std::atoi(argv[3]));
    const int requests = std::max(clients, std::atoi(argv[4]));

    std::vector<std::vector<double>> perClient(std::size_t(clients), std::vector<double>{});
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            LineClient client(path);
            std::string line = "PING\r\n";
            if (lease) {
                const std::string holder = "agent-" + std::to_string(c);
                client.exchange(R"({"action":"session.hello","protocolVersion":1,"holderId":")" + holder
                                + R"(","clientName":"bench","pid":1})" "\n");
                line = R"({"action":"lease.list","requestId":"bench","holderId":")" + holder + R"(","appKey":""})" "\n";
            }
            auto& mine = perClient[std::size_t(c)];
            const int count = requests / clients;
            mine.reserve(std::size_t(count));
            ++ready;
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < count; ++i) {
                const auto start = LoadClock::now();
                client.exchange(line);
                mine.push_back(std::chrono::duration<double, std::micro>(LoadClock::now() - start).count());
            }
        });
    while (ready < clients)
        std::this_thread::yield();
    const auto start = LoadClock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(LoadClock::now() - start).count();
    std::vector<double> latencies;
    for (auto& list : perClient)
        latencies.insert(latencies.end(), list.begin(), list.end());
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, std::size_t(q * double(latencies.size())))]; };
    std::printf("%.0f %.1f %.1f\n", double(latencies.size()) / seconds, at(0.50), at(0.99));
    return 0;
}
