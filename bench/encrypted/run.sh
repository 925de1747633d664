#!/usr/bin/env bash
# Downloads 1 GiB from a local nginx through encrypted nodes, ours against the
# protocol's own client in the same run, and prints bytes/s and the ratios:
# Shadowsocks chacha20-ietf-poly1305 and aes-256-gcm to ss-server (ours vs
# ss-local), VMess aes-128-gcm to a v2ray server (ours vs a v2ray client),
# Trojan to the trojan server (ours vs the trojan client). Each row also gives
# the share of one core the server and the client used while each downloaded.
# Usage: bench/encrypted/run.sh [BUILD_DIR (default build/release)] [ROUNDS (default 3)]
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
  "$build/bin/tavro-core" -d "$work/home" -f "$work/ours.yaml" --controller "$(free_port)" >/dev/null &
  ours_pid=$!
  pids+=($ours_pid)
  wait_port "$ours_socks"
}
stop_ours() { kill "$ours_pid"; wait "$ours_pid" 2>/dev/null || true; }

results=()
# row NAME OURS THEIR_CLIENT:THEIRS: the last busy figures are ours, their_cpu theirs.
row() { results+=("$1|$2|$3|$server_pct/$client_pct|$their_cpu"); }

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
  their_cpu=$server_pct/$client_pct
  ours "{name: node, type: ss, server: 127.0.0.1, port: $ss_port, cipher: $cipher, password: bench-pass}"
  busy "$server_pid" "$ours_pid" best_to mine -x "socks5h://127.0.0.1:$ours_socks"
  stop_ours
  row "Shadowsocks $cipher" "$mine" "ss-local:$theirs"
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
their_cpu=$server_pct/$client_pct
ours "{name: node, type: vmess, server: 127.0.0.1, port: $vmess_port, uuid: $uuid, alterId: 0, cipher: aes-128-gcm}"
busy "$server_pid" "$ours_pid" best_to mine -x "socks5h://127.0.0.1:$ours_socks"
stop_ours
row "VMess aes-128-gcm" "$mine" "v2ray client:$theirs"

# Trojan with a certificate made for the run.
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
their_cpu=$server_pct/$client_pct
export SSL_CERT_FILE="$work/cert.pem"
ours "{name: node, type: trojan, server: 127.0.0.1, port: $trojan_port, password: bench-pass, sni: localhost}"
busy "$server_pid" "$ours_pid" best_to mine -x "socks5h://127.0.0.1:$ours_socks"
stop_ours
row "Trojan" "$mine" "trojan client:$theirs"

printf '%-34s %14s %-14s %14s %6s %16s %16s\n' "node" "ours bytes/s" "their client" "bytes/s" "ratio" \
  "CPU% srv/ours" "CPU% srv/theirs"
for r in "${results[@]}"; do
  IFS='|' read -r name mine other mine_cpu other_cpu <<<"$r"
  printf '%-34s %14.0f %-14s %14.0f %6s %16s %16s\n' "$name" "$mine" "${other%%:*}" "${other##*:}" \
    "$(ratio "$mine" "${other##*:}")" "$mine_cpu" "$other_cpu"
done
