#!/usr/bin/env bash
# Runs a command under a virtual X display of its own and answers its exit status:
#   virtual_display.sh [-s "SERVER ARGS"] [--] COMMAND [ARGS...]
# Debian's xvfb-run can wait forever on a busy machine: it traps the server's "ready" signal and then waits for
# it, and a signal that comes before the wait starts is taken by the trap and lost. Here the server picks a free
# display and writes its number on a pipe once it accepts clients (-displayfd); the command starts when it has.
set -uo pipefail
server_args="-screen 0 1600x1000x24"
if [ "${1:-}" = "-s" ]; then
  server_args=$2
  shift 2
fi
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "virtual_display.sh: no command given" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "virtual_display.sh: Xvfb is not installed (apt install xvfb)" >&2; exit 2; }

dir=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkfifo "$dir/ready"
# -noreset: by default the server resets when its last client leaves, and a client connecting during the reset
# was accepted but never answered (a page process of a program that had just ended hung in XOpenDisplay, holding
# the test's output pipe open for good).
# shellcheck disable=SC2086 # the server's arguments are words, as xvfb-run's -s takes them
Xvfb -displayfd 3 -nolisten tcp -noreset $server_args 3>"$dir/ready" 2>"$dir/server.log" &
xvfb=$!
display=
read -r -t 60 display <"$dir/ready"
if ! [[ "$display" =~ ^[0-9]+$ ]]; then
  echo "virtual_display.sh: the virtual display did not start:" >&2
  cat "$dir/server.log" >&2
  exit 2
fi
DISPLAY=":$display" "$@"
