#!/usr/bin/env bash
# 20,000 short SOCKS5 connections at concurrency 200, then RSS with 5,000
# idle relayed connections, through ours, v2ray, microsocks and the minimal
# relay (the floor: bench/floors/minimal_relay.cpp), in one run, with each
# one's CPU and system calls per connection. BASE_BUILD=DIR adds the
# tavro-core in DIR/bin (the engine before a change) as "before";
# BENCH_FIRST_BYTE_ONLY=1 runs only the time-to-first-byte part.
# Usage: bench/connections/run.sh [BUILD_DIR (default build/release)] [ROUNDS (default 3)]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
rounds=${2:-3}
source "$here/lib.sh"
ulimit -n 20000 2>/dev/null || true

mkdir -p "$work/files"
head -c 1024 /dev/zero > "$work/files/1k"
chmod -R a+rX "$work/files"
# A loopback address per batch of connections, in a range of this run's own
# (see connections_bench.cpp).
lanes=$(( RANDOM % 200 + 20 ))
contenders=4
[[ -n ${BASE_BUILD:-} ]] && contenders=5
origin_also=$(seq -f "127.$lanes.2.%g" 1 $(( (rounds + 2) * contenders + 1 )))  # a batch per contender
start_origin "$work/files"
others=()
if [[ -n ${BASE_BUILD:-} ]]; then
  current=$build
  build=$(cd "$BASE_BUILD" && pwd)
  ours_home=$work/home-before start_ours
  others+=("before:$ours_socks:$ours_pid")
  build=$current
fi
start_ours
start_v2ray
start_microsocks
start_minimal_relay
"$build/bin/bench_connections" --rounds "$rounds" --lanes "$lanes" --first-byte-only "${BENCH_FIRST_BYTE_ONLY:-0}" "$origin_port" "ours:$ours_socks:$ours_pid" \
  "${others[@]}" "v2ray:$v2ray_port:$v2ray_pid" "microsocks:$microsocks_port:$microsocks_pid" \
  "minimal:$minimal_port:$minimal_pid"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
