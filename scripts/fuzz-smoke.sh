#!/usr/bin/env bash
# Runs every fuzz target for a few seconds: a smoke test that the parsers
# survive arbitrary input, not a fuzzing campaign.
set -euo pipefail
dir=$1
seconds=${2:-5}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
shopt -s nullglob
for fuzzer in "$dir"/tests/fuzz/*_fuzz; do
  echo "fuzz: $(basename "$fuzzer") for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 >"$log" 2>&1; then
    cat "$log"
    exit 1
  fi
done
