#!/usr/bin/env bash
# Start-up of the desktop program under a virtual display: time from exec to the first command reply the
# interface receives, where that time goes, and the memory (PSS) of the program and its web processes at idle.
#   bash bench/startup.sh [build-folder] [runs, default 7] [idle seconds before measuring memory, default 5]
# The first run starts on an empty data folder (database created and migrated); the medians are taken over the
# later runs, which start on the folder the first one left, as a user's every-day start does.
set -uo pipefail
build=${1:-build}
runs=${2:-7}
idle=${3:-5}
app="$build/src/shell/TessalyZoriv"
[ -x "$app" ] || { echo "bench/startup.sh: $app not built" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "bench/startup.sh: xvfb-run missing" >&2; exit 1; }
if (exec 3<>/dev/tcp/127.0.0.1/47620) 2>/dev/null; then
  echo "bench/startup.sh: port 47620 is in use (an instance is running); stop it first" >&2
  exit 1
fi
app=$(readlink -f "$app")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"

# One start inside the virtual display's session: marks on stderr, then PSS per process after the idle wait.
cat >"$work/one.sh" <<'EOF'
app=$1 out=$2 idle=$3
TZ_STARTUP_TRACE=1 bash -c 'echo "tz-startup exec ${EPOCHREALTIME/./}" >&2; exec "$0"' "$app" >"$out.stdout" 2>"$out.trace" &
pid=$!
for _ in $(seq 1 600); do
  grep -q '^tz-startup first-reply' "$out.trace" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
sleep "$idle"
descendants() { local c; for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done; }
for p in "$pid" $(descendants "$pid"); do
  [ -r "/proc/$p/smaps_rollup" ] || continue
  name=$(tr '\0' ' ' <"/proc/$p/cmdline" | awk '{print $1}'); name=${name##*/}
  awk -v n="$name" '/^Pss:/{pss=$2} /^Pss_Anon:/{anon=$2} /^Pss_File:/{file=$2} /^Rss:/{rss=$2}
       END{printf "mem %s %d %d %d %d\n", n, pss, anon, file, rss}' "/proc/$p/smaps_rollup"
done >"$out.mem"
kill_tree() { local c; for c in $(pgrep -P "$1"); do kill_tree "$c"; done; kill "$1" 2>/dev/null; }
kill_tree "$pid"
wait 2>/dev/null
EOF

for i in $(seq 1 "$runs"); do
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$work/one.sh" "$app" "$work/run$i" "$idle" \
    >/dev/null 2>&1
  if ! grep -q '^tz-startup first-reply' "$work/run$i.trace"; then
    echo "bench/startup.sh: run $i got no command reply; its output:" >&2
    cat "$work/run$i.trace" "$work/run$i.stdout" >&2
    exit 1
  fi
done

python3 - "$work" "$runs" <<'EOF'
import sys, statistics, collections
work, runs = sys.argv[1], int(sys.argv[2])
def marks(i):
    out = {}
    for line in open(f"{work}/run{i}.trace", encoding="utf-8", errors="replace"):
        parts = line.split()
        if len(parts) == 3 and parts[0] == "tz-startup" and parts[1] not in out:
            out[parts[1]] = int(parts[2])
    return {k: (v - out["exec"]) / 1000.0 for k, v in out.items()}
def mem(i):
    rows = collections.OrderedDict()
    for line in open(f"{work}/run{i}.mem"):
        _, name, pss, anon, file, rss = line.split()
        r = rows.setdefault(name, [0, 0, 0, 0])
        for k, v in enumerate((pss, anon, file, rss)):
            r[k] += int(v)
    return rows
order = ["main", "context", "gtk-init", "open-window", "asset-server", "data-manager", "web-context", "context-created", "web-process-asked", "window-shown", "window", "hook",
         "blank-finished", "page-committed", "page-finished", "first-reply"]
later = list(range(2, runs + 1)) or [1]
all_marks = {i: marks(i) for i in range(1, runs + 1)}
print(f"Start-up of the desktop program: {runs} runs, medians over runs {later[0]}-{later[-1]}")
print(f"{'mark':<16}{'ms after exec':>14}{'step':>9}{'first run':>11}")
prev = 0.0
order = sorted(order, key=lambda m: statistics.median([all_marks[i].get(m, 1e9) for i in later]))
for m in order:
    vals = [all_marks[i][m] for i in later if m in all_marks[i]]
    if not vals:
        continue
    med = statistics.median(vals)
    first = all_marks[1].get(m)
    print(f"{m:<16}{med:>14.1f}{med - prev:>9.1f}{(first if first is not None else float('nan')):>11.1f}")
    prev = med
fr = [all_marks[i]["first-reply"] for i in later]
print(f"first reply: median {statistics.median(fr):.0f} ms, range {min(fr):.0f}-{max(fr):.0f} ms")
print()
mems = [mem(i) for i in later]
names = list(mems[0].keys())
print(f"memory at idle, MB (median){'PSS':>8}{'anon':>8}{'file':>8}{'RSS':>8}")
total = [0, 0, 0, 0]
for n in names:
    cols = []
    for k in range(4):
        v = statistics.median([m.get(n, [0] * 4)[k] for m in mems]) / 1024
        cols.append(v)
        total[k] += v
    print(f"{n:<27}" + "".join(f"{v:>8.1f}" for v in cols))
print(f"{'total':<27}" + "".join(f"{v:>8.1f}" for v in total))
EOF
