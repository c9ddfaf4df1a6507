#!/usr/bin/env bash
# Memory of the running agent with a full backlog, beside what the libraries
# alone cost; then with services of each kind, checked against real servers.
#
#   bash bench/measure-memory.sh build-bench/verdanth-agent [passes] [service-passes]
#
# The agent checks 10 HTTP services (a local nginx's /ok) every second and
# posts to a development receiver that refuses every report with 500, so the
# backlog fills to SEND_BUFFER_MAX=120 and then stays full, dropping its
# oldest report on every pass. After `passes` failure lines on its standard
# error (140 by default: full from pass 120 on), VmRSS and VmHWM are read
# from /proc/<pid>/status and Rss, Pss, Private_Clean and Private_Dirty from
# /proc/<pid>/smaps_rollup. For comparison the same is read of
#   - the same agent right after start-up (banner shown, no pass yet),
#   - C++ programs that only link libraries: the C++ runtime alone; libcurl
#     after curl_global_init; that plus one HTTPS GET verified against the
#     system trust store (the test CA added); libpq and MariaDB Connector/C
#     linked beside libcurl, when their headers are installed.
# Each process is measured alone and stopped before the next starts, since
# a page counts as private only while no other process maps it.
#
# Then the services: a local Redis, PostgreSQL and MariaDB join nginx (the
# tests' peers, tests/peers/*-peer.sh), a second receiver accepts every
# report, and the agent runs (one pass a second) with no service, with one
# service of each kind alone (PostgreSQL also with libpq's own gssencmode),
# and with one of each kind together (also with GnuTLS's set-up skipped, and with
# CHECK_CONCURRENCY=4: three worker threads, each with its own HTTP client).
# Each run is measured after 10 passes, the two with every kind also after
# `service-passes` (100 by default): VmRSS, Private_Dirty, the database
# client libraries in /proc/<pid>/maps, and what the Kerberos libraries hold
# resident.
#
# Everything started here is stopped again, by pid or by the peer scripts.
# Needs nginx, redis-server, PostgreSQL 15, mariadbd, python3 and g++ (the
# test packages of scripts/install-deps.sh).
set -euo pipefail

agent=${1:-}
passes=${2:-140}
service_passes=${3:-100}
if [[ -z "$agent" || ! -x "$agent" ]]; then
  echo "usage: $0 path/to/verdanth-agent [passes] [service-passes]" >&2
  exit 2
fi
for count in "$passes" "$service_passes"; do
  [[ $count =~ ^[1-9][0-9]*$ ]] || { echo "measure-memory: passes must be a positive number" >&2; exit 2; }
done
agent=$(cd "$(dirname "$agent")" && pwd)/$(basename "$agent")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
failure_line="전송 실패"

work=$(mktemp -d /tmp/measure-memory-XXXXXX)
pids=()
peers=()

# Stops what this script started, by pid: politely, then for good.
# shellcheck disable=SC2317  # run from the trap
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 30); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for peer in "${peers[@]}"; do
    bash "$root/tests/peers/$peer-peer.sh" stop "$work/$peer" >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

die() {
  echo "measure-memory: $*" >&2
  exit 1
}

# Waits up to $2 seconds until the command in the remaining arguments succeeds.
wait_for() {
  local what=$1 limit=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || die "gave up waiting for $what after ${limit}s"
    sleep 0.2
  done
}

kib() { awk -v k="$1" '/^'"$1"':/ { print $2; exit }' "$2"; }

# One table row: name, then VmRSS, VmHWM, Rss, Pss, private (clean + dirty)
# in MiB, for the process $2.
measure() {
  local name=$1 pid=$2
  local status=/proc/$pid/status rollup=/proc/$pid/smaps_rollup
  [[ -r $rollup ]] || die "cannot read $rollup"
  local vmrss vmhwm rss pss pclean pdirty
  vmrss=$(kib VmRSS "$status")
  vmhwm=$(kib VmHWM "$status")
  rss=$(kib Rss "$rollup")
  pss=$(kib Pss "$rollup")
  pclean=$(kib Private_Clean "$rollup")
  pdirty=$(kib Private_Dirty "$rollup")
  awk -v n="$name" -v a="$vmrss" -v h="$vmhwm" -v r="$rss" -v p="$pss" -v c="$pclean" -v d="$pdirty" 'BEGIN {
    printf "| %-46s | %6.2f | %6.2f | %6.2f | %6.2f | %6.2f (%.2f + %.2f) |\n",
      n, a / 1024, h / 1024, r / 1024, p / 1024, (c + d) / 1024, c / 1024, d / 1024 }'
}

