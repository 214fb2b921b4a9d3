#!/usr/bin/env bash
# A page process that dies at every start: the window's page process is killed each time it comes up. The
# shell loads the page again a few times, then stops, says so in the window (a dialog) and in the log, and
# keeps running; its "重试" loads the page again.
set -uo pipefail
if [ -z "${TZ_IN_XVFB:-}" ]; then
  export TZ_IN_XVFB=1
  exec bash "$(dirname "$0")/tools/virtual_display.sh" -s "-screen 0 1600x1000x24" -- dbus-run-session -- bash "$0" "$@"
fi
bin=$1
source "$(dirname "$0")/window_session.sh"
start_window "$bin"
page_processes() {  # the program's page processes (not its network process)
  local c
  for c in $(pgrep -P "$pid"); do
    tr '\0' ' ' <"/proc/$c/cmdline" 2>/dev/null | grep -q 'WebKitWebProcess' && echo "$c"
  done
}
ready_count() { grep -c "window-mode ready" "$work/out.txt"; }

# Waits are hang guards: the test runs beside the rest of the test run, and a start can take a while.
wait_for 120 grep -q "window-mode ready" "$work/out.txt" || { echo "page did not start"; tail -20 "$work/err.txt"; exit 1; }

# Kill the page process each time the page has come up again, until it has not come up for 60 s (a page
# starts in a second or two, far longer under load) or 40 were killed (a shell that reloads without end).
# Each is killed once its page runs: one killed before it has reported to the window ends the window too,
# inside WebKit.
killed=0
quiet_since=$SECONDS
while [ $((SECONDS - quiet_since)) -lt 60 ] && [ "$killed" -lt 40 ]; do
  if [ "$(ready_count)" -gt "$killed" ]; then
    for p in $(page_processes); do kill -KILL "$p" 2>/dev/null; done
    killed=$((killed + 1))
    quiet_since=$SECONDS
  fi
  sleep 0.1
done
echo "page processes killed: $killed"
expect "the page is loaded again after its process died" $([ "$killed" -ge 2 ]; echo $?) "killed $killed"
expect "reloads stop after a few (3 within a minute)" $([ "$killed" -le 4 ]; echo $?) "killed $killed"
kill -0 "$pid" 2>/dev/null
expect "program still running" $? "exited: $(tail -5 "$work/err.txt")"
log=$(find "$XDG_DATA_HOME" -name 'TessalyZoriv.log' | head -1)
grep -q "停止自动重新加载" "$log" 2>/dev/null
expect "the log says the reloads stopped" $? "$(cat "$log" 2>/dev/null)"
title="TessalyZoriv"
dialog=$(xdotool search --onlyvisible --name "^${title}\$" | head -1)
expect "a dialog in the window says so" $([ -n "$dialog" ]; echo $?) "no visible window titled $title"

# "重试" (the default button) loads the page again.
before=$(ready_count)
if [ -n "$dialog" ]; then
  xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
  xdotool key --window "$dialog" Return
fi
reloaded() { [ "$(ready_count)" -gt "$before" ]; }
wait_for 120 reloaded
expect "retry loads the page again" $? "ready $(ready_count) times, $before before the retry"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
