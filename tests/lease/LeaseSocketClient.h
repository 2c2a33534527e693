#pragma once

// An agent's end of the lease socket for tests that run the server on their own event loop: every
// wait runs that loop, with a deadline, until the awaited bytes or the close have arrived.

#include "support/EventPump.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace orvo::test {

// Runs the event loop in short turns until the condition holds; false once the deadline passed.
inline bool runLoopUntil(const std::function<bool()>& condition, double seconds = 20) { return runEventsWithin(seconds, condition); }

class LeaseSocketClient {
public:
    // Connects without blocking: a full backlog is retried while the loop runs.
    explicit LeaseSocketClient(const QString& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
        connected_ = runLoopUntil([&] {
            if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
                return true;
            return errno != EAGAIN && errno != EINTR ? (failed_ = true) : false;
        }) && !failed_;
    }
    ~LeaseSocketClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LeaseSocketClient(const LeaseSocketClient&) = delete;
    LeaseSocketClient& operator=(const LeaseSocketClient&) = delete;

    bool isConnected() const { return connected_; }
    int fd() const { return fd_; }

    // Writes everything, running the loop while the socket is full.
    bool write(const std::string& bytes)
    {
        std::size_t done = 0;
        return runLoopUntil([&] {
            while (done < bytes.size()) {
                const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n < 0)
                    return errno != EAGAIN ? true : false;
                done += std::size_t(n);
            }
            return true;
        }) && done == bytes.size();
    }
    // Writes what fits now without waiting; the byte count.
    std::size_t writeSome(const std::string& bytes)
    {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return n < 0 ? 0 : std::size_t(n);
    }

    // The next line without its line feed; nothing when the peer closed first or time ran out.
    std::optional<std::string> readLine(double seconds = 20)
    {
        std::optional<std::string> line;
        runLoopUntil([&] {
            pump();
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            return closed_;
        }, seconds);
        return line;
    }
    // True once the service has closed this connection.
    bool waitForClose(double seconds = 20)
    {
        return runLoopUntil([&] { return pump(), closed_; }, seconds);
    }
    // Bytes read and not yet taken as lines.
    std::string pending() { return pump(), buffer_; }
    bool isClosedByPeer() { return pump(), closed_; }

private:
    void pump()
    {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n > 0) {
                buffer_.append(chunk, std::size_t(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                closed_ = true;
            return;
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    bool failed_ = false;
    bool closed_ = false;
    std::string buffer_;
};

inline std::string helloLine(const std::string& holder)
{
    return R"({"action":"session.hello","protocolVersion":1,"holderId":")" + holder + R"(","clientName":"test","pid":1})" "\n";
}

inline std::string listLine(const std::string& holder, const std::string& requestId = "l")
{
    return R"({"action":"lease.list","requestId":")" + requestId + R"(","holderId":")" + holder + R"(","appKey":""})" "\n";
}

inline constexpr const char* kReadyLine = R"({"action":"session.ready","protocolVersion":1})";

} // namespace orvo::test