# --- peers -----------------------------------------------------------------

# Starts tests/peers/$1-peer.sh in $work/$1.
start_peer() {
  peers+=("$1")
  bash "$root/tests/peers/$1-peer.sh" start "$work/$1" >/dev/null || die "$1 could not be started"
}

start_peer nginx
# shellcheck disable=SC1091
source "$work/nginx/ports.env"

python3 "$root/tools/dev-receiver/dev-receiver.py" --port 0 --status 500 >"$work/receiver.out" 2>&1 &
pids+=($!)
receiver_listening() { grep -q "listening on http://" "$work/receiver.out"; }
wait_for "the receiver" 10 receiver_listening
receiver_url=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/receiver.out" | head -n 1)

{
  echo "["
  for i in $(seq 1 10); do
    sep=","
    [[ $i == 10 ]] && sep=""
    echo "  {\"type\": \"http\", \"name\": \"web-$i\", \"url\": \"http://127.0.0.1:$HTTP_PORT/ok\"}$sep"
  done
  echo "]"
} >"$work/services.json"

# The agent runs in an empty directory, so no .env applies.
mkdir -p "$work/run"
start_agent() {
  local interval=$1 tag=$2
  (
    cd "$work/run"
    unset MONITOR_SILENT
    exec env MONITOR_SERVER_URL="$receiver_url" MONITOR_API_KEY=bench-key \
      COLLECT_INTERVAL_SEC="$interval" SEND_BUFFER_MAX=120 SERVICES_CONFIG="$work/services.json" \
      MONITOR_HOSTNAME=bench-host MONITOR_IP=127.0.0.1 \
      "$agent" >"$work/$tag.out" 2>"$work/$tag.err"
  ) &
  pids+=($!)
}
banner_done() { grep -q "연결 성공\|연결 실패" "$work/$1.out"; }
failures() { grep -c "$failure_line" "$work/$1.err" || true; }

# Stops the process started last and forgets it.
stop_last() {
  local pid=${pids[-1]}
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset 'pids[-1]'
}

# The mappings that hold most of the private memory of process $1, in KiB.
private_by_mapping() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { n = NF >= 6 ? $NF : "[anon]"; sub(".*/", "", n); next }
       /^Private_(Clean|Dirty):/ { priv[n] += $2 }
       END { for (n in priv) if (priv[n] >= 16) printf "%8d KiB  %s\n", priv[n], n }' "/proc/$1/smaps" |
    sort -rn | head -n 8
}

# --- comparison programs ---------------------------------------------------

cat >"$work/bare.cpp" <<'EOF'
#include <unistd.h>
#include <cstdio>
#include <string>
int main() {
  std::string s(100, 'x');  // keeps the C++ runtime linked, as in any program of ours
  std::printf("ready 0 %zu\n", s.size());
  std::fflush(stdout);
  pause();
}
EOF
cat >"$work/curl.cpp" <<'EOF'
#include <unistd.h>
#include <cstdio>
#include <curl/curl.h>
#ifdef WITH_PQ
#include <libpq-fe.h>
#endif
#ifdef WITH_MARIADB
#include <mysql.h>
#endif
static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }
// Given a URL and a CA file: one GET on an easy handle that is kept, as the
// agent keeps its handles.
int main(int argc, char** argv) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  long rc = 0;
  if (argc > 2) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, argv[1]);
    curl_easy_setopt(h, CURLOPT_CAINFO, argv[2]);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    rc = curl_easy_perform(h);
  }
#ifdef WITH_PQ
  if (PQlibVersion() <= 0) rc = 1000;
#endif
#ifdef WITH_MARIADB
  rc += mysql_library_init(0, nullptr, nullptr);
#endif
  std::printf("ready %ld\n", rc);
  std::fflush(stdout);
  pause();
}
EOF
g++ -O2 -o "$work/bare" "$work/bare.cpp" || die "cannot build the bare program"
g++ -O2 -o "$work/curl" "$work/curl.cpp" -lcurl || die "cannot build the libcurl program (libcurl4-openssl-dev?)"
pq_include=$(pg_config --includedir 2>/dev/null || echo /usr/include/postgresql)
have_pq=0
have_mariadb=0
if [[ -r $pq_include/libpq-fe.h ]]; then
  g++ -O2 -DWITH_PQ -I"$pq_include" -o "$work/curl-pq" "$work/curl.cpp" -lcurl -lpq && have_pq=1
