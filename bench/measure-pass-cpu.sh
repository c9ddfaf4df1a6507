#!/usr/bin/env bash
# CPU of the agent's pass with no services against its floor, side by side:
# the agent (one pass a second, no services, every report accepted by the
# development receiver) and host_floor_loop (the same host reads once a
# second and nothing else, bench/host_floor.h) run at the same time; after a
# warm-up, the CPU time each spends over the same seconds is read from
# /proc/<pid>/task/*/schedstat (nanoseconds, user and kernel time together)
# and the ratio printed, per round and over all rounds.
#
#   bash bench/measure-pass-cpu.sh build-bench/verdanth-agent [seconds] [rounds]
#
# host_floor_loop is looked for beside the agent, in bench/ (make bench
# builds both). Defaults: 60 seconds, 3 rounds. Everything started here is
# stopped again by pid.
set -euo pipefail

agent=${1:-}
seconds=${2:-60}
rounds=${3:-3}
if [[ -z "$agent" || ! -x "$agent" ]]; then
  echo "usage: $0 path/to/verdanth-agent [seconds] [rounds]" >&2
  exit 2
fi
for count in "$seconds" "$rounds"; do
  [[ $count =~ ^[1-9][0-9]*$ ]] || { echo "measure-pass-cpu: seconds and rounds must be positive numbers" >&2; exit 2; }
done
agent=$(cd "$(dirname "$agent")" && pwd)/$(basename "$agent")
floor=$(dirname "$agent")/bench/host_floor_loop
[[ -x $floor ]] || { echo "measure-pass-cpu: no $floor (make bench builds it)" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
warmup=5

work=$(mktemp -d /tmp/measure-pass-cpu-XXXXXX)
pids=()

# shellcheck disable=SC2317  # run from the trap
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

die() {
  echo "measure-pass-cpu: $*" >&2
  exit 1
}

# CPU nanoseconds the threads of process $1 have run so far.
cpu_ns() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%d\n", ns }'
}

python3 "$root/tools/dev-receiver/dev-receiver.py" --port 0 >"$work/receiver.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q "listening on http://" "$work/receiver.out" && break
  sleep 0.2
done
receiver_url=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/receiver.out" | head -n 1)
[[ -n $receiver_url ]] || die "the receiver did not start"

echo "[]" >"$work/services.json"
mkdir -p "$work/run"

sync "$agent"
echo "machine: $(nproc) CPUs, $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "agent: $agent"
echo
echo "| round | seconds | passes | agent CPU per pass | floor CPU per second | agent ÷ floor |"
echo "|---:|---:|---:|---:|---:|---:|"

total_agent=0
total_floor=0
total_passes=0
for round in $(seq "$rounds"); do
  (
    cd "$work/run"
    unset MONITOR_SILENT
    exec env MONITOR_SERVER_URL="$receiver_url" MONITOR_API_KEY=bench-key COLLECT_INTERVAL_SEC=1 \
      SERVICES_CONFIG="$work/services.json" MONITOR_HOSTNAME=bench-host MONITOR_IP=127.0.0.1 \
      "$agent" >"$work/agent.out" 2>"$work/agent.err"
  ) &
  pids+=($!)
  agent_pid=$!
  "$floor" &
  pids+=($!)
  floor_pid=$!

  sleep "$warmup"
  passes0=$(grep -c "전송 성공" "$work/agent.err" || true)
  agent0=$(cpu_ns "$agent_pid")
  floor0=$(cpu_ns "$floor_pid")
  sleep "$seconds"
  agent1=$(cpu_ns "$agent_pid")
  floor1=$(cpu_ns "$floor_pid")
  passes1=$(grep -c "전송 성공" "$work/agent.err" || true)
  kill -0 "$agent_pid" 2>/dev/null || die "the agent stopped"
  for pid in "$agent_pid" "$floor_pid"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=("${pids[0]}")

  passes=$((passes1 - passes0))
  ((passes > 0)) || die "no report delivered in round $round"
  agent_ns=$((agent1 - agent0))
  floor_ns=$((floor1 - floor0))
  total_agent=$((total_agent + agent_ns))
  total_floor=$((total_floor + floor_ns))
  total_passes=$((total_passes + passes))
  awk -v r="$round" -v s="$seconds" -v p="$passes" -v a="$agent_ns" -v f="$floor_ns" 'BEGIN {
    printf "| %d | %d | %d | %.0f µs | %.0f µs | %.2f× |\n", r, s, p, a / p / 1000, f / s / 1000, a / f }'
done
awk -v s="$((seconds * rounds))" -v p="$total_passes" -v a="$total_agent" -v f="$total_floor" 'BEGIN {
  printf "| all | %d | %d | %.0f µs | %.0f µs | **%.2f×** |\n", s, p, a / p / 1000, f / s / 1000, a / f }'
