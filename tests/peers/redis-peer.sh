#!/usr/bin/env bash
# Starts or stops two real redis-servers for the check tests, entirely inside
# a state directory: configuration, pid files, logs, no persistence.
#
#   redis-peer.sh start <statedir>   # writes <statedir>/ports.env
#   redis-peer.sh stop <statedir>
#
# ports.env holds shell assignments:
#   PORT        a server without a password
#   AUTH_PORT   a server that requires PASSWORD
#   PASSWORD    holds a space, which only the array form of AUTH carries
#
# Both commands are idempotent: start on a running peer replaces it with a
# fresh one, stop on a stopped peer does nothing.
set -euo pipefail

peer=redis-peer
# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

redis_bin=${REDIS_BIN:-/usr/bin/redis-server}
password="peer pass"

peer_args "$@"
servers=(open auth)

running_pid() {
  recorded_pid "$state/$1.pid" "redis-server"
}

write_config() {
  local name=$1 port=$2 extra=$3
  cat >"$state/$name.conf" <<EOF_CONF
bind 127.0.0.1
port $port
daemonize yes
pidfile $state/$name.pid
logfile $state/logs/$name.log
dir $state
dbfilename $name.rdb
save ""
appendonly no
$extra
EOF_CONF
}

start() {
  for name in "${servers[@]}"; do
    if pid=$(running_pid "$name"); then
      echo "redis-peer: replacing the running $name server (pid $pid)"
      stop
      break
    fi
  done
  [[ -x $redis_bin ]] || die "$redis_bin not found (install redis-server)"

  rm -f "$state/ports.env"
  mkdir -p "$state/logs"
  local ports port auth_port
  ports=$(free_ports 2) || die "cannot pick free ports"
  read -r port auth_port <<<"$ports"

  write_config open "$port" ""
  write_config auth "$auth_port" "requirepass \"$password\""
  for name in "${servers[@]}"; do
    "$redis_bin" "$state/$name.conf" || die "redis-server ($name) did not start, see $state/logs/$name.log"
  done

  all_up() { running_pid open >/dev/null && running_pid auth >/dev/null && port_open "$port" && port_open "$auth_port"; }
  if ! wait_until 5 all_up; then
    cat "$state"/logs/*.log >&2 2>/dev/null || true
    stop
    die "redis-server did not come up within 5 seconds"
  fi

  write_state "$state" "PORT=$port" "AUTH_PORT=$auth_port" "PASSWORD=$password"
  echo "redis-peer: running, open $port, with a password $auth_port"
}

stop() {
  local pid
  # ports.env goes first, so that nothing reads ports of a stopped peer.
  rm -f "$state/ports.env"
  for name in "${servers[@]}"; do
    if pid=$(running_pid "$name"); then stop_pid "$pid"; fi
    rm -f "$state/$name.pid"
  done
}

case "$command" in
  start) start ;;
  stop) stop ;;
esac
