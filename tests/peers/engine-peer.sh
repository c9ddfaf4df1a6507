#!/usr/bin/env bash
# Starts or stops a real container engine (podman, run as root) with its
# Docker-compatible API on a unix socket, and three containers of a local
# busybox image: one running, one paused, one stopped.
#
#   engine-peer.sh start <statedir>   # writes <statedir>/ports.env
#   engine-peer.sh stop <statedir>
#
# Everything the engine keeps (configuration, image and container storage,
# run files, the socket) lives in one temp dir named in <statedir>/workdir,
# so runs never see each other's containers. Containers get no network
# (--network none), and --init, so that stopping one is immediate.
#
# ports.env holds shell assignments:
#   ENGINE_SOCK       the API's unix socket
#   IMAGE             the image of every container
#   RUNNING           running, a health check run once ("healthy"), memory
#   RUNNING_ID        limit MEMORY_LIMIT bytes; RUNNING_ID is its full id
#   MEMORY_LIMIT
#   PAUSED            paused (the engine reports it running), no health check
#   STOPPED           exited with code 3 after STOPPED_RESTARTS restarts,
#   STOPPED_RESTARTS  with a health check that never ran
#
# Both commands are idempotent: start on a running peer replaces it with a
# fresh one, stop on a stopped peer does nothing.
set -euo pipefail

peer=engine-peer
# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

image=localhost/verdanth-busybox:latest
running=verdanth-running
paused=verdanth-paused
stopped=verdanth-stopped
memory_limit=67108864
stopped_restarts=2

peer_args "$@"
pidfile=$state/service.pid

work=
[[ -s $state/workdir ]] && work=$(<"$state/workdir")

# Settings this machine needs: runc (crun refuses a cgroup v1/v2 hybrid
# layout), limits no higher than the hard ones (no CAP_SYS_RESOURCE to raise
# them), cgroupfs and file events (no systemd), everything else in $work.
configure() {
  local nofile
  nofile=$(ulimit -Hn)
  [[ $nofile == unlimited ]] && nofile=1048576
  cat >"$work/containers.conf" <<EOF
[containers]
default_ulimits = ["nofile=$nofile:$nofile", "nproc=4096:4096"]

[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
events_logfile_path = "$work/events.log"
tmp_dir = "$work/tmp"

[network]
network_config_dir = "$work/net"
EOF
  # vfs: no overlay mounts, so the storage goes with a plain rm.
  cat >"$work/storage.conf" <<EOF
[storage]
driver = "vfs"
graphroot = "$work/storage"
runroot = "$work/run"
EOF
}

# Runs podman on this peer's engine. Its messages go to a log: the daemons
# it starts for a container keep whatever descriptors it had, so none of
# them may be a pipe that a caller waits on.
engine() {
  CONTAINERS_CONF=$work/containers.conf CONTAINERS_STORAGE_CONF=$work/storage.conf podman "$@" \
    </dev/null 2>>"$work/engine.log"
}

fail() {
  grep -v 'systemd' "$work/engine.log" >&2 2>/dev/null || true
  stop
  die "$@"
}

# Descriptors inherited beyond the standard three would likewise live on in
# the engine's daemons.
close_inherited() {
  local fd
  for fd in /proc/$$/fd/*; do
    fd=${fd##*/}
    if ((fd > 2 && fd != 255)); then eval "exec $fd>&-"; fi
  done
}

# True once no process runs with this peer's files: container monitors and
# the clean-up they start when a container ends.
engine_gone() {
  ! pgrep -f -- "$work/" >/dev/null
}

running_pid() {
  [[ -n $work ]] && recorded_pid "$pidfile" "$work/engine.sock"
}

# True once the API answers GET /_ping with 200.
api_up() {
  python3 - "$work/engine.sock" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(1)
try:
    s.connect(sys.argv[1])
    s.sendall(b"GET /_ping HTTP/1.0\r\nHost: docker\r\n\r\n")
    status = s.recv(64).split(b"\r\n")[0].split(b" ")
except OSError:
    sys.exit(1)
sys.exit(0 if len(status) > 1 and status[1] == b"200" else 1)
PY
}

