#!/usr/bin/env bash
# A throw-away measurement beside run.sh, not part of the product: the
# distribution's lwIP (liblwip-dev) as the user-space TCP stack behind a TUN
# device. In a namespace of its own, the kernel sends 1 GiB over one TCP
# connection to lwip_receive.c, which takes the device's packets into lwIP
# and drops the data; it prints the rate and its CPU time per byte.
# Usage (as root): bench/tun/lwip.sh [ROUNDS (default 3)]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
rounds=${1:-3}
pkg-config --exists lwip || { echo "bench: liblwip-dev is missing" >&2; exit 1; }
ns=tavro-lwip$$
work=$(mktemp -d /tmp/tavro-lwip-bench.XXXXXX)
receiver=
cleanup() {
  [ -n "$receiver" ] && kill "$receiver" 2>/dev/null
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -Wall -Wextra -o "$work/lwip_receive" "$here/lwip_receive.c" $(pkg-config --cflags --libs lwip)
ip netns add "$ns"
ip -n "$ns" link set lo up
bytes=$((1 << 30))
for round in $(seq 1 "$rounds"); do
  mkfifo "$work/out$round"
  ip netns exec "$ns" "$work/lwip_receive" lwip0 10.99.0.2 5001 "$bytes" > "$work/out$round" &
  receiver=$!
  exec 3< "$work/out$round"
  read -r ready <&3
  [ "$ready" = ready ] || { echo "bench: lwip_receive did not start" >&2; exit 1; }
  ip -n "$ns" addr add 10.99.0.1/24 dev lwip0
  ip -n "$ns" link set lwip0 up
  ip netns exec "$ns" bash -c "head -c $bytes /dev/zero > /dev/tcp/10.99.0.2/5001"
  read -r result <&3
  echo "round $round: $result"
  exec 3<&-
  wait "$receiver" 2>/dev/null || true
  receiver=
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
