#!/usr/bin/env bash
# Installs the Debian package that `make package` built into a minimal Debian 12
# root running systemd as PID 1 in a podman container, and checks what an
# operator sees there: the package installs disabled, the service starts with
# the settings in /etc/default, the journal shows the banner and report lines,
# failed deliveries stand out at warning (error when the key is refused) while
# success stays at info, and a purge followed by a reinstall leaves the service
# disabled without a leftover link.
#
#   scripts/package-check.sh [BUILD_DIR]     (default build-package; as root)
#
# The root is made once with mmdebstrap from the Debian archive apt uses and
# kept as a podman image whose tag is a hash of the archive, the suite and the
# package list (base packages plus the package's Depends); a new list builds a
# new image and drops the older ones. `podman rmi` of
# localhost/verdanth-package-check-root forces a rebuild.
# PACKAGE_CHECK_KEEP=1 leaves the container running for a look inside.
#
# What makes systemd run in podman on this kind of machine (podman 4.3, runc
# 1.1, cgroups v1/v2 hybrid, no systemd on the host, no CAP_SYS_RESOURCE):
#  - runc, not crun: crun refuses the hybrid cgroup layout.
#  - ulimits no higher than the session's hard limits (podman asks for
#    nofile=1048576 by default, which the runtime cannot set); both go into a
#    containers.conf named by CONTAINERS_CONF, written below.
#  - `--systemd=always` is all the rest: podman mounts tmpfs on /run, /run/lock,
#    /tmp and /var/log/journal, gives the container its cgroup (the named v1
#    "systemd" hierarchy) writable, sets container=podman and stops it with
#    SIGRTMIN+3, which systemd takes as "power off". No --privileged, extra
#    capability or cgroup mount was needed. `systemctl is-system-running`
#    reports "running" in a few seconds.
#  - Inside, the unit's sandbox mostly applies; systemd logs at warning that
#    PrivateIPC= (IPC namespace: Operation not permitted) and ProtectHostname=
#    (UTS namespace prohibited) are ignored, and goes on.
#  - `--network none` gives the container a loopback of its own, so the
#    receiver listens on its usual port without meeting anything on the host.
set -euo pipefail

build=${1:-build-package}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
suite=bookworm
# The archive apt uses here (Debian's deb822 file), or a one-line fallback.
sources=${PACKAGE_CHECK_SOURCES:-/etc/apt/sources.list.d/debian.sources}
[[ -f $sources ]] || sources="deb http://deb.debian.org/debian $suite main"
# What the checks need beyond the package's own dependencies.
base_packages=(systemd systemd-sysv python3)
repository=localhost/verdanth-package-check-root
name=verdanth-package-check-$$
api_key=package-check-key
receiver_url=http://127.0.0.1:8009/api/v1/host/metrics
WAIT_SEC=30

started=$(date +%s.%N)
say() { printf 'package-check [%s]: %s\n' "$(elapsed "$started")" "$*"; }
fail() {
  printf 'package-check: FAILED: %s\n' "$*" >&2
  exit 1
}
elapsed() { awk -v t0="$1" -v t1="$(date +%s.%N)" 'BEGIN { printf "%.1f s", t1 - t0 }'; }

[[ $(id -u) -eq 0 ]] || fail "run as root (podman and mmdebstrap make and run the root)"
# shellcheck disable=SC2012 # cpack names the file; the newest one is the last build
deb=$(ls -t "$build"/verdanth-agent_*.deb 2>/dev/null | head -n 1 || true)
[[ -n $deb ]] || fail "no verdanth-agent_*.deb in $build (make package)"
deb=$(realpath "$deb")

work=$(realpath -m "$build/package-check")
mkdir -p "$work"
cat > "$work/containers.conf" <<EOF
[containers]
default_ulimits = ["nofile=$(ulimit -Hn):$(ulimit -Hn)", "nproc=4096:4096"]

[engine]
runtime = "runc"
EOF
export CONTAINERS_CONF=$work/containers.conf

# The package's Depends, first alternative of each, without versions.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/:any//' -e 's/ //g')
packages=$(printf '%s\n' "${base_packages[@]}" "$depends" | grep -v '^$' | sort -u | paste -sd, -)
key=$( (echo "$suite $packages"; if [[ -f $sources ]]; then cat "$sources"; else echo "$sources"; fi) |
  sha256sum | cut -c1-16)
image=$repository:$key

build_root() {
  local t0 tar=$work/root-$key.tar
  t0=$(date +%s.%N)
  say "making the Debian root ($packages) with mmdebstrap"
  rm -f "$tar"
  timeout 1800 mmdebstrap --quiet --variant=essential --include="$packages" --format=tar \
    "$suite" "$tar" "$sources" || fail "mmdebstrap"
  timeout 600 podman import --quiet --change 'CMD ["/sbin/init"]' "$tar" "$image" >/dev/null || fail "podman import"
  rm -f "$tar"
  local old
  for old in $(podman images --noheading --format '{{.Repository}}:{{.Tag}}' "$repository"); do
    [[ $old == "$image" ]] || podman rmi "$old" >/dev/null || true
  done
  say "root image $image made in $(elapsed "$t0")"
}

