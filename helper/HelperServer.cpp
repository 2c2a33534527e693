#include "HelperServer.h"

#include "HelperLog.h"
#include "PeerCredentials.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace orvo::helper {

namespace hp = helperprotocol;

namespace {

bool sendAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

} // namespace

HelperServer::HelperServer(int listener, const HelperService& service, HelperConfig config, HelperLog& log, const MonotonicClock& clock)
    : listener_(listener), service_(service), config_(std::move(config)), log_(log), clock_(clock)
{
}

int HelperServer::run(int stopFd)
{
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            log_.line(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        if (fds[1].revents)
            return 0;
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                log_.line("the listening socket failed");
                return 1;
            }
            continue;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        if (connections_.load() >= kMaxConnections) {
            log_.line("too many connections; one refused");
            ::close(connection);
            continue;
        }
        ++connections_;
        std::thread([this, connection] {
            serve(connection);
            ::close(connection);
            --connections_;
        }).detach();
    }
}

void HelperServer::serve(int connection)
{
    const auto peer = PeerCredentials::of(connection);
    if (!peer || !isAllowed(*peer, config_)) {
        if (peer)
            log_.line("refused a connection from uid " + std::to_string(peer->uid) + " (pid " + std::to_string(peer->pid) + ")");
        else
            log_.line("refused a connection without peer credentials");
        return;
    }
    timeval sendTimeout{kSendTimeoutSeconds, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    std::string buffer;
    std::size_t requests = 0;
    char chunk[65536];
    for (;;) {
        pollfd fd{connection, POLLIN, 0};
        const int ready = ::poll(&fd, 1, kIdleTimeoutSeconds * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input or an error: a request cut off part way is dropped unanswered, as there is
        // nobody left to answer.
        if (n <= 0)
            return;
        buffer.append(chunk, std::size_t(n));
        if (!handleLines(connection, buffer, requests, peer->pid))
            return;
        if (buffer.size() > hp::kMaxRequestLineBytes) {
            sendAll(connection, hp::encodeError(nullptr, hp::protocolError(hp::ProtocolErrorCode::lineTooLong)));
            return;
        }
    }
}

bool HelperServer::handleLines(int connection, std::string& buffer, std::size_t& requests, pid_t caller)
{
    std::size_t start = 0;
    bool keepOpen = true;
    for (std::size_t end; keepOpen && (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string_view line(buffer.data() + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > hp::kMaxRequestLineBytes) {
            sendAll(connection, hp::encodeError(nullptr, hp::protocolError(hp::ProtocolErrorCode::lineTooLong)));
            return false;
        }
        const double startedAt = clock_.now();
        auto parsed = hp::parseRequest(line);
        if (++requests > hp::kMaxRequestsPerConnection) {
            const hp::Json id = std::holds_alternative<hp::Request>(parsed) ? std::get<hp::Request>(parsed).id
                                                                            : std::get<hp::RejectedRequest>(parsed).id;
            sendAll(connection, hp::encodeError(id, hp::protocolError(hp::ProtocolErrorCode::tooManyRequests)));
            return false;
        }
        if (auto* rejected = std::get_if<hp::RejectedRequest>(&parsed)) {
            if (!sendAll(connection, hp::encodeError(rejected->id, rejected->error)))
                return false;
            continue;
        }
        const auto& request = std::get<hp::Request>(parsed);
        const auto answer = service_.handle(request, caller);
        const std::string reply = std::holds_alternative<hp::Error>(answer) ? hp::encodeError(request.id, std::get<hp::Error>(answer))
                                                                            : hp::encodeValues(request.id, std::get<hp::Json>(answer));
        keepOpen = sendAll(connection, reply);
        if (const char* counter = HelperService::counterFor(request.method))
            service_.counters().record(counter, clock_.now() - startedAt);
    }
    buffer.erase(0, start);
    return keepOpen;
}

} // namespace orvo::helper
