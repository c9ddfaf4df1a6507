#!/usr/bin/env bash
# Runs every benchmark program in the given folder.
set -euo pipefail
dir=$1
shopt -s nullglob
for bench in "$dir"/*_bench; do
  echo "== $(basename "$bench")"
  "$bench" --benchmark_counters_tabular=true
done
