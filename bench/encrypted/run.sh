#!/usr/bin/env bash
# Downloads 1 GiB from a local nginx through encrypted nodes, ours against the
# protocol's own client in the same run, and prints bytes/s and the ratios:
# Shadowsocks chacha20-ietf-poly1305 and aes-256-gcm to ss-server (ours vs
# ss-local), VMess aes-128-gcm to a v2ray server (ours vs a v2ray client),
# Trojan to the trojan server (ours vs the trojan client). Each row also gives
# the share of one core the server and the client used while each downloaded,
# and each client's CPU per byte and per connection (from its own CPU time,
# /proc/PID/stat) and system calls per connection (perf), with ours over theirs.
# Usage: bench/encrypted/run.sh [BUILD_DIR (default build/release)] [ROUNDS (default 3)]
# BASE_BUILD=DIR adds a row per protocol for the tavro-core in DIR (the engine
# before a change), measured in the same run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
rounds=${2:-3}
source "$here/lib.sh"
need curl
need ss-server
need ss-local
need v2ray
need trojan
need openssl

mkdir -p "$work/files"
truncate -s 1G "$work/files/1g"
chmod -R a+rX "$work/files"
start_origin "$work/files"
url="http://127.0.0.1:$origin_port/1g"
uuid=b831381d-6324-4d53-ad4f-8cda48b30811


# ours NODE_YAML: tavro-core with one node and MATCH to it; sets ours_socks.
ours() {
  ours_socks=$(free_port)
  mkdir -p "$work/home"
  cat > "$work/ours.yaml" <<CONF
socks-port: $ours_socks
mode: rule
log-level: warning
proxies:
  - $1
rules:
  - MATCH,node
CONF
  "${ours_build:-$build}/bin/tavro-core" -d "$work/home" -f "$work/ours.yaml" --controller "$(free_port)" >/dev/null &
  ours_pid=$!
  pids+=($ours_pid)
  wait_port "$ours_socks"
}
stop_ours() { kill "$ours_pid"; wait "$ours_pid" 2>/dev/null || true; }

results=()
# measure NAME NODE_YAML THEIR_CLIENT:THEIRS: downloads through ours (and the
# BASE_BUILD engine) against the server in $server_pid; one row each.
measure() {
  local builds=("$build") names=("$1") i
  if [ -n "${BASE_BUILD:-}" ]; then builds+=("$(cd "$BASE_BUILD" && pwd)"); names+=("$1, before"); fi
  for i in "${!builds[@]}"; do
    ours_build=${builds[$i]} ours "$2"
    busy "$server_pid" "$ours_pid" best_to mine -x "socks5h://127.0.0.1:$ours_socks"
    stop_ours
    row "${names[$i]}" "$mine" "$3"
  done
}
bytes=$(stat -c %s "$work/files/1g")
# theirs_busy: keeps the last busy figures as theirs.
theirs_busy() { their_cpu=$server_pct/$client_pct; their_s=$client_cpu; their_calls=$client_syscalls; }
# row NAME OURS THEIR_CLIENT:THEIRS: the last busy figures are ours.
row() {
  local ns_mine ns_theirs
  ns_mine=$(per_unit "$client_cpu" "$((bytes * rounds))" 1e9)
  ns_theirs=$(per_unit "$their_s" "$((bytes * rounds))" 1e9)
  results+=("$1|$2|$3|$server_pct/$client_pct|$their_cpu|$ns_mine|$ns_theirs|$(per_unit "$client_cpu" "$rounds" 1000)|$(per_unit "$their_s" "$rounds" 1000)|$(per_unit "$client_syscalls" "$rounds" 1)|$(per_unit "$their_calls" "$rounds" 1)")
}

for cipher in chacha20-ietf-poly1305 aes-256-gcm; do
  ss_port=$(free_port)
  ss-server -s 127.0.0.1 -p "$ss_port" -k bench-pass -m "$cipher" >/dev/null 2>&1 &
  server_pid=$!
  pids+=($server_pid)
  wait_port "$ss_port"
  local_port=$(free_port)
  ss-local -s 127.0.0.1 -p "$ss_port" -l "$local_port" -k bench-pass -m "$cipher" >/dev/null 2>&1 &
  local_pid=$!
  pids+=($local_pid)
  wait_port "$local_port"
  busy "$server_pid" "$local_pid" best_to theirs -x "socks5h://127.0.0.1:$local_port"
  theirs_busy
  measure "Shadowsocks $cipher" "{name: node, type: ss, server: 127.0.0.1, port: $ss_port, cipher: $cipher, password: bench-pass}" "ss-local:$theirs"
done

# VMess: v2ray server to freedom; the v2ray client is a SOCKS inbound with a VMess outbound.
vmess_port=$(free_port)
cat > "$work/v2-server.json" <<CONF
{"log":{"loglevel":"none"},
 "inbounds":[{"listen":"127.0.0.1","port":$vmess_port,"protocol":"vmess","settings":{"clients":[{"id":"$uuid","alterId":0}]}}],
 "outbounds":[{"protocol":"freedom"}]}
