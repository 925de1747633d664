#!/usr/bin/env bash
# TUN throughput: curl downloads a 1 GiB file from an nginx origin in a
# "world" namespace to a "client" namespace, first straight over the veth link
# between them, then, for each device MTU given, through the engine's TUN
# device (a DIRECT rule, TCP through the kernel's stack) and through the same
# engine's mixed port as an HTTP proxy. Then connections per second: short
# HTTP/1.0 GETs of a 1 KiB file, 32 at a time, each on a new connection.
# Downloads also report the engine's CPU time per byte moved.
# Usage (as root): bench/tun/run.sh [BUILD_DIR] [MTU...]   (default build/release, 1500 9000)
# BENCH_CONNECTIONS (default 5000) sets the number of short connections per round;
# BENCH_PERF=PREFIX records the engine with perf for 5 s of the first TUN download
# at each MTU into PREFIX.mtuN (perf report -i PREFIX.mtuN).
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
shift || true
mtus=("${@:-1500}")
[ $# -gt 0 ] || mtus=(1500 9000)
for p in nginx curl ip; do command -v "$p" >/dev/null || { echo "bench: $p is missing" >&2; exit 1; }; done

c=tavro-bench-c$$
w=tavro-bench-w$$
work=$(mktemp -d /tmp/tavro-tun-bench.XXXXXX)
chmod 755 "$work"
engine=
cleanup() {
  [ -n "$engine" ] && kill "$engine" 2>/dev/null && wait "$engine" 2>/dev/null
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  ip netns del "$c" 2>/dev/null || true
  ip netns del "$w" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$c"
ip netns add "$w"
ip -n "$c" link set lo up
ip -n "$w" link set lo up
ip -n "$c" link add uplink0 type veth peer name uplink0p
ip -n "$c" link set uplink0p netns "$w"
ip -n "$c" addr add 192.0.2.2/24 dev uplink0
ip -n "$c" link set uplink0 up
ip -n "$c" route add default via 192.0.2.1
ip -n "$w" addr add 192.0.2.1/24 dev uplink0p
ip -n "$w" link set uplink0p up
ip -n "$w" addr add 203.0.113.50/32 dev lo
# Tens of thousands of short connections between the same two addresses in a
# minute: without reuse the kernel spends the later rounds looking for a port
# not in TIME_WAIT, whichever path is measured.
ip netns exec "$c" sysctl -qw net.ipv4.tcp_tw_reuse=1

mkdir -p "$work/www" "$work/home"
truncate -s 1G "$work/www/blob"
head -c 1024 /dev/zero > "$work/www/small"
connections=${BENCH_CONNECTIONS:-5000}
for i in $(seq 1 "$connections"); do printf 'url = "http://203.0.113.50/small?%d"\noutput = "/dev/null"\n' "$i"; done \
  > "$work/short.curl"
cat > "$work/nginx.conf" <<CONF
daemon on;
worker_processes 2;
pid $work/nginx.pid;
error_log stderr;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  server { listen 203.0.113.50:80; root $work/www; }
}
CONF
ip netns exec "$w" nginx -c "$work/nginx.conf" -p "$work" -e stderr
sleep 0.5

# The engine's CPU time so far, in clock ticks (0 without an engine).
engine_ticks() {
  [ -n "$engine" ] || { echo 0; return; }
  awk '{ print $14 + $15 }' "/proc/$engine/stat"
}

# measure [CURL_ARGS...]: MB/s, best of 3 downloads of the 1 GiB file, then the
# engine's CPU time per byte over the three (ns/B).
measure() {
  local best=0 ticks
  ticks=$(engine_ticks)
  for _ in 1 2 3; do
    local s
    s=$(ip netns exec "$c" curl -s -o /dev/null -w '%{speed_download}' "$@" http://203.0.113.50/blob)
    s=${s%.*}
    ((s > best)) && best=$s
  done
  echo "$((best / 1000000)) $(awk -v t="$(($(engine_ticks) - ticks))" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.2f", t / hz * 1e9 / (3 * 1073741824) }')"
}

# connect_rate [CURL_ARGS...]: connections per second, best of 3 rounds.
connect_rate() {
  local best=0
  for _ in 1 2 3; do
    local start end rate
    start=$(date +%s%N)
    ip netns exec "$c" curl -s --no-progress-meter -0 -Z --parallel-max 32 "$@" -K "$work/short.curl" 2>/dev/null
    end=$(date +%s%N)
    rate=$((connections * 1000000000 / (end - start)))
    ((rate > best)) && best=$rate
  done
  echo "$best"
}

read -r straight _ < <(measure)
echo "straight over veth: $straight MB/s, $(connect_rate) conn/s"
for mtu in "${mtus[@]}"; do
  cat > "$work/config.yaml" <<PROFILE
mixed-port: 7890
allow-lan: false
log-level: warning
tun: {enable: true, stack: system, auto-route: true, mtu: $mtu}
rules: ['MATCH,DIRECT']
PROFILE
  TAVRO_TUN_HELPER="$build/bin/tavro-tun-helper" ip netns exec "$c" \
    "$build/bin/tavro-core" -d "$work/home" -f "$work/config.yaml" --controller-port 0 > /dev/null &
  engine=$!
  for _ in $(seq 1 100); do
    ip -n "$c" route get 203.0.113.50 2>/dev/null | grep -q "dev tavro0" && break
    sleep 0.05
  done
  ip -n "$c" route get 203.0.113.50 | grep -q "dev tavro0" || { echo "bench: the TUN device did not come up" >&2; exit 1; }
  sleep 0.3
  if [ -n "${BENCH_PERF:-}" ]; then
    (sleep 1; perf record -q -g -o "$BENCH_PERF.mtu$mtu" -p "$engine" -- sleep 5 \
      > /dev/null 2>&1) &
  fi
  read -r tun tun_cpu < <(measure)
  read -r mixed mixed_cpu < <(measure -x http://127.0.0.1:7890)
  echo "mtu $mtu: through the TUN device $tun MB/s, through the mixed port $mixed MB/s," \
    "TUN / mixed $(awk -v a="$tun" -v b="$mixed" 'BEGIN { printf "%.2f", a / b }') (best of 3);" \
    "engine CPU $tun_cpu and $mixed_cpu ns/B"
  tun_rate=$(connect_rate)
  mixed_rate=$(connect_rate -x http://127.0.0.1:7890)
  echo "mtu $mtu: through the TUN device $tun_rate conn/s, through the mixed port $mixed_rate conn/s," \
    "TUN / mixed $(awk -v a="$tun_rate" -v b="$mixed_rate" 'BEGIN { printf "%.2f", a / b }') (best of 3)"
  kill "$engine"
  wait "$engine" 2>/dev/null || true
  engine=
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
