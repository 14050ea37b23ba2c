#!/usr/bin/env bash
# Runs every benchmark of an optimized build folder; each prints its own
# figures side by side with an outside anchor measured in the same run.
#
# Starts a virtual X server when there is no display (the export benchmark
# needs an OpenGL context), runs every benchmark even when an earlier one
# fails, lists the failures at the end (exit status 1 then), and removes the
# X server and the benchmarks' scratch folder however the run ends.
set -uo pipefail
build=${1:?build folder}
root=$(cd "$(dirname "$0")/.." && pwd)

export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export LIBGL_ALWAYS_SOFTWARE=1
export GALLIUM_DRIVER=llvmpipe

xvfb_pid=""
scratch=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ -n "$scratch" ]; then rm -rf "$scratch"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Benchmarks that honour TMPDIR keep their files here.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmo-bench.XXXXXX") || exit 1
export TMPDIR="$scratch"

# shellcheck source=xvfb.sh
. "$root/scripts/xvfb.sh"
if [ -z "${DISPLAY:-}" ]; then
  start_xvfb || echo "warning: Xvfb did not start; benchmarks that need OpenGL will fail" >&2
fi

failed=()
ran=0
for b in "$build"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  ran=$((ran + 1))
  echo "== $(basename "$b")"
  "$b"
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "!! $(basename "$b") failed (exit status $status)"
    failed+=("$(basename "$b") ($status)")
  fi
  echo
done

if [ "$ran" -eq 0 ]; then
  echo "no benchmarks in $build/bench (configure with -DVELMO_BENCH=ON)" >&2
  exit 1
fi
if [ "${#failed[@]}" -gt 0 ]; then
  echo "${#failed[@]} of $ran benchmarks failed: ${failed[*]}"
  exit 1
fi
echo "all $ran benchmarks ran"
