#pragma once

#include "HelperConfig.h"
#include "HelperService.h"
#include "MonotonicClock.h"

#include <atomic>
#include <mutex>
#include <string>

namespace orvo::helper {

class HelperLog;

// Accepts connections on the listening socket and serves each on a thread of its own: the peer is
// checked once against the allowed users (a refused peer is disconnected without a reply), then
// every line is one request and gets exactly one reply line, in order.
class HelperServer {
public:
    static constexpr int kMaxConnections = 32;
    // A connection that sends nothing for this long is closed; the client opens a new one.
    static constexpr int kIdleTimeoutSeconds = 600;
    // A client that does not read its replies for this long is dropped.
    static constexpr int kSendTimeoutSeconds = 30;

    HelperServer(int listener, const HelperService& service, HelperConfig config, HelperLog& log, const MonotonicClock& clock);

    // Serves until stopFd becomes readable; returns 0, or 1 when the listener failed.
    int run(int stopFd);

private:
    void serve(int connection);
    // Handles every complete line in the buffer; false when the connection is to be closed.
    bool handleLines(int connection, std::string& buffer, std::size_t& requests, pid_t caller);

    int listener_;
    const HelperService& service_;
    HelperConfig config_;
    HelperLog& log_;
    const MonotonicClock& clock_;
    std::atomic<int> connections_{0};
};

} // namespace orvo::helper
