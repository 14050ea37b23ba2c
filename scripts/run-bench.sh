#!/usr/bin/env bash
# Runs every benchmark of an optimized build folder; each prints its own
# figures side by side with an outside anchor measured in the same run.
set -euo pipefail
build=${1:?build folder}
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
