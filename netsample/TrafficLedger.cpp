/*
 * Adds up TCP bytes per process across samples, even though the counters disappear with their
 * sockets. Each update records the latest counters of the owned sockets, then moves the bytes of
 * those that vanished into a per-process sum. Totals are that sum plus what the open sockets have
 * moved since their base.
 */
#include "TrafficLedger.h"

#include <iterator>
#include <set>

namespace netsample {

// Counters at or below the base give 0, since unsigned subtraction would wrap. A base of 500 and a
// counter of 800 give 300.
TrafficLedger::Totals TrafficLedger::bytesSinceBase(const Socket& socket)
{
    Totals totals;
    if (socket.counters.bytesIn > socket.base.bytesIn)
        totals.bytesIn = socket.counters.bytesIn - socket.base.bytesIn;
    if (socket.counters.bytesOut > socket.base.bytesOut)
        totals.bytesOut = socket.counters.bytesOut - socket.base.bytesOut;
    return totals;
}

void TrafficLedger::update(const std::vector<TcpSocket>& sockets, const std::vector<pid_t>& owners, const std::function<bool(pid_t)>& isAlive)
{
    ++sample_;
    const auto retire = [this](const Socket& socket) {
        const Totals moved = bytesSinceBase(socket);
        Totals& retired = retired_[socket.pid];
        retired.bytesIn += moved.bytesIn;
        retired.bytesOut += moved.bytesOut;
    };

    for (std::size_t i = 0; i < sockets.size() && i < owners.size(); ++i) {
        // A socket without an owner is not stamped, so an entry it already has is retired below.
        if (owners[i] <= 0)
            continue;
        const TcpSocket& counters = sockets[i];
        auto [it, inserted] = sockets_.try_emplace(counters.inode);
        Socket& socket = it->second;
        if (!inserted && socket.pid != owners[i]) {
            // Passed to another process: the old owner keeps what it moved, the new one counts
            // from here, so neither sees a jump.
            retire(socket);
            socket.base = Totals{counters.bytesIn, counters.bytesOut};
        }
        socket.pid = owners[i];
        socket.counters = counters;
        socket.seen = sample_;
    }

    for (auto it = sockets_.begin(); it != sockets_.end();) {
        if (it->second.seen == sample_) {
            ++it;
            continue;
        }
        // Must come before the erase, which destroys the last counters.
        retire(it->second);
        it = sockets_.erase(it);
    }

    std::set<pid_t> holders;
    for (const auto& [inode, socket] : sockets_)
        holders.insert(socket.pid);
    for (auto it = retired_.begin(); it != retired_.end();) {
        // Both conditions count: a live process without sockets keeps its sum, so its total does
        // not fall when it connects again.
        if (!holders.count(it->first) && !isAlive(it->first))
            it = retired_.erase(it);
        else
            ++it;
    }
}

std::map<pid_t, TrafficLedger::Totals> TrafficLedger::totals() const
{
    std::map<pid_t, Totals> result = retired_;
    for (const auto& [inode, socket] : sockets_) {
        const Totals moved = bytesSinceBase(socket);
        Totals& totals = result[socket.pid];
        totals.bytesIn += moved.bytesIn;
        totals.bytesOut += moved.bytesOut;
    }
    return result;
}

} // namespace netsample
