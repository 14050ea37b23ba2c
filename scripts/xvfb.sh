# Sourced by the test and benchmark runners. start_xvfb starts a virtual X
# server on a display number the server picks itself (-displayfd: the first
# number whose lock file and sockets are free, so runs started at the same
# moment, or other servers on the machine, never share a display), waits
# until it answers, and exports DISPLAY; it sets xvfb_pid and returns
# non-zero when no server came up.
#
# -noreset: by default the server resets whenever its last client leaves and
# drops every client that connects during that reset. Test programs come and
# go all the time, so a program starting at such a moment would find no
# display; without resets that cannot happen.
start_xvfb() {
  local out n i
  out=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$out" >/dev/null 2>&1 &
  xvfb_pid=$!
  # A loaded machine may take a while to start the server.
  n=""
  for i in $(seq 1 600); do
    n=$(tr -dc '0-9' <"$out" || true)
    [ -n "$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$out"
  [ -n "$n" ] || return 1
  export DISPLAY=":$n"
  # The number is written once the server listens; a first client proves it.
  if command -v xdpyinfo >/dev/null 2>&1; then
    for i in $(seq 1 100); do
      xdpyinfo >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    return 1
  fi
  return 0
}
