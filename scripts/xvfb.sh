# Sourced by the test and benchmark runners. start_xvfb starts a virtual X
# server on a display number the server picks itself (-displayfd), so runs
# started at the same moment never share or kill each other's server; it sets
# DISPLAY and xvfb_pid, and returns non-zero when no server came up.
start_xvfb() {
  local out n
  out=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$out" ] && break
    sleep 0.1
  done
  n=$(tr -dc '0-9' <"$out" || true)
  rm -f "$out"
  [ -n "$n" ] || return 1
  export DISPLAY=":$n"
}
