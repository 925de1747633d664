#!/usr/bin/env bash
# SOCKS5 UDP round trips of 64-byte datagrams to a UDP echo on loopback
# (bench_udp_echo), with 1 and 32 in flight: straight to the echo (direct),
# through ours (tavro-core, rule MATCH,DIRECT) and through v2ray (SOCKS in
# with UDP, freedom out; skipped when it is not installed), the contenders
# taking turns, the best round counting. Prints round trips per second and
# the CPU each process spent per round trip, as ratios to v2ray and direct,
# and the load average. BASE_BUILD=DIR adds the tavro-core in DIR/bin (the
# engine before a change) as "before".
# Usage: bench/udp/run.sh [BUILD_DIR (default build/release)] [ROUNDS (default 3)] [SECONDS (default 2)]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
rounds=${2:-3}
seconds=${3:-2}
source "$here/lib.sh"

echo_port=$(free_port)
"$build/bin/bench_udp_echo" "$echo_port" &
pids+=($!)
contenders=("direct:0:0")
if [[ -n ${BASE_BUILD:-} ]]; then
  current=$build
  build=$(cd "$BASE_BUILD" && pwd)
  ours_home=$work/home-before start_ours
  contenders+=("before:$ours_socks:$ours_pid")
  build=$current
fi
start_ours
contenders+=("ours:$ours_socks:$ours_pid")
if command -v v2ray >/dev/null; then
  v2ray_udp=true start_v2ray
  contenders+=("v2ray:$v2ray_port:$v2ray_pid")
else
  echo "bench: v2ray is not installed, skipped (see scripts/install-deps)" >&2
fi
"$build/bin/bench_udp" --rounds "$rounds" --seconds "$seconds" "$echo_port" "${contenders[@]}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
