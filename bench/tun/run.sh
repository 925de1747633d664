#!/usr/bin/env bash
# TUN throughput: curl downloads a 1 GiB file from an nginx origin in a
# "world" namespace to a "client" namespace, first straight over the veth link
# between them, then through the engine's TUN device (a DIRECT rule, TCP
# through the kernel's stack), at the device MTUs given.
# Usage (as root): bench/tun/run.sh [BUILD_DIR] [MTU...]   (default build/release, 1500 9000)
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

mkdir -p "$work/www" "$work/home"
truncate -s 1G "$work/www/blob"
cat > "$work/nginx.conf" <<CONF
daemon on;
worker_processes 2;
pid $work/nginx.pid;
error_log stderr;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  server { listen 203.0.113.50:80; root $work/www; }
}
CONF
ip netns exec "$w" nginx -c "$work/nginx.conf" -p "$work" -e stderr
sleep 0.5

measure() {
  local best=0
  for _ in 1 2 3; do
    local s
    s=$(ip netns exec "$c" curl -s -o /dev/null -w '%{speed_download}' http://203.0.113.50/blob)
    s=${s%.*}
    ((s > best)) && best=$s
  done
  echo $((best / 1000000))
}

echo "straight over veth: $(measure) MB/s (best of 3)"
for mtu in "${mtus[@]}"; do
  cat > "$work/config.yaml" <<PROFILE
mixed-port: 0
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
  echo "through the TUN device, mtu $mtu: $(measure) MB/s (best of 3)"
  kill "$engine"
  wait "$engine" 2>/dev/null || true
  engine=
done
