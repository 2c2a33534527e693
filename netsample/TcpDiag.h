#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace netsample {

// One TCP socket as the kernel's socket-diagnostics dump shows it: its inode (0 for sockets that no
// longer have one) and its payload byte counters.
struct TcpSocket {
    std::uint32_t inode = 0;
    std::uint32_t uid = 0;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
};

// A NETLINK_SOCK_DIAG socket kept open across samples; each dump asks for tcp_info only.
class TcpDiag {
public:
    TcpDiag();
    ~TcpDiag();
    TcpDiag(const TcpDiag&) = delete;
    TcpDiag& operator=(const TcpDiag&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Appends the TCP sockets of both address families to `out`, from one walk of the kernel's
    // socket table (the older request form that is not bound to a family), else from one dump per
    // family. Listening sockets and TIME_WAIT remnants carry no traffic of a process and are not
    // asked for. Returns the error text when a dump failed; `out` then holds what arrived.
    std::optional<std::string> dumpAll(std::vector<TcpSocket>& out);
    // The sockets of one address family (AF_INET or AF_INET6).
    std::optional<std::string> dump(int family, std::vector<TcpSocket>& out);

private:
    std::optional<std::string> request(const void* message, std::size_t size);
    std::optional<std::string> receive(std::uint16_t type, std::vector<TcpSocket>& out);

    int fd_ = -1;
    std::uint32_t sequence_ = 0;
    std::unique_ptr<char[]> buffer_;
    bool singleWalk_ = true;
};

} // namespace netsample
