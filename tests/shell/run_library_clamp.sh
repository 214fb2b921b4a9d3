#!/usr/bin/env bash
# The library in the real window (WebKitGTK): works whose summaries run far past three lines (a long sentence,
# one long word, many lines), made through tz-dev on the data folder the program then starts on under a virtual
# display. library_clamp_tour.js measures each card inside the window and saves a screenshot of the shelf
# (kept in TZ_SHELL_SCREENSHOT_DIR when set); a summary that spills past its three lines onto the footer fails.
set -uo pipefail
bin=$1
tzdev=$2
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${TZ_IN_XVFB:-}" ]; then
  export TZ_IN_XVFB=1
  exec bash "$(dirname "$0")/tools/virtual_display.sh" -s "-screen 0 1600x1000x24" -- dbus-run-session -- bash "$0" "$@"
fi
if (exec 3<>/dev/tcp/127.0.0.1/47620) 2>/dev/null; then
  echo "FAIL: port 47620 is held by a running instance; this start would be handed over to it"
  exit 1
fi
work=$(mktemp -d)
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state HOME=$work/home
mkdir -p "$XDG_DATA_HOME" "$HOME" "$work/shots"

invoke() { "$tzdev" invoke "$@" >/dev/null || { echo "FAIL - tz-dev invoke $1"; exit 1; }; }
invoke set_config '{"key":"onboarded","value":"true"}'
long=$(printf '少年背负灭门之仇踏上修行之路，%.0s' {1..14})
invoke create_project "{\"input\":{\"title\":\"长简介\",\"genre\":\"玄幻\",\"summary\":\"${long:0:200}\"}}"
invoke create_project "{\"input\":{\"title\":\"长单词\",\"summary\":\"$(printf 'x%.0s' {1..200})\"}}"
invoke create_project '{"input":{"title":"多行","summary":"第一行\n第二行\n第三行\n第四行\n第五行"}}'
invoke create_project '{"input":{"title":"短简介","summary":"一句话"}}'
{
  echo 'window.__tzClampTitles = ["长简介", "长单词", "多行", "短简介"];'
  cat "$here/library_clamp_tour.js"
} >"$work/tour.js"

TZ_PAGE_PROBE=tour TZ_PAGE_PROBE_SCRIPT=$work/tour.js TZ_PROBE_SHOTS=$work/shots "$bin" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
kill_tree() { local c; for c in $(pgrep -P "$1"); do kill_tree "$c"; done; kill "$1" 2>/dev/null; }
cleanup() { kill_tree "$pid"; wait "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

end=$((SECONDS + 180))
until grep -q '^tz-probe tour-done' "$work/out.txt"; do
  if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $end ]; then
    echo "FAIL - the walk did not end"
    echo "--- stdout"; tail -20 "$work/out.txt"; echo "--- stderr"; tail -20 "$work/err.txt"
    exit 1
  fi
  sleep 0.2
done
grep '^tz-probe measured' "$work/out.txt" | sed 's/^tz-probe /# /'
failures=0
problems=$(grep -h '^tz-probe problem' "$work/out.txt")
if [ -z "$problems" ] && grep -q '^tz-probe tour-done problems=0$' "$work/out.txt"; then
  echo "ok - every summary stays within its three lines, above the footer"
else
  echo "FAIL - the shelf met problems:"$'\n'"$problems"
  failures=$((failures + 1))
fi
if [ -s "$work/shots/library-summary-clamp.png" ]; then
  echo "ok - the shelf's screenshot was taken"
  if [ -n "${TZ_SHELL_SCREENSHOT_DIR:-}" ]; then
    mkdir -p "$TZ_SHELL_SCREENSHOT_DIR" && cp "$work/shots/library-summary-clamp.png" "$TZ_SHELL_SCREENSHOT_DIR/"
  fi
else
  echo "FAIL - no screenshot of the shelf"
  failures=$((failures + 1))
fi
[ $failures -eq 0 ] && echo "library summary walk passed"
[ $failures -eq 0 ]
