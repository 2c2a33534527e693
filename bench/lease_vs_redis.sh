#!/usr/bin/env bash
# Request/response throughput and p99 latency over a Unix socket with 1 and 50 concurrent clients:
# the lease socket of the orvo users run ("lease.list" on $XDG_DATA_HOME/Orvo/ipc/ai-protection.sock,
# Release build, started on a private desktop: bench/desktop_session.sh) against redis-server
# (PING), both driven by the same load client (bench/lease_load.cpp: one blocking thread per
# connection, one request in flight each), each server a process of its own, the runs interleaved
# round by round, which server runs first alternating, so the machine's load falls on both alike;
# prints every round, the medians and the ratios. With ORVO_LEASE_SERVER=harness the lease side is
# bench_lease --serve instead (the service alone on an event loop of its own, without the rest of
# orvo), and the lines say so. Then bench_lease's own figures: the memory of idle lease sessions
# up to the connection limit, and the service's CPU while another process holds 2,000 connections
# under a 1,024-descriptor limit.
#   ORVO_BENCH_BUILD   build folder (default: build/bench)
#   ORVO_BENCH_N       requests per run (default: 100000)
#   ORVO_BENCH_ROUNDS  interleaved rounds (default: 5)
#   ORVO_LEASE_SERVER  orvo (default) or harness
# redis-server is installed here for the comparison only; Orvo does not use it.
set -euo pipefail
requests="${ORVO_BENCH_N:-100000}"
rounds="${ORVO_BENCH_ROUNDS:-5}"
server="${ORVO_LEASE_SERVER:-orvo}"
case "$server" in orvo|harness) ;; *) echo "lease_vs_redis.sh: ORVO_LEASE_SERVER is orvo or harness" >&2; exit 2 ;; esac

if ! command -v redis-server >/dev/null 2>&1; then
  echo "lease_vs_redis.sh: installing redis-server for the comparison" >&2
  apt-get install -y --no-install-recommends redis-server >/dev/null
fi

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_build bench_lease lease_load orvo
desktop_traps

work="$(mktemp -d)"
redis=""
harness=""
cleanup() {
  for p in $redis $harness; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
  desktop_stop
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

if [ "$server" = orvo ]; then
  lease_name="orvo's lease.list"
  desktop_start
  desktop_write_settings '{"quitTimeout":3600}'
  # One window to take the focus from the start-up popover, as a click elsewhere does.
  desktop_start_windows 1
  desktop_start_orvo
  lease_sock="$XDG_DATA_HOME/Orvo/ipc/ai-protection.sock"
  for _ in $(seq 100); do
    [ -S "$lease_sock" ] && break
    sleep 0.1
  done
  [ -S "$lease_sock" ] || desktop_fail "orvo's lease socket $lease_sock did not appear"
  desktop_dismiss_menu
else
  lease_name="harness lease.list (bench_lease --serve, not orvo)"
  lease_sock="$work/lease.sock"
  "$build/bench/bench_lease" --serve "$lease_sock" >"$work/serve.out" 2>&1 &
  harness=$!
  for _ in $(seq 100); do
    grep -q ready "$work/serve.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q ready "$work/serve.out" || { echo "lease_vs_redis.sh: bench_lease --serve did not start" >&2; cat "$work/serve.out" >&2; exit 1; }
fi
echo "== $lease_name against redis PING, through the same client"

: >"$work/rounds"
for round in $(seq "$rounds"); do
  for clients in 1 50; do
    # Odd rounds measure orvo first, even ones redis: a warmer cache or a quieter moment for the
    # first runner falls on both alike.
    if (( round % 2 )); then
      read -r l_rps l_p50 l_p99 <<<"$("$build/bench/lease_load" --lease "$lease_sock" "$clients" "$requests")"
      read -r r_rps r_p50 r_p99 <<<"$("$build/bench/lease_load" --redis "$sock" "$clients" "$requests")"
      first="lease"
    else
      read -r r_rps r_p50 r_p99 <<<"$("$build/bench/lease_load" --redis "$sock" "$clients" "$requests")"
      read -r l_rps l_p50 l_p99 <<<"$("$build/bench/lease_load" --lease "$lease_sock" "$clients" "$requests")"
      first="redis"
    fi
    echo "$clients $l_rps $l_p99 $r_rps $r_p99" >>"$work/rounds"
    echo "round $round, $clients clients ($first first): lease $l_rps req/s p99 $l_p99 us | redis PING $r_rps req/s p99 $r_p99 us (load $(cut -d' ' -f1 /proc/loadavg))"
  done
done
if [ -n "$harness" ]; then kill "$harness"; wait "$harness" 2>/dev/null || true; harness=""; fi
desktop_stop

# The figures are read from the JSON file; the console keeps the usual table.
"$build/bench/bench_lease" --benchmark_filter='BM_IdleSessionMemory|BM_HeldConnections' \
  --benchmark_out="$work/lease.json" --benchmark_out_format=json >&2
python3 - "$work/lease.json" "$work/rounds" "$lease_name" <<'PY'
import json, statistics, sys
data = json.load(open(sys.argv[1]))
rows = [line.split() for line in open(sys.argv[2]) if line.strip()]
for clients in ("1", "50"):
    mine = [[float(x) for x in r[1:]] for r in rows if r[0] == clients]
    med = [statistics.median(col) for col in zip(*mine)]
    rps, p99, r_rps, r_p99 = med
    print(f"median of {len(mine)} rounds, {clients:>2} clients: {sys.argv[3]} {rps:>9.0f} req/s p99 {p99:7.1f} us | redis PING"
          f" {r_rps:>9.0f} req/s p99 {r_p99:7.1f} us | throughput {rps / r_rps:.2f}x, p99 {p99 / r_p99:.2f}x")
for b in data["benchmarks"]:
    if b["name"].startswith("BM_IdleSessionMemory"):
        print(f"{b['sessions']:.0f} idle sessions: {b['bytes_per_session']:.0f} bytes of resident memory per session")
    elif b["name"].startswith("BM_HeldConnectionsUnderTheDescriptorLimit"):
        print(f"{b['held']:.0f} held connections, 1024 descriptors: service CPU {b['busy_cpu_percent']:.2f} %,"
              f" {b['accept_passes']:.0f} accept passes in 2 s, {b['connections']:.0f} served, a session's round trip {b['round_trip_us']:.0f} us")
PY
