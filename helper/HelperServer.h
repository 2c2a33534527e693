#pragma once

#include "HelperConfig.h"
#include "HelperService.h"
#include "HelperSocket.h"
#include "MonotonicClock.h"
#include "PeerCredentials.h"
#include "Shared/LogRateLimiter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace orvo::helper {

class HelperLog;

// Accepts connections on the listening socket and serves each allowed one on a thread of its own,
// where every line is one request and gets exactly one reply line, in order.
//
// The peer is checked as it is accepted, before it takes a connection slot or a thread: a caller
// the helper does not serve gets one error line (callerNotAllowed, null id) and is closed. Such
// refusals are logged at most once a minute, with their number, so a user looping connect and
// close cannot fill the log. When the process is out of descriptors, accepting pauses (doubling
// from a tenth of a second up to five) instead of retrying a listener that stays readable. A pass
// over the waiting connections that refused one is followed by a pause too (doubling from two
// thousandths of a second up to a fiftieth while refusals go on): a flood of refused callers then
// costs a wake-up per pause instead of one per connection, yet the pause stays far shorter than the
// flood needs to fill the listener's queue, so a caller it serves still finds a place in the queue
// during a flood and is answered by the next pass.
class HelperServer {
public:
    // Waits for the stop signal up to the given seconds; true when it came. Tests replace it to
    // move their own clock instead of sleeping.
    using Rest = std::function<bool(int stopFd, double seconds)>;

    static constexpr int kMaxConnections = 32;
    // A connection that sends nothing for this long is closed; the client opens a new one.
    static constexpr int kIdleTimeoutSeconds = 600;
    // A client that does not read its replies for this long is dropped.
    static constexpr int kSendTimeoutSeconds = 30;
    static constexpr double kRefusalLogPeriodSeconds = 60;
    static constexpr double kFirstAcceptPauseSeconds = 0.1;
    static constexpr double kLongestAcceptPauseSeconds = 5;
    static constexpr double kFirstRefusalPauseSeconds = 0.002;
    static constexpr double kLongestRefusalPauseSeconds = 0.02;
    // As many as the listener queues (one more than its backlog), so one pass reaches a caller
    // queued behind a flood.
    static constexpr int kAcceptsPerPass = kListenBacklog + 1;

    HelperServer(int listener, const HelperService& service, HelperConfig config, HelperLog& log, const MonotonicClock& clock);
    // Ends the connections still served (their threads use this object) and waits for them.
    ~HelperServer();
    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;

    // Serves until stopFd becomes readable; returns 0, or 1 when the listener failed.
    int run(int stopFd);

    // accept() calls made, and pauses begun because one failed or a pass refused a caller; for tests.
    std::uint64_t acceptAttempts() const { return acceptAttempts_.load(); }
    std::uint64_t acceptPauses() const { return acceptPauses_.load(); }
    void setRest(Rest rest) { rest_ = std::move(rest); }

private:
    // Checks the peer and hands the connection to a thread, or answers it and closes it; true
    // when it was refused.
    bool admit(int connection);
    void refuse(int connection, helperprotocol::ProtocolErrorCode why);
    void noteRefusal(const std::optional<PeerCredentials>& peer);
    void flushRefusals();
    static bool stopWithin(int stopFd, double seconds);
    void serve(int connection, pid_t caller);
    // Handles every complete line in the buffer; false when the connection is to be closed.
    bool handleLines(int connection, std::string& buffer, std::size_t& requests, pid_t caller);

    int listener_;
    const HelperService& service_;
    HelperConfig config_;
    HelperLog& log_;
    const MonotonicClock& clock_;
    Rest rest_ = stopWithin;
    std::atomic<int> connections_{0};
    // The connections whose threads are running, so that the server can end them before it goes.
    std::mutex liveMutex_;
    std::condition_variable liveEnded_;
    std::set<int> live_;
    std::atomic<std::uint64_t> acceptAttempts_{0};
    std::atomic<std::uint64_t> acceptPauses_{0};
    // Only the accepting thread uses these.
    LogRateLimiter refusals_{kRefusalLogPeriodSeconds};
    std::string lastRefused_;
    LogRateLimiter busyRefusals_{kRefusalLogPeriodSeconds};
    LogRateLimiter acceptFailures_{kRefusalLogPeriodSeconds};
};

} // namespace orvo::helper
