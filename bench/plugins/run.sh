#!/usr/bin/env bash
# Downloads from a local nginx through Shadowsocks nodes behind a plugin, ours
# against ss-local running the same plugin in the same run, and prints bytes/s
# and the ratios: obfs http and tls (obfs-server / obfs-local), v2ray-plugin
# websocket without and with TLS (ss-v2ray-plugin on both sides). The server
# is ss-server starting its plugin, as deployments run it.
# Usage: bench/plugins/run.sh [BUILD_DIR (default build/release)] [ROUNDS (default 3)] [SIZE (default 1G)]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
rounds=${2:-3}
size=${3:-1G}
source "$here/lib.sh"
need curl
need ss-server
need ss-local
need obfs-server
need obfs-local
need ss-v2ray-plugin
need openssl

mkdir -p "$work/files"
truncate -s "$size" "$work/files/blob"
chmod -R a+rX "$work/files"
start_origin "$work/files"
url="http://127.0.0.1:$origin_port/blob"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
export SSL_CERT_FILE="$work/cert.pem"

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
# case NAME SERVER_PLUGIN SERVER_OPTS CLIENT_PLUGIN CLIENT_OPTS OURS_PLUGIN_YAML
case_() {
  local port local_port
  port=$(free_port)
  ss-server -s 127.0.0.1 -p "$port" -k bench-pass -m aes-256-gcm --plugin "$2" --plugin-opts "$3" >/dev/null 2>&1 &
  local server_pid=$!
  pids+=($server_pid)
  wait_port "$port"
  local_port=$(free_port)
  ss-local -s 127.0.0.1 -p "$port" -l "$local_port" -k bench-pass -m aes-256-gcm --plugin "$4" \
    --plugin-opts "$5" >/dev/null 2>&1 &
  local local_pid=$!
  pids+=($local_pid)
  wait_port "$local_port"
  local theirs mine
  best_to theirs -x "socks5h://127.0.0.1:$local_port"
  kill "$local_pid"
  ours "{name: node, type: ss, server: 127.0.0.1, port: $port, cipher: aes-256-gcm, password: bench-pass, $6}"
  best_to mine -x "socks5h://127.0.0.1:$ours_socks"
  stop_ours
  kill "$server_pid"
  results+=("$1|$mine|$theirs")
}

case_ "obfs http" obfs-server "obfs=http" obfs-local "obfs=http;obfs-host=cdn.example.com" \
  "plugin: obfs, plugin-opts: {mode: http, host: cdn.example.com}"
case_ "obfs tls" obfs-server "obfs=tls" obfs-local "obfs=tls;obfs-host=cdn.example.com" \
  "plugin: obfs, plugin-opts: {mode: tls, host: cdn.example.com}"
case_ "v2ray-plugin websocket" ss-v2ray-plugin "server;host=localhost;path=/ws;loglevel=none" \
  ss-v2ray-plugin "host=localhost;path=/ws;loglevel=none" \
  "plugin: v2ray-plugin, plugin-opts: {mode: websocket, host: localhost, path: /ws, mux: false}"
case_ "v2ray-plugin websocket tls" ss-v2ray-plugin \
  "server;tls;host=localhost;path=/ws;loglevel=none;cert=$work/cert.pem;key=$work/key.pem" \
  ss-v2ray-plugin "tls;host=localhost;path=/ws;loglevel=none;cert=$work/cert.pem" \
  "plugin: v2ray-plugin, plugin-opts: {mode: websocket, tls: true, host: localhost, path: /ws, mux: false}"

printf '%-28s %14s %14s %6s\n' "node" "ours bytes/s" "ss-local B/s" "ratio"
for r in "${results[@]}"; do
  IFS='|' read -r name mine theirs <<<"$r"
  printf '%-28s %14.0f %14.0f %6s\n' "$name" "$mine" "$theirs" "$(ratio "$mine" "$theirs")"
done
