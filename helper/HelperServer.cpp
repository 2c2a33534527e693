/*
 * Accepts connections on a listening socket, answers each allowed caller on a thread of its own
 * and turns the others away with one error line. run polls the listener and a stop descriptor, and
 * admit checks the caller and starts the thread. There serve collects bytes and handleLines
 * answers the complete lines. The set live_ is shared between these threads under liveMutex_; the
 * destructor uses it to wait for them, and run must have returned by then.
 */
#include "HelperServer.h"

#include "HelperLog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

namespace orvo::helper {

namespace hp = helperprotocol;

namespace {

// MSG_NOSIGNAL turns a peer that has gone into an error instead of a SIGPIPE, which would by
// default end the process. False also covers a send that ran into the timeout set in serve.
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

HelperServer::~HelperServer()
{
    std::unique_lock lock(liveMutex_);
    // A connection's thread ends when its peer's socket reads end of file.
    for (const int connection : live_)
        ::shutdown(connection, SHUT_RDWR);
    // The wait gives up the mutex while it sleeps, which the threads need to take their entries
    // out. The descriptors were only shut down above; each thread closes its own.
    liveEnded_.wait(lock, [this] { return live_.empty(); });
}

int HelperServer::run(int stopFd)
{
    // A pass takes what is waiting and stops when nothing is.
    if (const int flags = ::fcntl(listener_, F_GETFL); flags >= 0)
        ::fcntl(listener_, F_SETFL, flags | O_NONBLOCK);
    // The two pauses back off separately. This one doubles with each failed accept and starts over
    // when one succeeds; refusalPause doubles with each pass that turned a caller away and starts
    // over after a pass that did not.
    double pause = kFirstAcceptPauseSeconds;
    double refusalPause = kFirstRefusalPauseSeconds;
    for (;;) {
        flushRefusals();
        // Wakes up for the summary of refusals held back, if there are any.
        const double flushAt = std::min({refusals_.nextFlushAt(), busyRefusals_.nextFlushAt(), acceptFailures_.nextFlushAt()});
        // Without a finite flush time poll waits with no limit (-1). A flush due in 2.5 s gives
        // about 2501 ms: the extra one makes up for cutting to whole milliseconds, so poll does
        // not wake just too early. An overdue flush comes out near 0, and a distant one is capped
        // at a minute.
        const int timeout = std::isfinite(flushAt) ? int(std::clamp((flushAt - clock_.now()) * 1000.0 + 1, 0.0, 60000.0)) : -1;
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            log_.line(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        // Looked at before the listener, so a stop wins over waiting connections. Any event
        // counts, including a hang-up.
        if (fds[1].revents)
            return 0;
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                log_.line("the listening socket failed");
                return 1;
            }
            continue;
        }
        bool refused = false;
        // The cap leads back to poll, so a steady stream of callers cannot keep the loop from
        // seeing stopFd or writing due summaries.
        for (int accepted = 0; accepted < kAcceptsPerPass; ++accepted) {
            // On Linux the new socket does not inherit O_NONBLOCK from the listener, so sends to
            // it may block.
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            ++acceptAttempts_;
            if (connection >= 0) {
                pause = kFirstAcceptPauseSeconds;
                // admit stands on the left of the || so that it runs for each connection, even
                // after an earlier one set the flag.
                refused = admit(connection) || refused;
                continue;
            }
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            // Out of descriptors or memory: the listener stays readable, so accepting again at once
            // would fail at once, for ever. The connections that end meanwhile give some back.
            ++acceptPauses_;
            if (const auto count = acceptFailures_.record(clock_.now()))
                log_.line(std::string("cannot accept connections: ") + std::strerror(error)
                          + (*count > 1 ? " (" + std::to_string(*count) + " times)" : std::string()) + "; pausing");
            if (rest_(stopFd, pause))
                return 0;
            pause = std::min(pause * 2, kLongestAcceptPauseSeconds);
            break;
        }
        if (!refused) {
            refusalPause = kFirstRefusalPauseSeconds;
            continue;
        }
        // Refused callers that connect again at once find the listener resting.
        ++acceptPauses_;
        if (rest_(stopFd, refusalPause))
            return 0;
        refusalPause = std::min(refusalPause * 2, kLongestRefusalPauseSeconds);
    }
}

// Waits for the given time, 0.25 s being 250 ms, and returns true if stopFd became ready
// meanwhile. An interrupted poll starts over with the full time.
bool HelperServer::stopWithin(int stopFd, double seconds)
{
    pollfd fd{stopFd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&fd, 1, int(seconds * 1000))) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

// Takes over the descriptor: either refuse or the connection's thread closes it. True means the
// caller was turned away, which makes run rest after the pass.
bool HelperServer::admit(int connection)
{
    const auto peer = PeerCredentials::of(connection);
    if (!peer || !isAllowed(*peer, config_)) {
        refuse(connection, hp::ProtocolErrorCode::callerNotAllowed);
        noteRefusal(peer);
        return true;
    }
    if (connections_.load() >= kMaxConnections) {
        refuse(connection, hp::ProtocolErrorCode::tooManyConnections);
        if (const auto count = busyRefusals_.record(clock_.now()))
            log_.line("too many connections; refused " + (*count == 1 ? std::string("one") : std::to_string(*count)));
        return true;
    }
    // Both the count and the entry in live_ are made before the thread starts, so its own removal
    // cannot come first.
    ++connections_;
    {
        std::lock_guard lock(liveMutex_);
        live_.insert(connection);
    }
    try {
        std::thread([this, connection, caller = peer->pid] {
            serve(connection, caller);
            // The last use of this object: the destructor waits for it under the same lock.
            std::lock_guard lock(liveMutex_);
            // Erased and closed under one hold of the lock, so the destructor never shuts down a
            // number that was already closed and given to another file.
            live_.erase(connection);
            ::close(connection);
            --connections_;
            liveEnded_.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        {
            // No thread took the connection, so its entry and count are undone here. The entry
            // goes before refuse closes the descriptor and frees its number.
            std::lock_guard lock(liveMutex_);
            live_.erase(connection);
        }
        --connections_;
        log_.line(std::string("cannot serve a connection: ") + error.what());
        refuse(connection, hp::ProtocolErrorCode::tooManyConnections);
        return true;
    }
    return false;
}

void HelperServer::refuse(int connection, hp::ProtocolErrorCode why)
{
    // One line into the empty socket buffer: never waits for the peer.
    const std::string line = hp::encodeError(nullptr, hp::protocolError(why));
    [[maybe_unused]] const ssize_t sent = ::send(connection, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(connection);
}

void HelperServer::noteRefusal(const std::optional<PeerCredentials>& peer)
{
    // Stored even when no line is due now, so that a later summary from flushRefusals names the
    // latest caller.
    lastRefused_ = peer ? "uid " + std::to_string(peer->uid) + " (pid " + std::to_string(peer->pid) + ")" : "a peer without credentials";
    const auto count = refusals_.record(clock_.now());
    if (!count)
        return;
    if (*count == 1)
        log_.line("refused a connection from " + lastRefused_);
    else
        log_.line("refused " + std::to_string(*count) + " connections from callers not allowed, the last from " + lastRefused_);
}

void HelperServer::flushRefusals()
{
    const double now = clock_.now();
    if (const auto count = refusals_.flush(now))
        log_.line("refused " + std::to_string(*count) + " more connections from callers not allowed, the last from " + lastRefused_);
    if (const auto count = busyRefusals_.flush(now))
        log_.line("too many connections; refused " + std::to_string(*count) + " more");
    if (const auto count = acceptFailures_.flush(now))
        log_.line("cannot accept connections (" + std::to_string(*count) + " more times); pausing");
}

// Returns when the peer closes, stays silent for kIdleTimeoutSeconds or breaks a limit; the thread
// started in admit then closes the descriptor.
void HelperServer::serve(int connection, pid_t caller)
{
    // Without a limit, a peer that stops reading could hold this thread and its place among the
    // connections for ever.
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
        if (!handleLines(connection, buffer, requests, caller))
            return;
        // handleLines has removed the complete lines, so what is left is one unfinished line. The
        // check bounds the memory used by a peer that never sends a line feed.
        if (buffer.size() > hp::kMaxRequestLineBytes) {
            sendAll(connection, hp::encodeError(nullptr, hp::protocolError(hp::ProtocolErrorCode::lineTooLong)));
            return;
        }
    }
}

// Answers the complete lines in order and leaves the rest for the next read: from "a\nb\nc" it
// handles a and b and keeps "c". The count in requests belongs to serve, so it runs over the whole
// connection.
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
        // Checked after parsing, so that the error can carry the request's id. Rejected requests
        // count as well.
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
        // A failed send ends the loop through keepOpen, not by a return, so the request is still
        // recorded. The time runs from before parsing until after the send.
        keepOpen = sendAll(connection, reply);
        if (const char* counter = HelperService::counterFor(request.method))
            service_.counters().record(counter, clock_.now() - startedAt);
    }
    // Erased once after the loop, so many short lines in one chunk do not move the remaining bytes
    // each time.
    buffer.erase(0, start);
    return keepOpen;
}

} // namespace orvo::helper
