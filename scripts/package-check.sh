#!/usr/bin/env bash
# Installs the Debian package that `make package` built into a minimal Debian 12
# root running systemd as PID 1 in a podman container, and checks what an
# operator sees there: the package installs disabled, the service starts with
# the settings in /etc/default and the package's defaults from the unit, the
# journal shows the banner and report lines, the unit's sandbox holds (the
# agent's view of the file system is read-only but for its state directory),
# systemd hears the agent's readiness, status and watchdog pings, `systemctl
# reload` re-reads the service list in the running agent,
# failed deliveries stand out at warning (error when the key is refused) while
# success stays at info, the backlog on disk works inside the sandbox across
# a restart, installing the package again keeps the settings and the running
# service without a question, and a purge followed by a reinstall leaves the
# service disabled without a leftover link, setting or held report.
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
#  - `--systemd=always` is the rest of what systemd needs: podman mounts tmpfs
#    on /run, /run/lock, /tmp and /var/log/journal, gives the container its
#    cgroup (the named v1 "systemd" hierarchy) writable, sets container=podman
#    and stops it with SIGRTMIN+3, which systemd takes as "power off".
#    `systemctl is-system-running` reports "running" in a few seconds.
#  - CAP_SYS_ADMIN (--cap-add) lets systemd build the unit's mount namespace:
#    without it ProtectSystem=strict and the other file-system settings were
#    not applied (the agent could write /usr). CAP_SYS_PTRACE lets the checks
#    below enter the agent's own mount namespace (nsenter) to see that they
#    hold; the unit's empty capability bounding set keeps both from the agent.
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

journal_matches() { agent_journal | grep -qE -- "$1"; }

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
timeout 120 podman run -d --quiet --name "$name" --network none --systemd=always --cap-add=SYS_ADMIN,SYS_PTRACE \
  -v "$deb:/srv/verdanth-agent.deb:ro" -v "$source_dir/tools/dev-receiver:/srv/dev-receiver:ro" \
  "$image" /sbin/init >/dev/null || fail "podman run"
# systemctl needs the manager's socket, which appears a moment after the start.
wait_for "systemd manager socket" inside test -S /run/systemd/private
state=$(inside systemctl is-system-running --wait || true)
[[ $state == running || $state == degraded ]] || fail "systemd did not come up: '$state'"
say "systemd $state in the container after $(elapsed "$t_run")"

inside dpkg -i /srv/verdanth-agent.deb </dev/null >/dev/null || fail "dpkg -i"
expect_unit_state is-enabled disabled
expect_unit_state is-active inactive
say "installed: disabled, inactive"

start_receiver "$api_key"
printf '%s\n' "MONITOR_SERVER_URL=$receiver_url" "MONITOR_API_KEY=$api_key" COLLECT_INTERVAL_SEC=1 |
  timeout "$WAIT_SEC" podman exec -i "$name" sh -c "cat >> /etc/default/verdanth-agent"
# Four services, so that the package's four check lanes are all used.
printf '[%s]\n' "$(for n in 1 2 3 4; do printf '{"name": "page-%s", "url": "http://127.0.0.1:8009/"}\n' "$n"; done |
  paste -sd, -)" | timeout "$WAIT_SEC" podman exec -i "$name" sh -c "cat > /etc/verdanth/services.json"
inside systemctl enable --quiet --now verdanth-agent || fail "systemctl enable --now"
wait_for "report delivered (전송 성공)" journal_has "전송 성공"
journal_has " Verdanth Unified Host Agent" || fail "no banner in the journal"
journal_has "수집 서버 연결 확인 : ✓ 연결 성공 (127.0.0.1:8009)" || fail "the banner's probe did not reach the receiver"
journal_has "전송 버퍼 디렉터리 /var/lib/verdanth-agent/backlog 사용" || fail "the backlog directory is not used"
! journal_has "$api_key" || fail "the API key appears in the journal"
expect_unit_state is-enabled enabled
expect_unit_state is-active active
say "enabled and running: banner and 전송 성공 in the journal"

# The package's defaults reach the agent from the unit: the backlog
# directory (above) and four check lanes, the main thread and three workers.
pid=$(inside systemctl show -p MainPID --value verdanth-agent)
inside grep -qzx 'CHECK_CONCURRENCY=4' "/proc/$pid/environ" || fail "CHECK_CONCURRENCY=4 not in the agent's environment"
threads=$(inside grep '^Threads:' "/proc/$pid/status" | cut -f2)
((threads >= 4)) || fail "the agent runs $threads threads, expected 4 check lanes"
# The sandbox: systemd skipped none of its settings, the agent has a mount
# namespace of its own, in which even root cannot write outside the state
# directory (a read-only file system, not a permission), and the home
# directories are hidden.
! journal_has "is configured, but" || fail "systemd skipped a sandbox setting: $(agent_journal | grep -F 'is configured, but')"
[[ $(inside readlink "/proc/$pid/ns/mnt") != "$(inside readlink /proc/1/ns/mnt)" ]] ||
  fail "the agent shares the system's mount namespace"
