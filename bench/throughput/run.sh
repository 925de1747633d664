#!/usr/bin/env bash
# Downloads 1 GiB from a local nginx with curl five ways in one run and prints
# bytes per second and the ratios: direct, our mixed port (HTTP proxy, DIRECT),
# our SOCKS5 port, v2ray (SOCKS in, freedom out), microsocks and the two floors
# (bench/floors: the minimal SOCKS5 relay and the splice forwarder), each with
# its process's CPU per byte and system calls per connection against v2ray's.
# Usage: bench/throughput/run.sh [BUILD_DIR (default build/release)] [ROUNDS (default 3)]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
rounds=${2:-3}
source "$here/lib.sh"
need curl

mkdir -p "$work/files"
truncate -s 1G "$work/files/1g"
chmod -R a+rX "$work/files"
start_origin "$work/files"
start_ours
start_v2ray
start_microsocks
start_minimal_relay
start_splice_forwarder "$origin_port"
url="http://127.0.0.1:$origin_port/1g"
bytes=$(stat -c %s "$work/files/1g")

curl_max_time=120

# contend NAME PID CURL_ARGS...: best rate through the process PID, with its
# CPU per byte and system calls per connection (one connection per download).
rows=()
contend() {
  local name=$1 pid=$2 rate; shift 2
  busy "$origin_pid" "$pid" best_to rate "$@"
  rows+=("$name|$rate|$(per_unit "$client_cpu" "$((bytes * rounds))" 1e9)|$(per_unit "$client_syscalls" "$rounds" 1)")
}

direct=$(best --noproxy '*')
contend "ours, mixed port (HTTP)" "$ours_pid" -x "http://127.0.0.1:$ours_mixed"
contend "ours, SOCKS5 port" "$ours_pid" -x "socks5h://127.0.0.1:$ours_socks"
contend "v2ray SOCKS -> freedom" "$v2ray_pid" -x "socks5h://127.0.0.1:$v2ray_port"
contend "microsocks" "$microsocks_pid" -x "socks5h://127.0.0.1:$microsocks_port"
contend "floor: minimal relay" "$minimal_pid" -x "socks5h://127.0.0.1:$minimal_port"
contend "floor: splice forwarder" "$forwarder_pid" --noproxy '*' --connect-to "::127.0.0.1:$forwarder_port"

IFS='|' read -r _ v2_rate v2_ns v2_calls <<<"${rows[2]}"
printf '%-26s %14s %9s %9s %8s %8s %12s %8s\n' "contender" "bytes/s" "of direct" "/ v2ray" "ns/B" "/ v2ray" \
  "calls/conn" "/ v2ray"
printf '%-26s %14.0f %9s\n' "direct" "$direct" "1.00"
for r in "${rows[@]}"; do
  IFS='|' read -r name rate ns calls <<<"$r"
  printf '%-26s %14.0f %9s %9s %8s %8s %12s %8s\n' "$name" "$rate" "$(ratio "$rate" "$direct")" \
    "$(ratio "$rate" "$v2_rate")" "$ns" "$(ratio "$ns" "$v2_ns")" "${calls%.00}" "$(ratio "$calls" "$v2_calls")"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
