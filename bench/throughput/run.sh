#!/usr/bin/env bash
# Downloads 1 GiB from a local nginx with curl five ways in one run and prints
# bytes per second and the ratios: direct, our mixed port (HTTP proxy, DIRECT),
# our SOCKS5 port, v2ray (SOCKS in, freedom out) and microsocks.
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
url="http://127.0.0.1:$origin_port/1g"

curl_max_time=120

direct=$(best --noproxy '*')
mixed=$(best -x "http://127.0.0.1:$ours_mixed")
socks=$(best -x "socks5h://127.0.0.1:$ours_socks")
v2ray=$(best -x "socks5h://127.0.0.1:$v2ray_port")
micro=$(best -x "socks5h://127.0.0.1:$microsocks_port")

printf '%-28s %14s %10s\n' "contender" "bytes/s" "of direct"
for row in "direct:$direct" "ours, mixed port (HTTP):$mixed" "ours, SOCKS5 port:$socks" "v2ray SOCKS -> freedom:$v2ray" "microsocks:$micro"; do
  printf '%-28s %14.0f %10s\n' "${row%%:*}" "${row##*:}" "$(ratio "${row##*:}" "$direct")"
done
echo "ours SOCKS5 / v2ray: $(ratio "$socks" "$v2ray")   ours mixed / v2ray: $(ratio "$mixed" "$v2ray")"