for path in /usr/sandbox-probe /etc/sandbox-probe /var/lib/sandbox-probe /var/sandbox-probe; do
  out=$(inside nsenter -t "$pid" -m touch "$path" 2>&1) && fail "the agent's sandbox let $path be written"
  [[ $out == *"Read-only file system"* ]] || fail "writing $path in the sandbox: $out"
done
inside nsenter -t "$pid" -m sh -c 'touch /var/lib/verdanth-agent/probe && rm /var/lib/verdanth-agent/probe' ||
  fail "the state directory is not writable in the sandbox"
[[ -z $(inside nsenter -t "$pid" -m ls -A /root) ]] || fail "/root is visible in the sandbox"
say "sandbox: read-only but for /var/lib/verdanth-agent; $threads threads"

# Type=notify: `enable --now` returned once the agent said it was ready; its
# status after each pass is what `systemctl status` shows, and its pings
# reach the watchdog.
[[ $(inside systemctl show -p Type --value verdanth-agent) == notify ]] || fail "the unit is not Type=notify"
status_shows() { inside systemctl status --no-pager verdanth-agent | grep -qE "$1"; }
wait_for "the delivery status in systemctl status" status_shows 'Status: "마지막 전송 [0-9TZ:-]+, 보관 0건'
[[ -n $(inside systemctl show -p WatchdogTimestampMonotonic --value verdanth-agent | tr -d 0) ]] ||
  fail "no watchdog ping reached systemd"
# `systemctl reload` re-reads the service list in the same process.
printf '[%s]\n' "$(for n in 1 2 3 4 5; do printf '{"name": "page-%s", "url": "http://127.0.0.1:8009/"}\n' "$n"; done |
  paste -sd, -)" | timeout "$WAIT_SEC" podman exec -i "$name" sh -c "cat > /etc/verdanth/services.json"
inside systemctl reload verdanth-agent || fail "systemctl reload"
wait_for "the list read again (이제 서비스 5개)" journal_has "services.json 다시 읽음 — 이제 서비스 5개를 점검합니다"
[[ $(inside systemctl show -p MainPID --value verdanth-agent) == "$pid" ]] || fail "reload restarted the agent"
expect_unit_state is-active active
say "notify: ready, status and watchdog seen by systemd; reload re-read the list"

stop_receiver
wait_for "전송 실패 at priority warning" journal_has "전송 실패" -p warning
! journal_has "전송 성공" -p warning || fail "a success line at priority warning"
! journal_has "Verdanth Unified Host Agent" -p warning || fail "the banner at priority warning"
! journal_has "전송 실패" -p err || fail "an unreachable receiver logged at priority error"
say "receiver gone: 전송 실패 at warning, success and banner at info"

# Undelivered reports go to disk inside the sandbox and survive a restart.
held() { inside find /var/lib/verdanth-agent/backlog -maxdepth 1 -name '*.json' -user verdanth -perm 0600 | wc -l; }
holds_at_least() { (($(held) >= $1)); }
wait_for "reports held on disk" holds_at_least 2
inside systemctl restart verdanth-agent || fail "systemctl restart"
wait_for "held reports loaded after the restart" journal_matches "보관된 보고 [1-9][0-9]*건을 불러왔습니다"
start_receiver "$api_key"
wait_for "held reports re-sent" journal_has "재전송 완료"
stop_receiver
say "backlog: held on disk, loaded after a restart, re-sent"

start_receiver wrong-key
wait_for "HTTP 401 at priority error" journal_has "HTTP 401" -p err
stop_receiver
say "key refused: 전송 실패 ... HTTP 401 at error"

# Installing again, as an upgrade does, with no terminal: no question, the
# operator's settings kept, the service restarted and still enabled.
inside dpkg -i /srv/verdanth-agent.deb </dev/null >/dev/null || fail "dpkg -i over the running service"
inside grep -qxF "MONITOR_API_KEY=$api_key" /etc/default/verdanth-agent || fail "the settings were not kept"
expect_unit_state is-enabled enabled
expect_unit_state is-active active
say "installed again: settings kept, enabled and running"

inside dpkg --purge verdanth-agent >/dev/null || fail "dpkg --purge"
links=$(inside find /etc/systemd -name 'verdanth-agent*')
[[ -z $links ]] || fail "left after purge: $links"
for path in /var/lib/verdanth-agent /etc/default/verdanth-agent; do
  ! inside test -e "$path" || fail "$path left after purge"
done
inside dpkg -i /srv/verdanth-agent.deb </dev/null >/dev/null || fail "dpkg -i after purge"
expect_unit_state is-enabled disabled
expect_unit_state is-active inactive
say "purged and reinstalled: disabled, no link left"

say "passed in $(elapsed "$started") ($(elapsed "$t_run") in the container)"
