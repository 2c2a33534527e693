/*
 * Asks the kernel over netlink for its TCP sockets and turns each reply into an inode, a uid and
 * two byte counters. A dump builds a request with a fresh sequence number, sends it, and then
 * reads datagrams until the kernel marks the end. Requests and replies share one socket and one
 * buffer, so dumps on the same object must run one after another. The sequence number ties a reply
 * to its request and keeps leftovers of a failed dump out of the next one.
 */
#include "TcpDiag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace netsample {

namespace {

// The kernel's TCP states (include/net/tcp_states.h); the userspace enum clashes with linux/tcp.h.
enum : unsigned {
    // The gaps are deliberate: 6 is TIME_WAIT and 10 is LISTEN, neither of which is requested.
    kEstablished = 1,
    kSynSent = 2,
    kSynRecv = 3,
    kFinWait1 = 4,
    kFinWait2 = 5,
    kClose = 7,
    kCloseWait = 8,
    kLastAck = 9,
    kClosing = 11,
};

// The kernel expects one bit per state, at the position of the state's number. ESTABLISHED sets
// bit 1, and the whole mask comes to 0xbbe.
constexpr std::uint32_t kStates = (1u << kEstablished) | (1u << kSynSent) | (1u << kSynRecv) | (1u << kFinWait1)
    | (1u << kFinWait2) | (1u << kClose) | (1u << kCloseWait) | (1u << kLastAck) | (1u << kClosing);

// Large enough that a dump of thousands of sockets takes few reads.
constexpr std::size_t kBufferSize = 256 * 1024;

// The payload length needed to hold a field completely: eight bytes at offset 120 need at least
// 128. Testing the offset alone would accept a counter that was cut off.
constexpr std::size_t endOf(std::size_t offset, std::size_t size) { return offset + size; }

void readCounters(const rtattr* attribute, TcpSocket& socket)
{
    const std::size_t length = RTA_PAYLOAD(attribute);
    tcp_info info;
    std::memset(&info, 0, sizeof info);
    // Copies the shorter of the two sizes, so a longer tcp_info from a newer kernel cannot overrun
    // the local one. Copying also avoids reading 64-bit fields in place, since attributes are
    // aligned to only four bytes.
    std::memcpy(&info, RTA_DATA(attribute), length < sizeof info ? length : sizeof info);
    // Older kernels send a shorter tcp_info; take only the counters it holds.
    if (length >= endOf(offsetof(tcp_info, tcpi_bytes_received), sizeof info.tcpi_bytes_received))
        socket.bytesIn = info.tcpi_bytes_received;
    // bytes_sent is preferred; bytes_acked is the fallback and lags behind by the data not yet
    // acknowledged. With neither, bytesOut stays 0.
    if (length >= endOf(offsetof(tcp_info, tcpi_bytes_sent), sizeof info.tcpi_bytes_sent))
        socket.bytesOut = info.tcpi_bytes_sent;
    else if (length >= endOf(offsetof(tcp_info, tcpi_bytes_acked), sizeof info.tcpi_bytes_acked))
        socket.bytesOut = info.tcpi_bytes_acked;
}

} // namespace

// A failed socket call is not reported here; callers check isOpen() before the first dump.
TcpDiag::TcpDiag() : buffer_(new char[kBufferSize])
{
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

TcpDiag::~TcpDiag()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<std::string> TcpDiag::dumpAll(std::vector<TcpSocket>& out)
{
    if (singleWalk_) {
        struct {
            nlmsghdr header;
            inet_diag_req request;
        } message;
        std::memset(&message, 0, sizeof message);
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = TCPDIAG_GETSOCK;
        message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        // Raised before sending, because receive() accepts only messages that carry the current
        // value.
        message.header.nlmsg_seq = ++sequence_;
        message.request.idiag_family = AF_UNSPEC;
        // Extensions are numbered from 1 but requested by bit, so INET_DIAG_INFO, which is 2,
        // becomes bit 1.
        message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
        message.request.idiag_states = kStates;
        // Remembers where this dump begins. If the walk fails after adding 40 sockets to 10
        // already there, the list is cut back to 10, so the per-family dumps do not add the same
        // sockets twice.
        const std::size_t before = out.size();
        auto error = request(&message, sizeof message);
        if (!error)
            error = receive(TCPDIAG_GETSOCK, out);
        if (!error)
            return std::nullopt;
        // A kernel without the older form: one dump per family from now on.
        out.resize(before);
        // Nothing sets this back to true, so any error of the single walk, not just a refused
        // request, switches this object to per-family dumps for good.
        singleWalk_ = false;
    }
    auto error = dump(AF_INET, out);
    // IPv6 is dumped even if IPv4 failed, so one broken family does not hide the other. When both
    // fail, the IPv4 error is the one returned.
    if (auto v6 = dump(AF_INET6, out); !error)
        error = std::move(v6);
    return error;
}

std::optional<std::string> TcpDiag::dump(int family, std::vector<TcpSocket>& out)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    std::memset(&message, 0, sizeof message);
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = ++sequence_;
    message.request.sdiag_family = std::uint8_t(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    message.request.idiag_states = kStates;
    if (auto error = request(&message, sizeof message))
        return error;
    return receive(SOCK_DIAG_BY_FAMILY, out);
}

std::optional<std::string> TcpDiag::request(const void* message, std::size_t size)
{
    if (fd_ < 0)
        return std::string("netlink socket: ") + std::strerror(errno);
    sockaddr_nl kernel;
    // Zeroing leaves nl_pid at 0, which is the kernel's address in netlink.
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do
        sent = ::sendto(fd_, message, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return std::string("netlink send: ") + std::strerror(errno);
    return std::nullopt;
}

// A dump can span many datagrams, so this keeps reading until NLMSG_DONE or an error. Sockets
// appended before an error stay in out.
std::optional<std::string> TcpDiag::receive(std::uint16_t type, std::vector<TcpSocket>& out)
{
    for (;;) {
        const ssize_t received = ::recv(fd_, buffer_.get(), kBufferSize, 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return std::string("netlink receive: ") + std::strerror(errno);
        }
        if (received == 0)
            return std::string("netlink receive: connection closed");
        // Signed because the netlink macros count it down by aligned message lengths. NLMSG_NEXT
        // sits in the loop header, so a continue still moves on to the next message.
        int remaining = int(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer_.get()); NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
            // A reply to an earlier, abandoned dump is skipped.
            if (header->nlmsg_seq != sequence_)
                continue;
            if (header->nlmsg_type == NLMSG_DONE)
                return std::nullopt;
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof *error))
                    return std::string("netlink error: truncated");
                // The kernel reports a negative errno, so -2 is negated to give the text for
                // ENOENT.
                return std::string("netlink error: ") + std::strerror(-error->error);
            }
            if (header->nlmsg_type != type || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            TcpSocket socket;
            socket.inode = diag->idiag_inode;
            socket.uid = diag->idiag_uid;
            // What is left after the netlink header and the fixed part. With a 16-byte header and
            // a 72-byte inet_diag_msg, a message of 340 bytes leaves 252 for attributes.
            int attributesLength = int(header->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
            for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<inet_diag_msg*>(diag) + 1); RTA_OK(attribute, attributesLength);
                 attribute = RTA_NEXT(attribute, attributesLength)) {
                if (attribute->rta_type == INET_DIAG_INFO)
                    readCounters(attribute, socket);
            }
            // Without an inode a socket cannot be matched to a descriptor in /proc, and such
            // sockets would all share the key 0.
            if (socket.inode != 0)
                out.push_back(socket);
        }
    }
}

} // namespace netsample