CONF
v2ray -config "$work/v2-server.json" >/dev/null 2>&1 &
server_pid=$!
pids+=($server_pid)
wait_port "$vmess_port"
v2_client_port=$(free_port)
cat > "$work/v2-client.json" <<CONF
{"log":{"loglevel":"none"},
 "inbounds":[{"listen":"127.0.0.1","port":$v2_client_port,"protocol":"socks","settings":{"auth":"noauth"}}],
 "outbounds":[{"protocol":"vmess","settings":{"vnext":[{"address":"127.0.0.1","port":$vmess_port,
   "users":[{"id":"$uuid","alterId":0,"security":"aes-128-gcm"}]}]}}]}
CONF
v2ray -config "$work/v2-client.json" >/dev/null 2>&1 &
client_pid=$!
pids+=($client_pid)
wait_port "$v2_client_port"
busy "$server_pid" "$client_pid" best_to theirs -x "socks5h://127.0.0.1:$v2_client_port"
theirs_busy
measure "VMess aes-128-gcm" "{name: node, type: vmess, server: 127.0.0.1, port: $vmess_port, uuid: $uuid, alterId: 0, cipher: aes-128-gcm}" "v2ray client:$theirs"

# Trojan with a certificate made for the run (BENCH_NO_TROJAN=1 leaves it out).
if [ -z "${BENCH_NO_TROJAN:-}" ]; then
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
trojan_port=$(free_port)
cat > "$work/trojan-server.json" <<CONF
{"run_type":"server","local_addr":"127.0.0.1","local_port":$trojan_port,"remote_addr":"127.0.0.1",
 "remote_port":$origin_port,"password":["bench-pass"],"log_level":3,
 "ssl":{"cert":"$work/cert.pem","key":"$work/key.pem","alpn":["http/1.1"]}}
CONF
trojan -c "$work/trojan-server.json" >/dev/null 2>&1 &
server_pid=$!
pids+=($server_pid)
wait_port "$trojan_port"
trojan_client_port=$(free_port)
cat > "$work/trojan-client.json" <<CONF
{"run_type":"client","local_addr":"127.0.0.1","local_port":$trojan_client_port,"remote_addr":"127.0.0.1",
 "remote_port":$trojan_port,"password":["bench-pass"],"log_level":3,
 "ssl":{"verify":true,"verify_hostname":true,"cert":"$work/cert.pem","sni":"localhost","alpn":["http/1.1"]}}
CONF
trojan -c "$work/trojan-client.json" >/dev/null 2>&1 &
client_pid=$!
pids+=($client_pid)
wait_port "$trojan_client_port"
busy "$server_pid" "$client_pid" best_to theirs -x "socks5h://127.0.0.1:$trojan_client_port"
theirs_busy
export SSL_CERT_FILE="$work/cert.pem"
measure "Trojan" "{name: node, type: trojan, server: 127.0.0.1, port: $trojan_port, password: bench-pass, sni: localhost}" "trojan client:$theirs"
fi

printf '%-36s %8s %-13s %8s %6s %12s %12s\n' "node" "ours B/s" "their client" "B/s" "ratio" \
  "CPU% srv/us" "CPU% srv/them"
for r in "${results[@]}"; do
  IFS='|' read -r name mine other mine_cpu other_cpu _ <<<"$r"
  printf '%-36s %8s %-13s %8s %6s %12s %12s\n' "$name" "$(per_unit "$mine" 1 1e-9)G" "${other%%:*}" \
    "$(per_unit "${other##*:}" 1 1e-9)G" "$(ratio "$mine" "${other##*:}")" "$mine_cpu" "$other_cpu"
done
echo
echo "client CPU per byte and per connection (one connection per ${bytes}-byte download), syscalls per connection"
printf '%-36s %8s %8s %6s %10s %10s %6s %10s %10s %6s\n' "node" "ns/B us" "ns/B them" "ratio" \
  "ms/conn us" "ms/c them" "ratio" "calls us" "calls them" "ratio"
for r in "${results[@]}"; do
  IFS='|' read -r name _ _ _ _ ns_mine ns_theirs ms_mine ms_theirs calls_mine calls_theirs <<<"$r"
  printf '%-36s %8s %8s %6s %10s %10s %6s %10s %10s %6s\n' "$name" "$ns_mine" "$ns_theirs" \
    "$(ratio "$ns_mine" "$ns_theirs")" "$ms_mine" "$ms_theirs" "$(ratio "$ms_mine" "$ms_theirs")" \
    "${calls_mine%.00}" "${calls_theirs%.00}" "$(ratio "$calls_mine" "$calls_theirs")"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