fi
if [[ -r /usr/include/mariadb/mysql.h ]]; then
  g++ -O2 -DWITH_MARIADB -I/usr/include/mariadb -o "$work/curl-mariadb" "$work/curl.cpp" -lcurl -lmariadb &&
    have_mariadb=1
fi

# The trust store an HTTPS check loads, with the test CA added so that the
# GET to the local nginx succeeds.
system_store=${SSL_CERT_FILE:-/etc/ssl/certs/ca-certificates.crt}
[[ -r $system_store ]] || system_store=/etc/ssl/certs/ca-certificates.crt
cat "$system_store" "$CA_FILE" >"$work/bundle.pem"
store_certs=$(grep -c "BEGIN CERTIFICATE" "$work/bundle.pem")

program_ready() { grep -q "ready" "$work/program.out"; }

# Adds a table row for the program in $2... (with its arguments), named $1.
# Runs in this shell, not in a command substitution, so that the exit trap
# knows the program's pid.
add_program_row() {
  local name=$1
  shift
  "$@" >"$work/program.out" 2>&1 &
  pids+=($!)
  wait_for "$name" 10 program_ready
  grep -q "ready 0" "$work/program.out" || name="$name (FAILED)"
  rows+=("$(measure "$name" "${pids[-1]}")")
  stop_last
}

empty_row() { printf '| %-46s |        |        |        |        |                         |\n' "$1"; }

# --- runs --------------------------------------------------------------------

# A binary written moments ago counts its pages in the page cache as dirty
# until they reach the disk.
sync "$agent"

echo "machine: $(nproc) CPUs, $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "agent: $agent"
echo "glibc $(ldd --version | head -n 1 | awk '{ print $NF }'), $(curl-config --version 2>/dev/null || echo 'libcurl ?')"
echo

rows=()

# Start-up only: a long interval keeps the first pass away.
start_agent 3600 startup
wait_for "the start-up banner" 20 banner_done startup
sleep 1
rows+=("$(measure "agent after start-up (0 passes)" "${pids[-1]}")")
stop_last

start_agent 1 full
wait_for "the start-up banner" 20 banner_done full
agent_pid=${pids[-1]}
enough_failures() { (($(failures full) >= passes)); }
limit=$((passes * 3 + 60))
echo "waiting for $passes passes (about $((passes * 11 / 10)) s, at most ${limit} s) ..." >&2
wait_for "$passes failed passes" "$limit" enough_failures
kill -0 "$agent_pid" 2>/dev/null || die "the agent stopped"
done_passes=$(failures full)
last=$(grep "$failure_line" "$work/full.err" | tail -n 1)
held=$(sed -n 's/.*(\([0-9]*\)건 보관.*/\1/p' <<<"$last")
rows+=("$(measure "agent after $done_passes passes, ${held:-?} reports held" "$agent_pid")")
breakdown=$(private_by_mapping "$agent_pid")
stop_last
checks_up=$(grep -o 'web-[0-9]*:up' "$work/receiver.out" | tail -n 10 | wc -l)

add_program_row "C++ runtime only" "$work/bare"
add_program_row "libcurl: curl_global_init" "$work/curl"
add_program_row "libcurl: + 1 HTTPS GET, $store_certs-cert trust store" "$work/curl" \
  "https://127.0.0.1:$HTTPS_PORT/ok" "$work/bundle.pem"
add_program_row "libcurl: + 1 HTTPS GET, 1-cert trust store" "$work/curl" "https://127.0.0.1:$HTTPS_PORT/ok" "$CA_FILE"
if [[ $have_pq == 1 ]]; then
  add_program_row "libcurl: curl_global_init, libpq linked" "$work/curl-pq"
else
  rows+=("$(empty_row "libpq: not measured (no libpq-fe.h)")")
fi
if [[ $have_mariadb == 1 ]]; then
  add_program_row "libcurl: curl_global_init, Connector/C linked" "$work/curl-mariadb"
else
  rows+=("$(empty_row "Connector/C: not measured (no mariadb/mysql.h)")")
fi

