#!/usr/bin/env bash
# Runs every test of a build folder under the sanitizers. Starts a virtual
# X server when there is no display, and keeps sound on null devices.
set -euo pipefail
build=${1:?build folder}
root=$(cd "$(dirname "$0")/.." && pwd)

# intercept_tls_get_addr=0: this compiler's sanitizer runtime misreads some
# dynamic TLS blocks of libraries loaded at run time (the GL driver), and the
# leak checker's tracer then dies at exit with signal 11 at random.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=0:detect_stack_use_after_return=0:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0"
# Used by the ThreadSanitizer build (make tsan): every race report fails the
# test; the suppressions cover races inside system libraries only.
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp:print_suppressions=0}"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export LIBGL_ALWAYS_SOFTWARE=1
export GALLIUM_DRIVER=llvmpipe
# GTK's settings go to memory: a file dialog that outlives its test would
# otherwise write its settings cache below the test's removed home.
export GSETTINGS_BACKEND=memory

xvfb_pid=""
cleanup() { if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT

# shellcheck source=xvfb.sh
. "$root/scripts/xvfb.sh"
if [ -z "${DISPLAY:-}" ]; then
  start_xvfb || echo "warning: Xvfb did not start; tests that need a display will fail" >&2
fi

jobs=$(nproc)
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 900 "${@:2}"
