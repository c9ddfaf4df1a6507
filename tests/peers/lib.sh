# Shared by the peer scripts of tests/peers: each starts one real server
# inside a state directory, on free loopback ports, and writes what the tests
# need to know into <statedir>/ports.env. Source it; it defines functions only.
#
# A peer script sets `peer` (its name, for messages) before using these.

die() {
  echo "${peer:-peer}: $*" >&2
  exit 1
}

usage() {
  echo "usage: $0 start|stop <statedir>" >&2
  exit 2
}

# Reads the script's arguments, "start|stop <statedir>", into `command` and
# `state` (the directory made absolute, and created); anything else prints
# the usage and exits 2.
peer_args() {
  [[ $# -eq 2 && -n $2 && ($1 == start || $1 == stop) ]] || usage
  command=$1
  mkdir -p "$2"
  state=$(cd "$2" && pwd)
}

# N distinct free loopback TCP ports, space-separated. They are held together
# while chosen so they differ; another process could still take one before
# the server binds it, which the server's start check then reports.
free_ports() {
  python3 - "$1" <<'PY'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
PY
}

port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# True while the process runs; a zombie has stopped already (a daemon's
# parent, init, may take a while to reap it).
alive() {
  local stat
  stat=$(<"/proc/$1/stat") 2>/dev/null || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# Runs the command every 0.1 s until it succeeds or `seconds` pass.
wait_until() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The pid recorded in `pidfile` when that process is alive and its command
# line holds `marker` (a stale file may name a pid reused since).
recorded_pid() {
  local pidfile=$1 marker=$2 pid cmdline
  [[ -s $pidfile ]] || return 1
  pid=$(<"$pidfile")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  [[ $cmdline == *"$marker"* ]] || return 1
  alive "$pid" || return 1
  echo "$pid"
}

# Ends the process: TERM, then KILL after `seconds` (default 5).
stop_pid() {
  local pid=$1 seconds=${2:-5}
  kill -TERM "$pid" 2>/dev/null || true
  wait_until "$seconds" eval '! alive '"$pid" && return 0
  kill -KILL "$pid" 2>/dev/null || true
  wait_until 2 eval '! alive '"$pid" || true
}

# A test CA and a server certificate it signed:
#   <dir>/ca.pem, <dir>/server.crt, <dir>/server.key (mode 0600).
# The server certificate ends at `end` (a date(1) expression, default
# "+30 days") and holds the subjectAltName `names` (default 127.0.0.1 and
# localhost).
make_test_ca() {
  local dir=$1 end=${2:-+30 days} names=${3:-IP:127.0.0.1,DNS:localhost}
  local work=$dir/ca-work
  rm -rf "$work"
  mkdir -p "$work/newcerts"
  : >"$work/index.txt"
  echo 1000 >"$work/serial"

  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/ca.key" -out "$dir/ca.pem" -days 3650 -subj "/CN=Verdanth Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null || die "cannot make the test CA"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/server.key" -out "$work/server.csr" -subj "/CN=localhost" 2>/dev/null \
    || die "cannot make the server key"
  chmod 600 "$dir/server.key"

  cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test_ca
[test_ca]
dir = $work
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir/newcerts
certificate = $dir/ca.pem
private_key = \$dir/ca.key
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $names
CNF
  # "openssl x509 -days" counts whole days only; an exact end needs dates.
  local from to
  from=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)
  to=$(date -u -d "$end" +%Y%m%d%H%M%SZ)
  openssl ca -batch -notext -config "$work/ca.cnf" -extensions server \
    -startdate "$from" -enddate "$to" -in "$work/server.csr" -out "$dir/server.crt" 2>/dev/null \
    || die "cannot sign the server certificate"
}

# Writes the state file from NAME=value arguments in one step, so a reader
# never sees half of it.
write_state() {
  local dir=$1
  shift
  printf '%s\n' "$@" >"$dir/ports.env.tmp"
  mv "$dir/ports.env.tmp" "$dir/ports.env"
}