echo "| process                                        |  VmRSS |  VmHWM |    Rss |    Pss | Private (Clean + Dirty) |"
echo "|------------------------------------------------|-------:|-------:|-------:|-------:|------------------------:|"
printf '%s\n' "${rows[@]}"
echo
echo "All figures in MiB. The agent checks 10 HTTP services (nginx /ok) every second; every report is refused with 500."
echo "Checks up in the last report received: $checks_up of 10."
echo "Last failure line: ${last#* * }"
echo
echo "Private memory of the agent after $done_passes passes, by mapping:"
echo "$breakdown"

# --- services of each kind -------------------------------------------------

echo "starting Redis, PostgreSQL and MariaDB ..." >&2
start_peer redis
start_peer postgres
start_peer mysql

python3 "$root/tools/dev-receiver/dev-receiver.py" --port 0 --jsonl "$work/accepted.jsonl" >"$work/accepting.out" 2>&1 &
pids+=($!)
accepting_listening() { grep -q "listening on http://" "$work/accepting.out"; }
wait_for "the accepting receiver" 10 accepting_listening
accepting_url=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/accepting.out" | head -n 1)

# One service list per run, from the peers' state files (their values run
# to the end of the line and may hold spaces and quotes).
python3 - "$work" <<'PY'
import json, sys

work = sys.argv[1]

def state(peer):
    with open(f"{work}/{peer}/ports.env") as lines:
        return dict(line.rstrip("\n").split("=", 1) for line in lines if "=" in line)

nginx, redis, pg, my = state("nginx"), state("redis"), state("postgres"), state("mysql")
web = f"http://127.0.0.1:{nginx['HTTP_PORT']}"
pg_db = {"host": "127.0.0.1", "port": int(pg["PLAIN_PORT"]), "user": pg["USER"], "password": pg["PASSWORD"],
         "dbname": pg["DB"]}
services = {
    "http": {"type": "http", "name": "web", "url": f"{web}/ok"},
    "nginx": {"type": "nginx", "name": "edge", "status_url": f"{web}/nginx_status"},
    "redis": {"type": "redis", "name": "cache", "addr": f"127.0.0.1:{redis['AUTH_PORT']}",
              "password": redis["PASSWORD"]},
    "postgres": {"type": "postgres", "name": "orders", "db": pg_db},
    "mysql": {"type": "mysql", "name": "legacy",
              "db": {"host": "127.0.0.1", "port": int(my["PORT"]), "user": my["USER"], "password": my["PASSWORD"]}},
}
# libpq's own GSS encryption default, written out, for comparison.
gss_prefer = "host=127.0.0.1 port={PLAIN_PORT} user={USER} dbname={DB} sslmode=disable gssencmode=prefer".format(**pg)
lists = {"none": [], "all": list(services.values()),
         "postgres-gss-prefer": [{"type": "postgres", "name": "orders", "dsn": gss_prefer}]}
lists.update({kind: [service] for kind, service in services.items()})
for name, entries in lists.items():
    with open(f"{work}/services-{name}.json", "w") as out:
        json.dump(entries, out)
PY

# Starts the agent on the service list $2 against the accepting receiver,
# its output in $work/$1.*, with the variables given after the list.
# PGPASSWORD serves the written-out libpq string only.
start_checking_agent() {
  local tag=$1 list=$2
  shift 2
  (
    cd "$work/run"
    unset MONITOR_SILENT
    exec env -u PGGSSENCMODE -u GNUTLS_NO_IMPLICIT_INIT MONITOR_SERVER_URL="$accepting_url" \
      MONITOR_API_KEY=bench-key COLLECT_INTERVAL_SEC=1 SERVICES_CONFIG="$work/services-$list.json" \
      MONITOR_HOSTNAME=bench-host MONITOR_IP=127.0.0.1 \
      PGPASSWORD="$(sed -n 's/^PASSWORD=//p' "$work/postgres/ports.env")" "$@" \
      "$agent" >"$work/$tag.out" 2>"$work/$tag.err"
  ) &
  pids+=($!)
}
deliveries() {
  [[ -f $work/$1.err ]] || { echo 0; return; }
  grep -c "전송 성공" "$work/$1.err" || true
}

# The database client libraries that process $1 maps, or "none".
client_libraries() {
  local mapped
  mapped=$(grep -oE 'lib(pq|mariadb)\.so[.0-9]*' "/proc/$1/maps" | sort -u | paste -sd, - | sed 's/,/, /g')
  echo "${mapped:-none}"
}

# Resident KiB of the mappings of process $1 whose file name matches $2.
resident_of() {
  awk -v pattern="$2" '/^[0-9a-f]+-[0-9a-f]+ / { match_ = NF >= 6 && $NF ~ pattern; next }
       match_ && /^Rss:/ { kib += $2 } END { print kib + 0 }' "/proc/$1/smaps"
}

