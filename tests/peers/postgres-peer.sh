#!/usr/bin/env bash
# Starts or stops two real PostgreSQL clusters for the check tests, one
# without TLS and one with a certificate from the test CA. initdb and the
# server refuse to run as root, so when run as root both run as the
# `postgres` user in a temp dir that user owns; the state directory keeps
# only what the tests read and the pid files.
#
#   postgres-peer.sh start <statedir>   # writes <statedir>/ports.env
#   postgres-peer.sh stop <statedir>
#
# ports.env holds one NAME=value a line, the value running to the end of the
# line (PASSWORD holds a space, a single quote and a backslash):
#   PLAIN_PORT    cluster without TLS, on 127.0.0.1
#   TLS_PORT      cluster with TLS, certificate for 127.0.0.1 and localhost
#   PLAIN_SOCKET_DIR  the plain cluster's unix socket directory (login
#                 without password there)
#   CA_FILE       the test CA, PEM
#   USER          login role with password authentication, may read pg_locks
#   NOLOCKS_USER  the same, but may not read pg_locks
#   SLOW_USER     the same, but in DB its pg_statio_user_tables (the fourth
#                 health query's view) answers only after 20 seconds
#   PASSWORD      the password of both roles
#   DB            database with a table read and written, dead rows included
#   EMPTY_DB      database without user tables
#   UNREAD_DB     database whose one table and its index were never read
#
# Both clusters hold the same roles and databases. Autovacuum is off, so no
# background reader touches the tables between the tests' looks.
#
# Both commands are idempotent: start on a running peer replaces it with a
# fresh one, stop on a stopped peer does nothing.
set -euo pipefail

peer=postgres-peer
# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

pg_bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
owner=postgres
monitor=verdanth_monitor
nolocks=verdanth_nolocks
slow=verdanth_slow
password="Kq7 m'Zx\\9vR"
clusters=(plain tls)

peer_args "$@"
rootfile=$state/data-root

# Runs a command as the clusters' owner: `postgres` for root, else the
# caller itself. From /, since the caller's directory (a checkout under
# /root, say) may be closed to that user.
as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    (cd / && runuser -u "$owner" -- "$@")
  else
    "$@"
  fi
}

data_root() {
  [[ -s $rootfile ]] && cat "$rootfile"
}

running_pid() {
  local root
  root=$(data_root) || return 1
  recorded_pid "$state/$1.pid" "$root/$1"
}

make_root() {
  local root
  root=$(mktemp -d /tmp/verdanth-pg.XXXXXX) || die "cannot make a temp dir"
  echo "$root" >"$rootfile"
  if [[ $(id -u) -eq 0 ]]; then
    id "$owner" >/dev/null 2>&1 || die "no user $owner (install postgresql)"
    chown "$owner:" "$root"
  fi
  chmod 700 "$root"
  echo "$root"
}

# The settings of one cluster: loopback only, its socket in the private temp
# dir, nothing that makes the tests slow or the numbers drift.
configure() {
  local data=$1 port=$2 tls=$3
  cat >>"$data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$data'
max_connections = 40
shared_buffers = 16MB
fsync = off
synchronous_commit = off
full_page_writes = off
autovacuum = off
log_min_messages = warning
EOF
  if [[ $tls == 1 ]]; then
    cat >>"$data/postgresql.conf" <<EOF
ssl = on
ssl_cert_file = '$data/server.crt'
ssl_key_file = '$data/server.key'
EOF
  fi
  cat >"$data/pg_hba.conf" <<EOF
local all all trust
host all $owner 127.0.0.1/32 reject
host all all 127.0.0.1/32 scram-sha-256
EOF
}

