#!/usr/bin/env bash
# Runs the agent against the development receiver, both writing to this
# terminal, until Ctrl-C (or SIGTERM) stops both.
#
#   bash scripts/run-dev.sh build/verdanth-agent
#
# DEV_RECEIVER_JSONL=FILE  also append every received report to FILE
# DEV_RECEIVER_STATUS=503  make the receiver refuse reports (watch the backlog grow)
# DEV_RECEIVER_PORT=N      listen on N instead of 8009 (0: any free port)
#
# The receiver's page, http://127.0.0.1:8009/, shows the reports as they come.
set -u

agent=${1:-}
if [[ -z "$agent" || ! -x "$agent" ]]; then
  echo "usage: $0 path/to/verdanth-agent (built by 'make build')" >&2
  exit 2
fi
if ! command -v python3 >/dev/null; then
  echo "run-dev: python3 is needed for the development receiver (apt-get install python3)" >&2
  exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
host=127.0.0.1
port=${DEV_RECEIVER_PORT:-8009}
path=/api/v1/host/metrics
key=dev-key
ready_limit_sec=10

port_open() { (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; }

# Whatever holds the port is not ours to stop.
if [[ "$port" != 0 ]] && port_open; then
  echo "run-dev: $host:$port is already in use by another program; stop it or set DEV_RECEIVER_PORT" >&2
  exit 1
fi

# The receiver writes the port it listens on here once it accepts
# connections, which also tells the port that "0" picked.
port_file=$(mktemp)
receiver_args=(--host "$host" --port "$port" --path "$path" --api-key "$key" --port-file "$port_file")
[[ -n "${DEV_RECEIVER_JSONL:-}" ]] && receiver_args+=(--jsonl "$DEV_RECEIVER_JSONL")
[[ -n "${DEV_RECEIVER_STATUS:-}" ]] && receiver_args+=(--status "$DEV_RECEIVER_STATUS")

receiver_pid=""
agent_pid=""

# Stops what this script started, by pid: politely, then for good.
# shellcheck disable=SC2317  # run from the traps below
stop_children() {
  local pid i pids=()
  for pid in "$agent_pid" "$receiver_pid"; do
    [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null && pids+=("$pid")
  done
  [[ ${#pids[@]} -eq 0 ]] && return
  kill -TERM "${pids[@]}" 2>/dev/null
  for _ in $(seq 50); do
    for i in "${!pids[@]}"; do
      kill -0 "${pids[$i]}" 2>/dev/null || unset "pids[$i]"
    done
    [[ ${#pids[@]} -eq 0 ]] && break
    sleep 0.1
  done
  [[ ${#pids[@]} -gt 0 ]] && kill -KILL "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  agent_pid="" receiver_pid=""
}

# shellcheck disable=SC2317
on_signal() {
  trap '' INT TERM
  stop_children
  echo "run-dev: stopped by $2" >&2
  exit "$1"
}
trap 'on_signal 130 Ctrl-C' INT
trap 'on_signal 0 SIGTERM' TERM
trap 'stop_children; rm -f "$port_file"' EXIT

python3 -u "$root/tools/dev-receiver/dev-receiver.py" "${receiver_args[@]}" &
receiver_pid=$!

waited=0
until [[ -s "$port_file" ]]; do
  if ! kill -0 "$receiver_pid" 2>/dev/null; then
    wait "$receiver_pid"
    echo "run-dev: the development receiver did not start (exit status $?)" >&2
    receiver_pid=""
    exit 1
  fi
  if (( waited >= ready_limit_sec * 10 )); then
    echo "run-dev: the development receiver did not accept connections on $host:$port within ${ready_limit_sec}s" >&2
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
port=$(<"$port_file")

# The caller's own MONITOR_* settings would point the agent elsewhere; the
# interval and everything else stay as the caller (or .env) set them.
# GnuTLS, loaded with libcurl and never used, skips its set-up as under the
# systemd unit.
GNUTLS_NO_IMPLICIT_INIT=1 MONITOR_SERVER_URL="http://$host:$port$path" MONITOR_API_KEY="$key" "$agent" &
agent_pid=$!

# Whichever ends first ends the session; the other one is then stopped.
wait -n "$agent_pid" "$receiver_pid"
status=$?
if ! kill -0 "$receiver_pid" 2>/dev/null; then
  echo "run-dev: the development receiver stopped (exit status $status); stopping the agent" >&2
else
  echo "run-dev: the agent exited with status $status; stopping the receiver" >&2
fi
exit "$status"
