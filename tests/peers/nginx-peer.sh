#!/usr/bin/env bash
# Starts or stops a real nginx for the check tests, entirely inside a state
# directory: configuration, certificates, pages, logs, temp files, pid file.
#
#   nginx-peer.sh start <statedir>   # writes <statedir>/ports.env
#   nginx-peer.sh stop <statedir>
#
# ports.env holds shell assignments:
#   HTTP_PORT               plain HTTP
#   HTTPS_PORT              HTTPS (and HTTP/2), certificate from the test CA,
#                           ending 10 days and 5 hours after start
#   HTTPS_SELF_SIGNED_PORT  HTTPS with a self-signed certificate
#   CA_FILE                 the test CA, PEM
#   SLOW_PAGES              1 when /slow-body and /stall are served
#
# logs/access.log has one line per request: "<connection serial>
# <requests on that connection> <status> <uri>".
#
# Every server answers the same paths:
#   /ok 200, /notfound 404, /unavailable 503, /moved 301 to /ok, /loop a
#   redirect to itself, /big 1 MiB, /big-slow the same 1 MiB with all but
#   the first 64 KiB at 1 KiB/s, /nginx_status the stub status page,
#   /status-forbidden the stub status page with code 403, and with the echo
#   module: /slow-body (headers and a line, 1.5 s pause, one more line) and
#   /stall (headers and a line, then nothing for 10 minutes).
#
# Both commands are idempotent: start on a running peer replaces it with a
# fresh one, stop on a stopped peer does nothing.
set -euo pipefail

peer=nginx-peer
# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

nginx_bin=${NGINX_BIN:-/usr/sbin/nginx}
echo_module=/usr/lib/nginx/modules/ngx_http_echo_module.so

peer_args "$@"
pidfile=$state/nginx.pid
conf=$state/nginx.conf

running_pid() {
  recorded_pid "$pidfile" "$conf"
}

make_certificates() {
  # The end must be 10 days and 5 hours away so that the whole-day count is
  # 10 with hours to spare.
  make_test_ca "$state" "+10 days +5 hours"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$state/selfsigned.key" -out "$state/selfsigned.crt" -days 30 -subj "/CN=localhost" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" 2>/dev/null
}

write_config() {
  local http_port=$1 https_port=$2 self_port=$3 slow=$4
  local load_echo="" slow_pages=""
  if [[ $slow == 1 ]]; then
    load_echo="load_module $echo_module;"
    slow_pages='
location = /slow-body { default_type text/plain; echo "start"; echo_flush; echo_sleep 1.5; echo "end"; }
location = /stall { default_type text/plain; echo "start"; echo_flush; echo_sleep 600; echo "end"; }'
  fi

  head -c 1048576 /dev/zero | tr '\0' 'x' >"$state/html/big"

  cat >"$state/pages.conf" <<EOF
root $state/html;
default_type text/plain;
location = /ok { return 200 "ok\n"; }
location = /notfound { return 404; }
location = /unavailable { return 503; }
location = /moved { return 301 /ok; }
location = /loop { return 302 /loop; }
location = /big { try_files /big =500; }
location = /big-slow { limit_rate_after 64k; limit_rate 1k; try_files /big =500; }
location = /nginx_status { stub_status; }
location = /status-forbidden { error_page 403 /nginx_status; return 403; }$slow_pages
EOF

  # One process and no "user" directive: nothing switches users, so the
  # peer works the same for root and for anyone else, and every file it
  # touches stays in the state directory.
  cat >"$conf" <<EOF
$load_echo
daemon on;
master_process off;
pid $pidfile;
lock_file $state/nginx.lock;
error_log $state/logs/error.log warn;
events { worker_connections 256; }
http {
  # The connection's serial number shows whether a client reused it.
  log_format peer '\$connection \$connection_requests \$status \$request_uri';
  access_log $state/logs/access.log peer;
  client_body_temp_path $state/tmp/client_body;
  proxy_temp_path $state/tmp/proxy;
  fastcgi_temp_path $state/tmp/fastcgi;
  uwsgi_temp_path $state/tmp/uwsgi;
  scgi_temp_path $state/tmp/scgi;
  keepalive_timeout 120s;
  server {
    listen 127.0.0.1:$http_port;
    server_name localhost;
    include $state/pages.conf;
  }
  server {
    listen 127.0.0.1:$https_port ssl http2;
    server_name localhost;
    ssl_certificate $state/server.crt;
    ssl_certificate_key $state/server.key;
    include $state/pages.conf;
  }
  server {
    listen 127.0.0.1:$self_port ssl;
    server_name localhost;
    ssl_certificate $state/selfsigned.crt;
    ssl_certificate_key $state/selfsigned.key;
    include $state/pages.conf;
  }
}
EOF
}

start() {
  # A peer left over from an interrupted run is replaced: its certificate's
  # remaining time has moved on since it was made.
  if pid=$(running_pid); then
    echo "nginx-peer: replacing the running peer (pid $pid)"
    stop
  fi
  [[ -x $nginx_bin ]] || die "$nginx_bin not found (install nginx-light)"
  "$nginx_bin" -V 2>&1 | grep -q -- --with-http_stub_status_module \
    || die "$nginx_bin has no stub status module"

  rm -f "$pidfile" "$state/ports.env"
  rm -rf "$state/logs"
  mkdir -p "$state/logs" "$state/tmp" "$state/html"
  local slow=0
  [[ -r $echo_module ]] && slow=1

  local ports http_port https_port self_port
  ports=$(free_ports 3) || die "cannot pick free ports"
  read -r http_port https_port self_port <<<"$ports"

  make_certificates
  write_config "$http_port" "$https_port" "$self_port" "$slow"

  local log=$state/logs/error.log
  "$nginx_bin" -t -q -p "$state" -e "$log" -c "$conf" || die "bad configuration, see $log"
  "$nginx_bin" -p "$state" -e "$log" -c "$conf" || die "nginx did not start, see $log"

  local up=0
  all_up() { running_pid >/dev/null && port_open "$http_port" && port_open "$https_port" && port_open "$self_port"; }
  wait_until 5 all_up && up=1
  if [[ $up != 1 ]]; then
    cat "$log" >&2 2>/dev/null || true
    stop
    die "nginx did not come up within 5 seconds"
  fi

  write_state "$state" "HTTP_PORT=$http_port" "HTTPS_PORT=$https_port" "HTTPS_SELF_SIGNED_PORT=$self_port" \
    "CA_FILE=$state/ca.pem" "SLOW_PAGES=$slow"
  echo "nginx-peer: running (pid $(<"$pidfile")), http $http_port, https $https_port, self-signed $self_port"
}

stop() {
  local pid
  # ports.env goes first, so that nothing reads ports of a stopped peer.
  rm -f "$state/ports.env"
  if ! pid=$(running_pid); then
    rm -f "$pidfile"
    return 0
  fi
  stop_pid "$pid"
  rm -f "$pidfile"
}

case "$command" in
  start) start ;;
  stop) stop ;;
esac
