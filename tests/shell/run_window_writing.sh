#!/usr/bin/env bash
# Writing in the real window: a chapter whose paragraph is indented with two full-width spaces gets Enter and a
# few letters, and the window is closed 200 ms later with the close behaviour "exit". The program ends with
# status 0 and the text is stored exactly (one line break, nothing copied from the indent); started again, the
# program still holds it. Then more letters, and the tray's 退出 200 ms later: the program ends with status 0
# once they are stored, and the next start still has them.
set -uo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/fixtures.sh"
tzdev=$2
wm_close=$3
if [ -z "${TZ_IN_XVFB:-}" ]; then
  export TZ_IN_XVFB=1
  exec bash "$(dirname "$0")/tools/virtual_display.sh" -s "-screen 0 1600x1000x24" -- dbus-run-session -- bash "$0" "$@"
fi
if (exec 3<>/dev/tcp/127.0.0.1/47620) 2>/dev/null; then
  echo "FAIL: port 47620 is held by a running instance; this start would be handed over to it"
  exit 1
fi
work=$(mktemp -d)
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config HOME=$work/home TZ=UTC
mkdir -p "$XDG_DATA_HOME" "$HOME"
db="$XDG_DATA_HOME/com.tessaly.zoriv/app.db"
pid=""
kill_tree() { local c; for c in $(pgrep -P "$1"); do kill_tree "$c"; done; kill "$1" 2>/dev/null; }
cleanup() { [ -n "$pid" ] && kill_tree "$pid"; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() {
  echo "FAIL - $*"
  echo "--- stdout"; tail -30 "$work/out.txt" 2>/dev/null; echo "--- stderr"; tail -30 "$work/err.txt" 2>/dev/null
  exit 1
}
wait_for() {  # wait_for SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do [ $SECONDS -ge $end ] && return 1; sleep 0.1; done
}
invoke() { "$tzdev" invoke "$1" "$2" | tail -n1; }
stored() { sqlite3 -readonly "$db" "SELECT hex(content) FROM chapter WHERE id = $chapter"; }
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n' | tr a-f A-F; }

# A work whose only chapter is one indented paragraph, opened at the next start.
"$tzdev" init >/dev/null || fail "tz-dev init"
project=$(invoke create_project '{"input":{"title":"窗口里写"}}' | jq -r .data)
chapter=$(invoke create_chapter "{\"input\":{\"project_id\":$project,\"title\":\"一\",\"content\":\"　　第一段\"}}" | jq -r .data)
invoke set_config '{"key":"onboarded","value":"true"}' >/dev/null
invoke set_config "{\"key\":\"last_project_id\",\"value\":\"$project\"}" >/dev/null
[ "$(stored)" = "$(hex '　　第一段')" ] || fail "the chapter was not seeded: $(stored)"

start() {
  TZ_PAGE_PROBE="" TZ_PAGE_PROBE_SCRIPT="$here/window_writing_probe.js" "$bin" >"$work/out.txt" 2>"$work/err.txt" &
  pid=$!
  wait_for 120 grep -q '^tz-probe editor-shown' "$work/out.txt" || fail "the editor was never shown"
  win=$(xdotool search --onlyvisible --name '^TessalyAI漫剧创作$' | head -1)
  [ -n "$win" ] || fail "no window"
}

# The program ends with status 0 after WHAT, and has stored WANT (the text, as bytes in hex).
ended_with() {  # ended_with WHAT WANT
  wait_for 60 bash -c "! kill -0 $pid" || fail "the program did not end after $1"
  wait "$pid"
  local status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "$1 ended the program with status $status"
  [ "$(stored)" = "$2" ] || fail "after $1: stored $(stored), want $2"
}

start
# The editor has the focus once shown; the window gets the keyboard.
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
xdotool key ctrl+End
xdotool key Return
xdotool type --delay 40 'second line'
sleep 0.2
"$wm_close" "$win"
want=$(hex $'　　第一段\nsecond line')
ended_with "the close request" "$want"
echo "ok - typed text stored before the exit, with one line break"

# Started again: the text is there, and nothing the page kept for later changes it.
start
sleep 1.5
[ "$(stored)" = "$want" ] || fail "after the second start: stored $(stored), want $want"
echo "ok - the text is there at the next start"

# The tray's 退出 200 ms after typing: the page stores what it owes before the program ends.
quit=""
wait_for 60 eval 'quit=$(tray_quit_item "$pid")' || fail "no tray menu with 退出 on the session bus"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
xdotool key ctrl+End
xdotool type --delay 40 ' and the tray'
sleep 0.2
tray_choose $quit || fail "the tray's 退出 could not be chosen"
want=$(hex $'　　第一段\nsecond line and the tray')
ended_with "the tray's 退出" "$want"
echo "ok - typed text stored before the tray's 退出 ended the program"

start
sleep 1.5
[ "$(stored)" = "$want" ] || fail "after the start that followed the tray's 退出: stored $(stored), want $want"
echo "ok - the text is there at the start after the tray's 退出"
