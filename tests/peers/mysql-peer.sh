#!/usr/bin/env bash
# Starts or stops a real MariaDB server for the MySQL check tests, entirely
# inside a state directory: data directory, unix socket, certificates, log,
# pid file.
#
#   mysql-peer.sh start <statedir>   # writes <statedir>/ports.env
#   mysql-peer.sh stop <statedir>
#
# ports.env holds shell assignments:
#   PORT              TCP on 127.0.0.1; TLS offered (certificate from the
#                     test CA whose only name is localhost, so that a
#                     verified connection must be checked against the name),
#                     never required
#   SOCKET            the unix socket
#   CA_FILE           the test CA, PEM
#   USER, PASSWORD    a user with a password full of the characters the
#                     connection string splits at
#   QUOTA_USER, QUOTA_PASSWORD
#                     a user allowed one query an hour, spent at start
#   MAX_CONNECTIONS   the server's max_connections
#
# Both commands are idempotent: start on a running peer replaces it with a
# fresh one, stop on a stopped peer does nothing.
set -euo pipefail

peer=mysql-peer
# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

server_bin=${MARIADBD_BIN:-/usr/sbin/mariadbd}
install_db=${MARIADB_INSTALL_DB_BIN:-/usr/bin/mariadb-install-db}

user=monitor
password='Kv9@pq:r/W?x&z'
quota_user=quota
quota_password=Quota-7yB
max_connections=77

peer_args "$@"
pidfile=$state/mariadbd.pid
datadir=$state/data
socket=$state/mysqld.sock
log=$state/error.log

running_pid() {
  recorded_pid "$pidfile" "$datadir"
}

# Users are made while the data directory is made, so nothing has to log
# in as root afterwards. The grant tables are off while it is made: loading
# them first lets CREATE USER work.
write_users_sql() {
  cat >"$state/users.sql" <<SQL
FLUSH PRIVILEGES;
CREATE USER '$user'@'%' IDENTIFIED BY '$password';
CREATE USER '$quota_user'@'%' IDENTIFIED BY '$quota_password' WITH MAX_QUERIES_PER_HOUR 1;
SQL
}

start() {
  if pid=$(running_pid); then
    echo "$peer: replacing the running peer (pid $pid)"
    stop
  fi
  [[ -x $server_bin ]] || die "$server_bin not found (install mariadb-server)"
  [[ -x $install_db ]] || die "$install_db not found (install mariadb-server)"
  command -v mariadb >/dev/null || die "mariadb (the client) not found (install mariadb-client)"

  rm -rf "$datadir" "$pidfile" "$socket" "$state/ports.env" "$log"
  mkdir -p "$datadir"
  make_test_ca "$state" "+30 days" "DNS:localhost"
  write_users_sql
  "$install_db" --no-defaults --user=root --datadir="$datadir" --skip-test-db \
    --auth-root-authentication-method=socket --extra-file="$state/users.sql" >"$state/install.log" 2>&1 \
    || { cat "$state/install.log" >&2; die "mariadb-install-db failed"; }

  local port
  port=$(free_ports 1) || die "cannot pick a free port"

  # Small buffers: the tests need a server, not a fast one.
  "$server_bin" --no-defaults --user=root --datadir="$datadir" --pid-file="$pidfile" \
    --socket="$socket" --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
    --log-error="$log" --max-connections="$max_connections" \
    --innodb-buffer-pool-size=16M --innodb-log-file-size=8M --key-buffer-size=1M \
    --ssl-ca="$state/ca.pem" --ssl-cert="$state/server.crt" --ssl-key="$state/server.key" \
    </dev/null >/dev/null 2>&1 &
  disown

  all_up() { running_pid >/dev/null && port_open "$port" && [[ -S $socket ]]; }
  if ! wait_until 60 all_up; then
    cat "$log" >&2 2>/dev/null || true
    stop
    die "mariadbd did not come up within 60 seconds"
  fi

  # The quota user spends its one query now, so that every check after
  # this sees its queries refused while the ping still succeeds.
  mariadb --no-defaults --socket="$socket" --user="$quota_user" --password="$quota_password" -e 'DO 1' \
    || die "the quota user could not spend its query"

  write_state "$state" "PORT=$port" "SOCKET=$socket" "CA_FILE=$state/ca.pem" \
    "USER=$user" "PASSWORD=$password" "QUOTA_USER=$quota_user" "QUOTA_PASSWORD=$quota_password" \
    "MAX_CONNECTIONS=$max_connections"
  echo "$peer: running (pid $(<"$pidfile")), port $port, socket $socket"
}

stop() {
  local pid
  # ports.env goes first, so that nothing reads ports of a stopped peer.
  rm -f "$state/ports.env"
  if ! pid=$(running_pid); then
    rm -f "$pidfile"
    return 0
  fi
  stop_pid "$pid" 30
  rm -f "$pidfile"
  # The data directory is made afresh by every start.
  rm -rf "$datadir"
}

case "$command" in
  start) start ;;
  stop) stop ;;
esac