# Services up in the last report received.
services_up() {
  tail -n 1 "$work/accepted.jsonl" | python3 -c 'import json, sys
services = json.load(sys.stdin)["services"]
print(sum(s["status"] == "up" for s in services), "of", len(services))'
}

# One table row for the agent $2 (output tagged $3) after its deliveries,
# named $1.
service_row() {
  local name=$1 pid=$2 tag=$3
  local status=/proc/$pid/status rollup=/proc/$pid/smaps_rollup
  kill -0 "$pid" 2>/dev/null || die "the agent stopped ($name)"
  awk -v n="$name" -v p="$(deliveries "$tag")" -v r="$(kib VmRSS "$status")" -v d="$(kib Private_Dirty "$rollup")" \
    -v k="$(resident_of "$pid" 'lib(krb5|gssapi_krb5|k5crypto|krb5support)[.]so')" -v l="$(client_libraries "$pid")" \
    -v u="$(services_up)" 'BEGIN {
      printf "| %-44s | %6d | %6.2f | %13.2f | %8.2f | %-31s | %-6s |\n", n, p, r / 1024, d / 1024, k / 1024, l, u }'
}

# Resident KiB by mapping of process $1, one "name KiB" line each.
resident_by_mapping() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { n = NF >= 6 ? $NF : "[anon]"; sub(".*/", "", n); next }
       /^Rss:/ { rss[n] += $2 } END { for (n in rss) print n, rss[n] }' "/proc/$1/smaps" | sort
}

service_rows=()
# Runs the agent on the list $2 (row name $3, output tagged $1, variables
# after the name) for 10 passes and measures it; the run tagged "all" goes on
# and the one tagged "all4" go on to service-passes and are measured again.
measure_services() {
  local tag=$1 list=$2 name=$3
  shift 3
  start_checking_agent "$tag" "$list" "$@"
  local pid=${pids[-1]}
  enough() { (($(deliveries "$tag") >= $1)); }
  wait_for "10 passes ($tag)" 60 enough 10
  service_rows+=("$(service_row "$name" "$pid" "$tag")")
  [[ $tag == none ]] && resident_by_mapping "$pid" >"$work/resident-none"
  if [[ $tag == all || $tag == all4 ]]; then
    echo "waiting for $service_passes passes ($tag) ..." >&2
    wait_for "$service_passes passes ($tag)" $((service_passes * 3 + 60)) enough "$service_passes"
    service_rows+=("$(service_row "$name" "$pid" "$tag")")
    if [[ $tag == all ]]; then resident_by_mapping "$pid" >"$work/resident-all"; fi
  fi
  stop_last
}

measure_services none none "no services"
measure_services http http "one http service"
measure_services nginx nginx "one nginx service"
measure_services redis redis "one redis service (with a password)"
measure_services postgres postgres "one postgres service (structured db)"
measure_services gss postgres-gss-prefer "one postgres service, gssencmode=prefer"
measure_services mysql mysql "one mysql service (structured db)"
measure_services all all "one service of each kind"
measure_services all4 all "one service of each kind, CHECK_CONCURRENCY=4" CHECK_CONCURRENCY=4
# As the systemd unit and `make run` start the agent (the rows above go
# without it): GnuTLS, which libcurl's RTMP support loads and the agent
# never uses, then skips its set-up at load time.
measure_services gnutls all "each kind, GNUTLS_NO_IMPLICIT_INIT=1" GNUTLS_NO_IMPLICIT_INIT=1

echo
echo "| agent                                        | passes |  VmRSS | Private_Dirty | Kerberos | client libraries mapped         | up     |"
echo "|----------------------------------------------|-------:|-------:|--------------:|---------:|---------------------------------|--------|"
printf '%s\n' "${service_rows[@]}"
echo
echo "MiB. Kerberos: resident pages of libkrb5, libgssapi_krb5, libk5crypto and libkrb5support."
echo "up: services up in the last report the receiver got."
echo
echo "Resident growth by mapping, one of each kind after $service_passes passes against no services (KiB, >= 8):"
join -a 1 -a 2 -e 0 -o 0,1.2,2.2 "$work/resident-none" "$work/resident-all" |
  awk '{ d = $3 - $2; if (d >= 8 || d <= -8) printf "%+6d  %s\n", d, $1 }' | sort -rn
