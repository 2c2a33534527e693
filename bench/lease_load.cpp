// One load client for both sides of the lease-socket comparison, so that neither server is driven
// by a program of its own make: CLIENTS connections, each on a thread with a blocking socket and one
// request in flight (as redis-benchmark without -P), REQUESTS round trips in all, a request line
// out and a reply line back. Prints "requests_per_second p50_us p99_us".
//   lease_load --lease SOCKET CLIENTS REQUESTS   "lease.list" after a session hello
//   lease_load --redis SOCKET CLIENTS REQUESTS   PING (inline), answered "+PONG"
// A plain program: no Qt, nothing of Orvo's but the load client it shares with bench_lease;
// bench/lease_vs_redis.sh runs it.

#include "LeaseLoad.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace orvo::bench;

int main(int argc, char** argv)
{
    if (argc != 5 || (std::strcmp(argv[1], "--lease") != 0 && std::strcmp(argv[1], "--redis") != 0)) {
        std::fputs("usage: lease_load --lease|--redis SOCKET CLIENTS REQUESTS\n", stderr);
        return 2;
    }
    const bool lease = std::strcmp(argv[1], "--lease") == 0;
    const int clients = std::max(1, std::atoi(argv[3]));
    const int requests = std::max(clients, std::atoi(argv[4]));
    const RoundTrips trips = timeRoundTrips(argv[2], clients, requests, [lease](LineClient& client, int index) {
        if (!lease)
            return std::string("PING\r\n");
        const std::string holder = "agent-" + std::to_string(index);
        client.exchange(leaseHelloLine(holder));
        return leaseListLine(holder);
    });
    std::printf("%.0f %.1f %.1f\n", trips.perSecond(), trips.quantile(0.50), trips.quantile(0.99));
    return 0;
}