make_image() {
  local rootfs=$work/rootfs
  mkdir -p "$rootfs/bin" "$rootfs/tmp"
  cp "$(command -v busybox)" "$rootfs/bin/busybox"
  for name in sh sleep true; do ln -s busybox "$rootfs/bin/$name"; done
  tar -C "$rootfs" -cf "$work/rootfs.tar" . || fail "cannot pack the image"
  engine import -q --change 'CMD ["/bin/sleep","3600"]' "$work/rootfs.tar" "$image" >/dev/null \
    || fail "cannot import the image"
}

stopped_settled() {
  [[ $(engine inspect -f '{{.State.Status}} {{.RestartCount}}' "$stopped" 2>/dev/null) == "exited $stopped_restarts" ]]
}

make_containers() {
  local run=(run -d -q --network none --init)
  engine "${run[@]}" --name "$running" --memory "$memory_limit" --health-cmd /bin/true "$image" >/dev/null \
    || fail "cannot start $running"
  # No systemd to schedule health checks: one run by hand.
  engine healthcheck run "$running" >/dev/null || fail "the health check of $running failed"
  engine "${run[@]}" --name "$paused" "$image" >/dev/null || fail "cannot start $paused"
  engine pause "$paused" >/dev/null || fail "cannot pause $paused"
  engine "${run[@]}" --name "$stopped" --restart "on-failure:$stopped_restarts" --health-cmd /bin/true \
    "$image" /bin/sh -c 'exit 3' >/dev/null || fail "cannot start $stopped"
  wait_until 20 stopped_settled || fail "$stopped did not settle as exited after $stopped_restarts restarts"
}

start() {
  # Whatever an earlier run left (its service may have died) goes first.
  if [[ -n $work ]]; then
    echo "engine-peer: replacing the peer in $work"
    stop
  fi
  command -v podman >/dev/null || die "podman not found (install podman, runc, catatonit, busybox-static)"
  command -v busybox >/dev/null || die "busybox not found (install busybox-static)"
  rm -f "$state/ports.env" "$pidfile"
  close_inherited

  work=$(mktemp -d /tmp/verdanth-engine-XXXXXX)
  echo "$work" >"$state/workdir"
  configure
  make_image
  make_containers

  CONTAINERS_CONF=$work/containers.conf CONTAINERS_STORAGE_CONF=$work/storage.conf \
    setsid podman system service --time=0 "unix://$work/engine.sock" </dev/null >"$work/service.log" 2>&1 &
  echo $! >"$pidfile"
  if ! wait_until 10 api_up; then
    cat "$work/service.log" >&2 || true
    fail "the engine's API did not come up within 10 seconds"
  fi

  local id
  id=$(engine inspect -f '{{.Id}}' "$running")
  write_state "$state" "ENGINE_SOCK=$work/engine.sock" "IMAGE=$image" "RUNNING=$running" "RUNNING_ID=$id" \
    "MEMORY_LIMIT=$memory_limit" "PAUSED=$paused" "STOPPED=$stopped" "STOPPED_RESTARTS=$stopped_restarts"
  echo "engine-peer: running (pid $(<"$pidfile")) on $work/engine.sock"
}

stop() {
  rm -f "$state/ports.env"
  if [[ -z $work || ! -d $work ]]; then
    rm -f "$pidfile" "$state/workdir"
    return 0
  fi
  local pid
  if pid=$(running_pid); then stop_pid "$pid"; fi
  rm -f "$pidfile"
  [[ -f $work/containers.conf ]] && engine rm -a -f -t 0 >/dev/null || true
  wait_until 10 engine_gone || echo "engine-peer: processes of $work still running" >&2
  rm -rf --one-file-system "$work" || echo "engine-peer: could not remove all of $work" >&2
  rm -f "$state/workdir"
  # The engine leaves its parent cgroups behind; rmdir takes only empty ones,
  # so another engine's containers keep theirs.
  for dir in /sys/fs/cgroup/*/libpod_parent/conmon /sys/fs/cgroup/*/libpod_parent; do
    rmdir "$dir" 2>/dev/null || true
  done
}

case "$command" in
  start) start ;;
  stop) stop ;;
esac
