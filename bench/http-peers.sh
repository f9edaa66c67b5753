# Sourced by the HTTP benchmarks: starts the engine's server, nginx and Node's http module on
# loopback, each on a free port, and stops them on exit. Needs FILE (served as /file).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
WORK=$(mktemp -d /tmp/http-bench.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })'; }
# Arithmetic on decimal figures: calc DIGITS EXPRESSION prints the value with DIGITS decimals.
calc() { node -e "console.log((${2}).toFixed(${1}))"; }

# Starts a Node server script that prints its port; sets the variable named $1.
start_node_server() {
  local var=$1; shift
  local out="$WORK/$var.port"
  node "$@" > "$out" &
  PIDS+=($!)
  for _ in $(seq 1 100); do [ -s "$out" ] && break; sleep 0.1; done
  printf -v "$var" '%s' "$(head -n1 "$out")"
}

start_nginx() {
  NGINX_PORT=$(free_port)
  mkdir -p "$WORK/nginx/root"
  ln -s "$FILE" "$WORK/nginx/root/file"
  cat > "$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/nginx/root;
    location = /file { default_type application/octet-stream; }
    location / { default_type text/plain; return 200 "ok"; }
  }
}
CONF
  /usr/sbin/nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -g 'daemon off; user root;' &
  PIDS+=($!)
  for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/" && break; sleep 0.1; done
}

# wrk's figure for one run: "Requests/sec" or "Transfer/sec".
wrk_figure() {
  local what=$1; shift
  wrk "$@" | awk -v what="$what:" '$1 == what {print $2}'
}
