// One end of a loopback TCP transfer, for the traffic tests.
//   orvo_test_traffic_peer receive <4|6> <name>       prints its port, then "connected", and reads one connection to its end
//   orvo_test_traffic_peer send <4|6> <port> <name>   sends 64 KiB every 10 ms until the peer goes
//   orvo_test_traffic_peer serve <4|6> <bytes> [<rate>] <name>
//                                                     prints its port, then answers every HTTP request,
//                                                     one connection after the other, with <bytes>
//                                                     bytes, as fast as the client takes them or at
//                                                     most <rate> bytes a second
// <name> becomes the process name (comm), so tests can give it awkward ones.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

int fail(const char* what)
{
    std::perror(what);
    return 1;
}

socklen_t loopback(int family, int port, sockaddr_storage& address)
{
    std::memset(&address, 0, sizeof address);
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(std::uint16_t(port));
        return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(std::uint16_t(port));
    return sizeof *a;
}

// A listening socket on a free loopback port, which is printed; -1 when that fails.
int listenOnLoopback(int family, int backlog)
{
    sockaddr_storage address;
    const int listener = ::socket(family, SOCK_STREAM, 0);
    const socklen_t length = loopback(family, 0, address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) < 0 || ::listen(listener, backlog) < 0)
        return -1;
    socklen_t bound = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &bound);
    const int port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    std::printf("%d\n", port);
    std::fflush(stdout);
    return listener;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 4)
        return 2;
    const std::string mode = argv[1];
    const int family = std::string(argv[2]) == "6" ? AF_INET6 : AF_INET;
    const char* name = argv[argc - 1];
    ::prctl(PR_SET_NAME, name, 0, 0, 0);

    sockaddr_storage address;
    if (mode == "receive") {
        const int listener = listenOnLoopback(family, 1);
        if (listener < 0)
            return fail("listen");
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            return fail("accept");
        std::printf("connected\n");
        std::fflush(stdout);
        std::vector<char> buffer(1 << 16);
        while (::read(connection, buffer.data(), buffer.size()) > 0) {
        }
        return 0;
    }
    if (mode == "serve" && argc >= 5) {
        const long long size = std::atoll(argv[3]);
        // Paced by the sender: a client's own limit holds back only what it reads, while the
        // kernel takes a few megabytes into the socket at once.
        const long long rate = argc >= 6 ? std::atoll(argv[4]) : 0;
        const int listener = size < 0 ? -1 : listenOnLoopback(family, 8);
        if (listener < 0)
            return fail("listen");
        const std::vector<char> chunk(1 << 16, 'x');
        for (;;) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0)
                return fail("accept");
            // The request ends with an empty line; what it asks for does not matter.
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                const ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, std::size_t(got));
            }
            const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
            bool open = ::write(connection, header.data(), header.size()) == ssize_t(header.size());
            timespec started;
            ::clock_gettime(CLOCK_MONOTONIC, &started);
            for (long long left = size; open && left > 0;) {
                if (rate > 0) {
                    // Sleeps until the bytes sent so far are due at the rate.
                    const double due = double(size - left) / double(rate);
                    timespec at = started;
                    const long long nanoseconds = static_cast<long long>(due * 1e9);
                    at.tv_sec += nanoseconds / 1'000'000'000;
                    at.tv_nsec += nanoseconds % 1'000'000'000;
                    if (at.tv_nsec >= 1'000'000'000) {
                        at.tv_sec += 1;
                        at.tv_nsec -= 1'000'000'000;
                    }
                    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
                    }
                }
                const ssize_t wrote = ::write(connection, chunk.data(), std::size_t(std::min<long long>(left, chunk.size())));
                open = wrote > 0;
                left -= wrote;
            }
            ::close(connection);
        }
    }
    if (mode == "send" && argc >= 5) {
        const int connection = ::socket(family, SOCK_STREAM, 0);
        const socklen_t length = loopback(family, std::atoi(argv[3]), address);
        if (connection < 0 || ::connect(connection, reinterpret_cast<sockaddr*>(&address), length) < 0)
            return fail("connect");
        const std::vector<char> chunk(1 << 16, 'x');
        const timespec pause{0, 10'000'000};
        while (::write(connection, chunk.data(), chunk.size()) > 0)
            ::nanosleep(&pause, nullptr);
        return 0;
    }
    return 2;
}