cleanup() {
  if [[ ${PACKAGE_CHECK_KEEP:-} == 1 ]]; then
    say "left running: CONTAINERS_CONF=$CONTAINERS_CONF podman exec -it $name bash"
    return
  fi
  timeout 60 podman rm -f -t 10 "$name" >/dev/null 2>&1 || true
}

inside() { timeout "$WAIT_SEC" podman exec "$name" "$@"; }
agent_journal() { inside journalctl -u verdanth-agent --no-pager -o cat "$@"; }

# Runs "$@" every half second until it succeeds; fails after WAIT_SEC.
wait_for() {
  local what=$1 deadline=$((SECONDS + WAIT_SEC))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "no $what within $WAIT_SEC s"
    sleep 0.5
  done
}

journal_has() {
  local text=$1
  shift
  agent_journal "$@" | grep -qF -- "$text"
}

expect_unit_state() {
  local what=$1 want=$2 got
  got=$(inside systemctl "$what" verdanth-agent || true)
  [[ $got == "$want" ]] || fail "systemctl $what: '$got', expected '$want'"
}

start_receiver() {
  inside rm -f /run/dev-receiver.port
  inside systemd-run --quiet --unit=dev-receiver python3 /srv/dev-receiver/dev-receiver.py \
    --port 8009 --port-file /run/dev-receiver.port --api-key "$1"
  wait_for "dev-receiver listening" inside test -s /run/dev-receiver.port
}

stop_receiver() {
  inside systemctl stop dev-receiver
}

show_journal_on_failure() {
  local status=$?
  if ((status != 0)) && podman container exists "$name" 2>/dev/null; then
    echo "--- journal of verdanth-agent (last 40 lines) ---" >&2
    agent_journal | tail -n 40 >&2 || true
  fi
  cleanup
}

if podman image exists "$image"; then
  say "root image $image cached"
else
  build_root
fi

t_run=$(date +%s.%N)
trap show_journal_on_failure EXIT
timeout 120 podman run -d --quiet --name "$name" --network none --systemd=always \
  -v "$deb:/srv/verdanth-agent.deb:ro" -v "$source_dir/tools/dev-receiver:/srv/dev-receiver:ro" \
  "$image" /sbin/init >/dev/null || fail "podman run"
# systemctl needs the manager's socket, which appears a moment after the start.
wait_for "systemd manager socket" inside test -S /run/systemd/private
state=$(inside systemctl is-system-running --wait || true)
[[ $state == running || $state == degraded ]] || fail "systemd did not come up: '$state'"
say "systemd $state in the container after $(elapsed "$t_run")"

inside dpkg -i /srv/verdanth-agent.deb >/dev/null || fail "dpkg -i"
expect_unit_state is-enabled disabled
expect_unit_state is-active inactive
say "installed: disabled, inactive"

start_receiver "$api_key"
printf '%s\n' "MONITOR_SERVER_URL=$receiver_url" "MONITOR_API_KEY=$api_key" COLLECT_INTERVAL_SEC=1 |
  timeout "$WAIT_SEC" podman exec -i "$name" sh -c "cat > /etc/default/verdanth-agent"
inside systemctl enable --quiet --now verdanth-agent || fail "systemctl enable --now"
wait_for "report delivered (전송 성공)" journal_has "전송 성공"
journal_has " Verdanth Unified Host Agent" || fail "no banner in the journal"
journal_has "수집 서버 연결 확인 : ✓ 연결 성공 (127.0.0.1:8009)" || fail "the banner's probe did not reach the receiver"
! journal_has "$api_key" || fail "the API key appears in the journal"
expect_unit_state is-enabled enabled
expect_unit_state is-active active
say "enabled and running: banner and 전송 성공 in the journal"

stop_receiver
wait_for "전송 실패 at priority warning" journal_has "전송 실패" -p warning
! journal_has "전송 성공" -p warning || fail "a success line at priority warning"
! journal_has "Verdanth Unified Host Agent" -p warning || fail "the banner at priority warning"
! journal_has "전송 실패" -p err || fail "an unreachable receiver logged at priority error"
say "receiver gone: 전송 실패 at warning, success and banner at info"

start_receiver wrong-key
wait_for "HTTP 401 at priority error" journal_has "HTTP 401" -p err
stop_receiver
say "key refused: 전송 실패 ... HTTP 401 at error"

inside dpkg --purge verdanth-agent >/dev/null || fail "dpkg --purge"
links=$(inside find /etc/systemd -name 'verdanth-agent*')
[[ -z $links ]] || fail "left after purge: $links"
inside dpkg -i /srv/verdanth-agent.deb >/dev/null || fail "dpkg -i after purge"
expect_unit_state is-enabled disabled
expect_unit_state is-active inactive
say "purged and reinstalled: disabled, no link left"

say "passed in $(elapsed "$started") ($(elapsed "$t_run") in the container)"
