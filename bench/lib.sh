# Shared by the benchmark scripts: free ports, waiting for a port, the origin
# (nginx serving files from a temp dir), our engine, the peers and the floors.

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_port() {
  for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "port $1 did not open" >&2
  return 1
}

need() {
  command -v "$1" >/dev/null || { echo "bench: $1 is not installed (see scripts/install-deps)" >&2; exit 1; }
}

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

work=$(mktemp -d /tmp/tavro-bench.XXXXXX)
chmod 755 "$work"  # nginx workers may run as another user
trap cleanup EXIT

# start_origin DIR: nginx on a free port serving DIR; sets origin_port. Also
# listens on each loopback address in $origin_also (same port).
start_origin() {
  need nginx
  origin_port=$(free_port)
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 16384; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$origin_port;
$(for a in ${origin_also:-}; do echo "    listen $a:$origin_port;"; done)
    root $1;
  }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
  origin_pid=$!
  pids+=($origin_pid)
  wait_port "$origin_port"
}

# start_ours: tavro-core with mixed and socks ports; sets ours_mixed, ours_socks, ours_pid.
# Its home is $ours_home (default $work/home).
start_ours() {
  ours_mixed=$(free_port)
  ours_socks=$(free_port)
  cat > "$work/profile.yaml" <<CONF
mixed-port: $ours_mixed
socks-port: $ours_socks
mode: rule
log-level: warning
rules:
  - MATCH,DIRECT
CONF
  "$build/bin/tavro-core" -d "${ours_home:-$work/home}" -f "$work/profile.yaml" --controller 0 >/dev/null &
  ours_pid=$!
  pids+=($ours_pid)
  wait_port "$ours_mixed"
}

# start_v2ray: SOCKS inbound, freedom outbound; sets v2ray_port, v2ray_pid.
# v2ray_udp=true lets the inbound take UDP ASSOCIATE.
start_v2ray() {
  need v2ray
  v2ray_port=$(free_port)
  cat > "$work/v2ray.json" <<CONF
{
  "log": {"loglevel": "none"},
  "inbounds": [{"listen": "127.0.0.1", "port": $v2ray_port, "protocol": "socks",
                "settings": {"auth": "noauth", "udp": ${v2ray_udp:-false}, "ip": "127.0.0.1"}}],
  "outbounds": [{"protocol": "freedom"}]
}
CONF
  v2ray -config "$work/v2ray.json" >/dev/null 2>&1 &
  v2ray_pid=$!
  pids+=($v2ray_pid)
  wait_port "$v2ray_port"
}

# The floors (bench/floors): built with the benchmarks in $build.
start_minimal_relay() {
  minimal_port=$(free_port)
  "$build/bin/bench_minimal_relay" "$minimal_port" &
  minimal_pid=$!
  pids+=($minimal_pid)
  wait_port "$minimal_port"
}

# start_splice_forwarder TARGET_PORT: sets forwarder_port, forwarder_pid.
start_splice_forwarder() {
  forwarder_port=$(free_port)
  "$build/bin/bench_splice_forwarder" "$forwarder_port" "$1" &
  forwarder_pid=$!
  pids+=($forwarder_pid)
  wait_port "$forwarder_port"
}

start_microsocks() {
  need microsocks
  microsocks_port=$(free_port)
  microsocks -i 127.0.0.1 -p "$microsocks_port" >/dev/null 2>&1 &
  microsocks_pid=$!
  pids+=($microsocks_pid)
  wait_port "$microsocks_port"
}

# Best download speed of $rounds curl runs of $url (extra curl arguments pass
# through): the machine is shared, the best run is the least disturbed.
best() {
  local top=0
  for _ in $(seq 1 "$rounds"); do
    local v
    v=$(curl -s -o /dev/null --max-time "${curl_max_time:-300}" -w '%{speed_download}' "$@" "$url")
    top=$(python3 -c "print(max(float('$top'), float('$v')))")
  done
  echo "$top"
}

# best_to VAR ARGS...: best ARGS... into VAR, in this shell.
best_to() { printf -v "$1" '%s' "$(best "${@:2}")"; }

ratio() {
  python3 -c "import sys
try: print(f'{float(sys.argv[1])/float(sys.argv[2]):.2f}')
except (ValueError, ZeroDivisionError): print('n/a')" "$1" "$2"
}

# CPU time (user + system, seconds) a process has used so far.
cpu_seconds() {
  python3 -c "import os,sys; f=open(f'/proc/{sys.argv[1]}/stat').read().rsplit(')',1)[1].split(); print((int(f[11])+int(f[12]))/os.sysconf('SC_CLK_TCK'))" "$1"
}

# busy SERVER CLIENT CMD...: runs CMD (in this shell) and sets server_pct and
# client_pct to the share of one core each process used meanwhile, client_cpu
# to the client's CPU seconds and client_syscalls to the system calls its
# threads made (perf; empty without it). A server near 100% caps every client
# measured against it; the client's CPU is what its own work costs.
busy() {
  local server=$1 client=$2; shift 2
  local s0 c0 t0 s1 c1 t1 perf_pid=
  client_syscalls=
  if command -v perf >/dev/null; then
    perf stat -x, -e raw_syscalls:sys_enter -p "$client" -o "$work/perf.out" 2>/dev/null &
    perf_pid=$!
    sleep 0.3  # attached before the first byte
  fi
  s0=$(cpu_seconds "$server"); c0=$(cpu_seconds "$client"); t0=$(date +%s.%N)
  "$@"
  s1=$(cpu_seconds "$server"); c1=$(cpu_seconds "$client"); t1=$(date +%s.%N)
  if [ -n "$perf_pid" ]; then
    kill -INT "$perf_pid" 2>/dev/null || true
    wait "$perf_pid" 2>/dev/null || true
    client_syscalls=$(awk -F, '/raw_syscalls/ {print $1}' "$work/perf.out")
  fi
  server_pct=$(python3 -c "print(f'{100*($s1-$s0)/($t1-$t0):.0f}')")
  client_pct=$(python3 -c "print(f'{100*($c1-$c0)/($t1-$t0):.0f}')")
  client_cpu=$(python3 -c "print(f'{$c1-$c0:.3f}')")
}

# per_unit TOTAL COUNT SCALE: TOTAL*SCALE/COUNT with two decimals ("n/a" if unknown).
per_unit() {
  python3 -c "import sys
try: print(f'{float(sys.argv[1])*float(sys.argv[3])/float(sys.argv[2]):.2f}')
except (ValueError, ZeroDivisionError): print('n/a')" "$1" "$2" "$3"
}
