#pragma once

#include "TcpDiag.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

namespace netsample {

// Per-process byte totals that only grow while the process lives. A socket's counters vanish
// with the socket, so a process whose connection closes would seem to move bytes backwards and
// hide the traffic of its other sockets; its closed sockets' last counters are kept instead.
class TrafficLedger {
public:
    struct Totals {
        std::uint64_t bytesIn = 0;
        std::uint64_t bytesOut = 0;
    };

    // One sample: the sockets with their owners (0: none of ours). `isAlive` is asked about
    // processes that hold no socket any more; the ones that are gone are forgotten.
    void update(const std::vector<TcpSocket>& sockets, const std::vector<pid_t>& owners, const std::function<bool(pid_t)>& isAlive);

    // Every process known to the ledger, by pid.
    std::map<pid_t, Totals> totals() const;

private:
    struct Socket {
        pid_t pid = 0;
        TcpSocket counters;
        // Counters when this process took the socket over from another; 0 for a new socket.
        Totals base;
        std::uint64_t seen = 0;
    };

    static Totals bytesSinceBase(const Socket& socket);

    std::uint64_t sample_ = 0;
    std::unordered_map<std::uint32_t, Socket> sockets_;
    std::map<pid_t, Totals> retired_;
};

} // namespace netsample
