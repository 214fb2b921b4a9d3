#!/usr/bin/env bash
# Long texts in the real window (WebKitGTK under a virtual display), measured on the page as the longest gap
# between animation frames (the page cannot draw or take a key for that long):
#   1. a work whose one chapter holds 3,000,000 characters: the writing page's open, then in alternated rounds
#      a few keys typed at the chapter's end and saved by the page, beside the same text sent as one JSON string
#      (the way every call's arguments went before the page wrote long texts a slice per task), and the chapter
#      read back whole;
#      Each round also measures two seconds with nothing done, the floor a busy machine sets.
#   2. a work of 60,000 chapters of 3,000 characters: the writing page's first open (the heads listing), then in
#      rounds the chapter list scrolled from its first row to its last and back in 200 steps, one a frame (the
#      longest gap and the time the scroll took), each beside two seconds with nothing done.
# Nothing is asserted: the figures are for the record (no gap over 200 ms is the aim).
#   bash bench/window_long_text.sh [build-folder]
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
app=$(readlink -f "$build/TessalyZoriv")
tzdev=$(readlink -f "$build/tz-dev")
for p in "$app" "$tzdev"; do
  [ -x "$p" ] || { echo "bench/window_long_text.sh: $p is not built" >&2; exit 1; }
done
if [ -z "${TZ_IN_XVFB:-}" ]; then
  if (exec 3<>/dev/tcp/127.0.0.1/47620) 2>/dev/null; then
    echo "bench/window_long_text.sh: port 47620 is in use (an instance is running); stop it first" >&2
    exit 1
  fi
  export TZ_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" "$@"
fi
work=$(mktemp -d)
pid=""
kill_tree() { local c; for c in $(pgrep -P "$1"); do kill_tree "$c"; done; kill "$1" 2>/dev/null; }
trap '[ -n "$pid" ] && kill_tree "$pid"; wait 2>/dev/null; rm -rf "$work"' EXIT

# A fresh data folder holding one work of COUNT chapters of LENGTH characters, opened at the next start.
seed() {  # seed COUNT LENGTH
  export HOME="$work/$1/home" XDG_DATA_HOME="$work/$1/data" XDG_CACHE_HOME="$work/$1/cache" XDG_CONFIG_HOME="$work/$1/config"
  mkdir -p "$HOME"
  "$tzdev" init >/dev/null || exit 1
  local project
  project=$("$tzdev" invoke create_project '{"input":{"title":"基准长文"}}' | tail -n1 | jq -r .data)
  "$tzdev" invoke set_config '{"key":"onboarded","value":"true"}' >/dev/null
  "$tzdev" invoke set_config "{\"key\":\"last_project_id\",\"value\":\"$project\"}" >/dev/null
  python3 - "$XDG_DATA_HOME/com.tessaly.zoriv/app.db" "$project" "$1" "$2" <<'PY' || exit 1
import sqlite3, sys
db, project, count, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
line = "夜色如墨，少年背着断剑穿过长街，檐下的灯笼一盏接一盏熄灭，远处传来更夫沙哑的梆子声。"
text = ("\u3000\u3000" + (line * 5 + "\n\n") * (length // 200 + 1))[:length]
con = sqlite3.connect(db)
with con:
    con.executemany(
        "INSERT INTO chapter (project_id, volume, title, content, word_count, order_index, outline) "
        "VALUES (?, '第一卷', ?, ?, ?, ?, '本章大纲')",
        [(project, f"第{i + 1}章", text, len(text), i) for i in range(count)])
PY
}

# One start of the program on the current data folder, until the page has reported its figures.
measure() {
  TZ_PAGE_PROBE="" TZ_PAGE_PROBE_SCRIPT="$here/window_long_text.js" "$app" >"$work/out.txt" 2>"$work/err.txt" &
  pid=$!
  local end=$((SECONDS + 600))
  until grep -q '^tz-probe bench-done' "$work/out.txt" 2>/dev/null; do
    if [ $SECONDS -ge $end ] || ! kill -0 "$pid" 2>/dev/null; then
      echo "no figures; output:" >&2; tail -20 "$work/out.txt" "$work/err.txt" >&2; exit 1
    fi
    sleep 0.2
  done
  grep -E '^tz-probe (bench|problem)' "$work/out.txt" | grep -v bench-done | sed 's/^tz-probe //'
  kill_tree "$pid"; wait "$pid" 2>/dev/null; pid=""
}

echo "== one chapter of 3,000,000 characters (longest frame gap in ms per round)"
seed 1 3000000
measure | awk '
  /^bench open/ { print; next }
  /^bench idle/ { idle = idle " " $3; next }
  /^bench save-typed/ { typed = typed " " $3; next }
  /^bench save-whole/ { whole = whole " " $3; next }
  /^bench read/ { read = read " " $3; next }
  { print }
  END { print "nothing done (the machine alone):" idle; print "typed and saved by the page:" typed; print "the same text sent whole (before):" whole; print "read back whole:" read }'
echo "== 60,000 chapters of 3,000 characters (the scroll: longest frame gap and ms per round)"
seed 60000 3000
measure | awk '
  /^bench idle/ { idle = idle " " $3; next }
  /^bench scroll/ { scroll = scroll " " $3 " (" $4 " ms)"; next }
  { print }
  END { print "nothing done (the machine alone):" idle; print "the chapter list scrolled to its end and back:" scroll }'
