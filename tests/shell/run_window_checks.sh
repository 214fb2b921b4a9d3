#!/usr/bin/env bash
# Checks the window from outside, as the X server sees it: title, size, no decorations, minimum size, and that a
# window-manager close leaves it open and tells the page; and that the window's process keeps GL drivers out.
set -uo pipefail
if [ -z "${TZ_IN_XVFB:-}" ]; then
  export TZ_IN_XVFB=1
  exec bash "$(dirname "$0")/tools/virtual_display.sh" -s "-screen 0 1600x1000x24" -- dbus-run-session -- bash "$0" "$@"
fi
bin=$1
wm_close=$2
source "$(dirname "$0")/window_session.sh"
start_window "$bin"

# Waits are hang guards: the test runs beside the rest of the test run, and a start can take a while.
wait_for 120 grep -q "window-mode ready" "$work/out.txt" || { echo "page did not start"; cat "$work/err.txt" | tail -20; exit 1; }
# Pages paint on the CPU: the window's own process loads no GL driver (Mesa's bring LLVM, some 30 MB).
gl=$(grep -E '_dri\.so|libLLVM' "/proc/$pid/maps" | awk '{print $6}' | sort -u | tr '\n' ' ')
expect "no GL driver in the window's process" $([ -z "$gl" ]; echo $?) "$gl"
title="TessalyAI漫剧创作"
# Visible windows only: without a tray host the tray falls back to an unmapped icon window of the same title.
ids=$(xdotool search --onlyvisible --name "^${title}\$")
count=$(echo "$ids" | grep -c .)
expect "one window titled $title" $([ "$count" -eq 1 ]; echo $?) "found $count"
win=$(echo "$ids" | head -1)
expect "window name" $([ "$(xdotool getwindowname "$win")" = "$title" ]; echo $?) "$(xdotool getwindowname "$win")"

geom() { xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
size=$(geom)
expect "size 1330x830" $([ "$size" = "1330x830" ]; echo $?) "$size"
pos=$(xwininfo -id "$win" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x "," y}')
expect "centred on the 1600x1000 screen" $([ "$pos" = "135,85" ]; echo $?) "$pos"
hints=$(xprop -id "$win" _MOTIF_WM_HINTS)
# flags=2 (decorations given), decorations=0.
expect "undecorated (_MOTIF_WM_HINTS)" $(echo "$hints" | grep -Eq '= 0x2, 0x[0-9a-f]+, 0x0' ; echo $?) "$hints"
minsz=$(xprop -id "$win" WM_NORMAL_HINTS | grep -i "minimum size")
expect "minimum size hint 900x600" $(echo "$minsz" | grep -q "900 by 600"; echo $?) "$minsz"

xdotool windowsize "$win" 500 400
sleep 1
size=$(geom)
w=${size%x*}; h=${size#*x}
expect "resize to 500x400 stays at least 900x600" $([ "$w" -ge 900 ] && [ "$h" -ge 600 ]; echo $?) "$size"

"$wm_close" "$win"
wait_for 30 grep -q "close-requested received payload=null" "$work/out.txt"
expect "window-manager close reaches the page as close-requested (null)" $? "$(cat "$work/out.txt")"
sleep 0.5
state=$(xwininfo -id "$win" | awk -F: '/Map State/ {gsub(/ /, "", $2); print $2}')
expect "window still mapped after the close request" $([ "$state" = "IsViewable" ]; echo $?) "$state"
kill -0 "$pid" 2>/dev/null
expect "program still running" $? "exited"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
