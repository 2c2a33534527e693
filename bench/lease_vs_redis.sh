#!/usr/bin/env bash
# Request/response throughput and p99 latency of "lease.list" round trips over the lease socket
# (bench_lease, Release build) with 1 and 50 concurrent clients, next to redis-benchmark PING over
# a Unix socket with the same client counts, in the same run on this machine; then the memory of
# idle lease sessions up to the connection limit, and the service's CPU while another process holds
# 2,000 connections under a 1,024-descriptor limit. Prints each figure and the ratios.
#   ORVO_BENCH_BUILD  build folder (default: build/bench-release)
#   ORVO_BENCH_N      requests per redis-benchmark run (default: 200000)
# redis-server (which brings redis-benchmark) is installed here for the comparison only; Orvo
# does not use it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVO_BENCH_BUILD:-$root/build/bench-release}"
requests="${ORVO_BENCH_N:-200000}"

if ! command -v redis-server >/dev/null 2>&1 || ! command -v redis-benchmark >/dev/null 2>&1; then
  echo "lease_vs_redis.sh: installing redis-server for the comparison" >&2
  apt-get install -y --no-install-recommends redis-server >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_SANITIZE=OFF -DORVO_BUILD_TESTS=OFF >/dev/null
if ! log="$(cmake --build "$build" --target bench_lease 2>&1)"; then
  echo "$log" >&2
  exit 1
fi

work="$(mktemp -d)"
redis=""
cleanup() {
  if [ -n "$redis" ]; then
    kill "$redis" 2>/dev/null || true
    wait "$redis" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

sock="$work/redis.sock"
redis-server --port 0 --unixsocket "$sock" --unixsocketperm 700 --save "" --appendonly no --dir "$work" >"$work/redis.log" 2>&1 &
redis=$!
for _ in $(seq 100); do
  [ -S "$sock" ] && break
  sleep 0.1
done
[ -S "$sock" ] || { echo "lease_vs_redis.sh: redis-server did not start" >&2; cat "$work/redis.log" >&2; exit 1; }

# redis-benchmark --csv: "test","rps","avg_latency_ms","min_latency_ms","p50_latency_ms","p95_latency_ms","p99_latency_ms","max_latency_ms"
redis_run() {
  redis-benchmark -s "$sock" -c "$1" -n "$requests" -t ping --csv | awk -F'"' '/PING_MBULK/ {print $4, $14}'
}

"$build/bench/bench_lease" --benchmark_format=json >"$work/lease.json"
read -r r1_rps r1_p99 <<<"$(redis_run 1)"
read -r r50_rps r50_p99 <<<"$(redis_run 50)"

python3 - "$work/lease.json" "$r1_rps" "$r1_p99" "$r50_rps" "$r50_p99" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
redis = {1: (float(sys.argv[2]), float(sys.argv[3]) * 1000), 50: (float(sys.argv[4]), float(sys.argv[5]) * 1000)}
for b in data["benchmarks"]:
    if b["name"].startswith("BM_LeaseListRoundTrips"):
        c = int(b["clients"])
        rps, p99 = b["items_per_second"], b["p99_us"]
        r_rps, r_p99 = redis[c]
        print(f"{c:>2} clients: lease.list {rps:>9.0f} req/s p99 {p99:7.1f} us | redis PING {r_rps:>9.0f} req/s p99 {r_p99:7.1f} us"
              f" | throughput {rps / r_rps:.2f}x, p99 {p99 / r_p99:.2f}x")
    elif b["name"].startswith("BM_IdleSessionMemory"):
        print(f"{b['sessions']:.0f} idle sessions: {b['bytes_per_session']:.0f} bytes of resident memory per session")
    elif b["name"].startswith("BM_HeldConnectionsUnderTheDescriptorLimit"):
        print(f"{b['held']:.0f} held connections, 1024 descriptors: service CPU {b['busy_cpu_percent']:.2f} %,"
              f" {b['accept_passes']:.0f} accept passes in 2 s, {b['connections']:.0f} served, a session's round trip {b['round_trip_us']:.0f} us")
PY
