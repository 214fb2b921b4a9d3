#!/usr/bin/env bash
# The desktop program's entry under a virtual display and a private session bus: the fatal start-up path, the
# single-instance hand-over (a second start reveals the hidden window), the tray menu over D-Bus, quitting
# from the tray, and the log file's contents. $1 is tz-dev; the program sits next to it in the build tree.
set -u
app="$(dirname "$1")/TessalyZoriv"
[ -x "$app" ] || { echo "SKIP: $app not built"; exit 0; }
for tool in Xvfb dbus-run-session xdotool xwininfo gdbus python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 0; }
done
# Everything below shares one display and one session bus.
if [ -z "${TZ_ENTRY_INSIDE:-}" ]; then
  TZ_ENTRY_INSIDE=1 exec bash "$(dirname "$0")/../shell/tools/virtual_display.sh" -s "-screen 0 1600x1000x24" -- dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
first_pid=""
# Ends a process and everything it started, deepest first.
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null
}
cleanup() {
  [ -n "$first_pid" ] && kill_tree "$first_pid"
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
wait_for() {  # wait_for SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do [ $SECONDS -ge $end ] && return 1; sleep 0.1; done
}

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" TZ=UTC
data="$XDG_DATA_HOME/com.tessaly.zoriv"
mkdir -p "$HOME" "$data"

# Nothing else may hold the guard port, or the starts below would be handed over.
if (exec 3<>/dev/tcp/127.0.0.1/47620) 2>/dev/null; then echo "SKIP: port 47620 in use"; exit 0; fi

# 1. A master key of 31 bytes ends start-up with status 101 and the error text.
head -c 31 /dev/zero >"$data/master.key"
out=$(timeout 120 "$app" 2>&1); status=$?
[ "$status" -eq 101 ] || fail "short key: status $status, output: $out"
grep -qF "Failed to setup app: 主密钥文件损坏（长度非 32 字节）" <<<"$out" || fail "short key: output: $out"
[ "$(stat -c %s "$data/master.key")" -eq 31 ] || fail "the short key file was changed"
rm -f "$data/master.key"

# 1b. A log folder that cannot be created ends the start with status 101 before any window.
rm -rf "$data/logs"
printf 'not a folder' >"$data/logs"
out=$(timeout 120 "$app" 2>&1); status=$?
[ "$status" -eq 101 ] || fail "unusable log folder: status $status, output: $out"
grep -qF "Failed to run the application: " <<<"$out" || fail "unusable log folder: output: $out"
rm -f "$data/logs"

# 2. A running instance answers a second start, which ends with status 0 without touching anything, and
#    shows the first instance's window again even when it was hidden.
"$app" >"$work/first.out" 2>&1 &
first_pid=$!
handshake() { [ "$(timeout 3 bash -c 'exec 3<>/dev/tcp/127.0.0.1/47620 && head -c 31 <&3 && printf "\x01" >&3')" != "" ]; }
wait_for 120 handshake || fail "the running instance never answered: $(cat "$work/first.out")"
title="TessalyAI漫剧创作"
# The instance guard answers before the window is mapped: on a busy machine the window comes a little later.
find_window() { win=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -1); [ -n "$win" ]; }
# A window that is found twice, half a second apart, is the main window and not one passing by at start-up.
steady_window() { find_window || return 1; local seen=$win; sleep 0.5; find_window && [ "$win" = "$seen" ]; }
win=""
wait_for 60 steady_window || fail "no visible main window (program $(kill -0 "$first_pid" 2>/dev/null && echo running || echo ended)): $(cat "$work/first.out")"
viewable() { xwininfo -id "$win" | grep -q "Map State: IsViewable"; }
xdotool windowunmap --sync "$win"
viewable && fail "the window did not hide"
before=${EPOCHREALTIME/./}
# The second start has no display: it must end before it would need one.
env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$app" >"$work/second.out" 2>&1; status=$?
elapsed_ms=$(( (${EPOCHREALTIME/./} - before) / 1000 ))
[ "$status" -eq 0 ] || fail "second start: status $status, output: $(cat "$work/second.out")"
[ -s "$work/second.out" ] && fail "second start wrote: $(cat "$work/second.out")"
# Only a hang guard: the hand-over's own waits are 800 ms each, so a start that takes many seconds is stuck, not
# slow (loading the program alone can take seconds beside the rest of the test run). How fast it is belongs to
# the start-up benchmark, not to this check.
[ "$elapsed_ms" -lt 20000 ] || fail "second start took $elapsed_ms ms"
wait_for 30 viewable || fail "the hidden window was not shown again after the second start"
kill -0 "$first_pid" 2>/dev/null || fail "the first instance ended"

# 3. The tray menu is exported on the session bus with its two items, in order.
bus_name=""
find_bus_name() {
  local n p
  for n in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
               --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
    p=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
          --method org.freedesktop.DBus.GetConnectionUnixProcessID "$n" 2>/dev/null | awk '{print $2}' | tr -d ',)')
    [ "$p" = "$first_pid" ] || continue
    if gdbus introspect --session --dest "$n" --object-path /org/ayatana/NotificationItem/tessaly_zoriv/Menu \
         2>/dev/null | grep -q com.canonical.dbusmenu; then
      bus_name=$n
      return 0
    fi
  done
  return 1
}
wait_for 30 find_bus_name || fail "no tray menu on the session bus"
find_bus_name
menu=/org/ayatana/NotificationItem/tessaly_zoriv/Menu
layout=$(gdbus call --session --dest "$bus_name" --object-path "$menu" \
           --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []') || fail "GetLayout failed"
items=$(python3 -c '
import re, sys
for item_id, label in re.findall(r"<\((\d+), \{[^{}]*?'"'"'label'"'"': <'"'"'([^'"'"']*)'"'"'>", sys.stdin.read()):
    print(item_id, label)' <<<"$layout")
labels=$(awk '{print $2}' <<<"$items" | paste -sd' ')
echo "tray items: $(paste -sd, <<<"$items")"
[ "$labels" = "显示窗口 退出" ] || fail "tray menu labels: '$labels' in $layout"

# 4. 退出 from the tray ends the program with status 0.
quit_id=$(awk '$2 == "退出" {print $1}' <<<"$items")
gdbus call --session --dest "$bus_name" --object-path "$menu" --method com.canonical.dbusmenu.Event \
  "$quit_id" clicked '<int32 0>' 0 >/dev/null || fail "menu event failed"
wait_for 30 bash -c "! kill -0 $first_pid" || fail "the program did not end after 退出"
wait "$first_pid"; status=$?
first_pid=""
[ "$status" -eq 0 ] || fail "退出 ended the program with status $status"

# 5. The log file exists and holds only warnings and errors in the line format.
log="$data/logs/TessalyZoriv.log"
[ -f "$log" ] || fail "no log file"
if grep -vE '^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[[^]]*\]\[(WARN|ERROR)\] ' "$log"; then
  fail "log lines out of format or level"
fi
echo "OK"