# Roles and databases, made over the private socket. pg_locks is a view of
# each database's own catalog, so it is closed in template1 before the
# databases are copied from it.
populate() {
  local data=$1 port=$2
  as_owner "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$data" -p "$port" -U "$owner" -d postgres \
    -v pw="$password" >/dev/null <<EOF
CREATE ROLE $monitor LOGIN PASSWORD :'pw';
CREATE ROLE $nolocks LOGIN PASSWORD :'pw';
CREATE ROLE $slow LOGIN PASSWORD :'pw';
\c template1
REVOKE SELECT ON pg_catalog.pg_locks FROM PUBLIC;
GRANT SELECT ON pg_catalog.pg_locks TO $monitor, $slow;
CREATE DATABASE verdanth;
CREATE DATABASE verdanth_empty;
CREATE DATABASE verdanth_unread;
\c verdanth_unread
CREATE TABLE never_read (id int PRIMARY KEY);
\c verdanth
CREATE TABLE items (id int PRIMARY KEY, name text);
INSERT INTO items SELECT n, 'item ' || n FROM generate_series(1, 1000) AS n;
DELETE FROM items WHERE id <= 10;
SELECT count(*) FROM items WHERE id = 500;
-- The slow role finds this view before the catalog's own.
CREATE SCHEMA slow;
CREATE VIEW slow.pg_statio_user_tables AS
  SELECT s.* FROM pg_catalog.pg_statio_user_tables AS s, pg_catalog.pg_sleep(20) AS pause;
GRANT USAGE ON SCHEMA slow TO $slow;
GRANT SELECT ON slow.pg_statio_user_tables TO $slow;
ALTER ROLE $slow IN DATABASE verdanth SET search_path = slow, pg_catalog;
EOF
}

start_cluster() {
  local name=$1 port=$2
  local data
  data=$(data_root)/$name
  as_owner "$pg_bin/pg_ctl" -D "$data" -l "$data/server.log" -w -t 30 -s start \
    || { cat "$data/server.log" >&2 2>/dev/null || true; die "$name cluster did not start"; }
  head -n 1 "$data/postmaster.pid" >"$state/$name.pid"
}

start() {
  if [[ -s $rootfile ]]; then
    echo "$peer: replacing the running peer"
    stop
  fi
  [[ -x $pg_bin/initdb ]] || die "$pg_bin/initdb not found (install postgresql)"
  rm -f "$state/ports.env"

  local ports plain_port tls_port root
  ports=$(free_ports 2) || die "cannot pick free ports"
  read -r plain_port tls_port <<<"$ports"
  root=$(make_root)

  make_test_ca "$state"
  as_owner "$pg_bin/initdb" -D "$root/plain" -A trust -U "$owner" -E UTF8 --locale=C --no-sync >/dev/null \
    || die "initdb failed"
  as_owner cp -a "$root/plain" "$root/tls"
  # The server wants its key owned by itself and closed to everyone else.
  install -m 600 -o "$(stat -c %U "$root")" "$state/server.key" "$root/tls/server.key"
  install -m 644 -o "$(stat -c %U "$root")" "$state/server.crt" "$root/tls/server.crt"
  configure "$root/plain" "$plain_port" 0
  configure "$root/tls" "$tls_port" 1

  start_cluster plain "$plain_port"
  start_cluster tls "$tls_port"
  populate "$root/plain" "$plain_port"
  populate "$root/tls" "$tls_port"

  write_state "$state" "PLAIN_PORT=$plain_port" "TLS_PORT=$tls_port" "PLAIN_SOCKET_DIR=$root/plain" \
    "CA_FILE=$state/ca.pem" \
    "USER=$monitor" "NOLOCKS_USER=$nolocks" "SLOW_USER=$slow" "PASSWORD=$password" \
    "DB=verdanth" "EMPTY_DB=verdanth_empty" "UNREAD_DB=verdanth_unread"
  echo "$peer: running, plain $plain_port, tls $tls_port, data in $root"
}

stop_cluster() {
  local name=$1 pid
  if pid=$(running_pid "$name"); then
    # SIGINT is the fast shutdown: sessions still open are ended, not
    # waited for.
    kill -INT "$pid" 2>/dev/null || true
    wait_until 10 eval '! alive '"$pid" || stop_pid "$pid"
  fi
  rm -f "$state/$name.pid"
}

stop() {
  local root
  # ports.env goes first, so that nothing reads ports of a stopped peer.
  rm -f "$state/ports.env"
  for name in "${clusters[@]}"; do stop_cluster "$name"; done
  if root=$(data_root) && [[ $root == /tmp/verdanth-pg.* ]]; then rm -rf "$root"; fi
  rm -f "$rootfile"
}

"$command"
