#!/usr/bin/env bash
# Start-up of the desktop program under a virtual display: time from exec to the first command reply and to the
# first screen painted (the onboarding page, as its page watcher reports it), where that time goes, and the
# memory (PSS) of the program and its web processes at idle. Runs alternate with a yardstick built beside the
# benchmarks, a bare web-view window whose one-line page makes one call at once and reports its first painted
# frame the same way, so both are measured under the same conditions.
#   bash bench/startup.sh [build-folder] [runs, default 7] [idle seconds before measuring memory, default 5]
# The program's first run starts on an empty data folder (database created and migrated); medians are taken
# over the later runs, which start on the folder the first one left, as a user's every-day start does.
set -uo pipefail
build=${1:-build}
runs=${2:-7}
idle=${3:-5}
programs=()
for p in "$build/TessalyZoriv" "$build/bench/bare_window"; do
  [ -x "$p" ] && programs+=("$(readlink -f "$p")")
done
[ -x "$build/TessalyZoriv" ] || { echo "bench/startup.sh: the program is not built in $build" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "bench/startup.sh: xvfb-run missing" >&2; exit 1; }
if (exec 3<>/dev/tcp/127.0.0.1/47620) 2>/dev/null; then
  echo "bench/startup.sh: port 47620 is in use (an instance is running); stop it first" >&2
  exit 1
fi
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
  grep -q '^tz-startup first-reply' "$out.trace" 2>/dev/null &&
    grep -Eq '^tz-startup first-(screen|paint)' "$out.trace" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
descendants() { local c; for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done; }
sample() {
  local p name
  for p in "$pid" $(descendants "$pid"); do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    name=$(tr '\0' ' ' <"/proc/$p/cmdline" | awk '{print $1}'); name=${name##*/}
    awk -v n="$name" '/^Pss:/{pss=$2} /^Pss_Anon:/{anon=$2} /^Pss_File:/{file=$2} /^Rss:/{rss=$2}
         END{printf "mem %s %d %d %d %d\n", n, pss, anon, file, rss}' "/proc/$p/smaps_rollup"
  done
}
sample >"$out.mem0"
sleep "$idle"
sample >"$out.mem"
kill_tree() { local c; for c in $(pgrep -P "$1"); do kill_tree "$c"; done; kill "$1" 2>/dev/null; }
kill_tree "$pid"
wait 2>/dev/null
EOF

for i in $(seq 1 "$runs"); do
  for app in "${programs[@]}"; do
    out="$work/$(basename "$app").$i"
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$work/one.sh" "$app" "$out" "$idle" \
      >/dev/null 2>&1
    if ! grep -q '^tz-startup first-reply' "$out.trace"; then
      echo "bench/startup.sh: $(basename "$app") run $i got no command reply; its output:" >&2
      cat "$out.trace" "$out.stdout" >&2
      exit 1
    fi
  done
done

python3 - "$work" "$runs" "${programs[@]}" <<'EOF'
import sys, statistics, collections, os
work, runs, programs = sys.argv[1], int(sys.argv[2]), [os.path.basename(p) for p in sys.argv[3:]]
def marks(prog, i):
    out = {}
    for line in open(f"{work}/{prog}.{i}.trace", encoding="utf-8", errors="replace"):
        parts = line.split()
        if len(parts) == 3 and parts[0] == "tz-startup" and parts[1] not in out:
            out[parts[1]] = int(parts[2])
    return {k: (v - out["exec"]) / 1000.0 for k, v in out.items()}
def mem(prog, i, suffix="mem"):
    rows = collections.OrderedDict()
    for line in open(f"{work}/{prog}.{i}.{suffix}"):
        _, name, pss, anon, file, rss = line.split()
        r = rows.setdefault(name, [0, 0, 0, 0])
        for k, v in enumerate((pss, anon, file, rss)):
            r[k] += int(v)
    return rows
later = list(range(2, runs + 1)) or [1]
summary = []
for prog in programs:
    all_marks = {i: marks(prog, i) for i in range(1, runs + 1)}
    names = sorted({m for i in later for m in all_marks[i] if m != "exec"},
                   key=lambda m: statistics.median([all_marks[i].get(m, 1e9) for i in later]))
    print(f"== {prog}: {runs} runs, medians over runs {later[0]}-{later[-1]}")
    print(f"{'mark':<18}{'ms after exec':>14}{'step':>9}{'first run':>11}")
    prev = 0.0
    for m in names:
        vals = [all_marks[i][m] for i in later if m in all_marks[i]]
        med = statistics.median(vals)
        first = all_marks[1].get(m, float("nan"))
        print(f"{m:<18}{med:>14.1f}{med - prev:>9.1f}{first:>11.1f}")
        prev = med
    fr = [all_marks[i]["first-reply"] for i in later]
    mems = [mem(prog, i) for i in later]
    procs = list(mems[0].keys())
    print(f"{'memory at idle, MB (median)':<28}{'PSS':>8}{'anon':>8}{'file':>8}{'RSS':>8}")
    total = [0.0] * 4
    for n in procs:
        cols = [statistics.median([m.get(n, [0] * 4)[k] for m in mems]) / 1024 for k in range(4)]
        total = [a + b for a, b in zip(total, cols)]
        print(f"{n:<28}" + "".join(f"{v:>8.1f}" for v in cols))
    print(f"{'total':<28}" + "".join(f"{v:>8.1f}" for v in total))
    at_reply = statistics.median([sum(r[0] for r in mem(prog, i, "mem0").values()) for i in later]) / 1024
    print(f"PSS at the first reply (median): {at_reply:.1f} MB")
    print()
    fs = [all_marks[i].get("first-screen", all_marks[i].get("first-paint", float("nan"))) for i in later]
    summary.append((prog, statistics.median(fr), min(fr), max(fr), statistics.median(fs), min(fs), max(fs),
                    total[0], at_reply))
print(f"{'program':<16}{'first reply, ms':>24}{'first screen, ms':>24}{'PSS idle, MB':>14}{'PSS at reply':>14}")
for prog, med, lo, hi, smed, slo, shi, pss, pss0 in summary:
    print(f"{prog:<16}{med:>10.0f} ({lo:>5.0f}-{hi:<5.0f}){smed:>11.0f} ({slo:>5.0f}-{shi:<5.0f}){pss:>13.1f}{pss0:>14.1f}")
if len(summary) == 2:
    app, bare = summary
    paint = bare[4]
    print()
    print("against the bare window's first paint and idle memory (targets in brackets):")
    print(f"  first screen {app[4] / paint:.2f}x (<= 1.0)   first reply {app[1] / paint:.2f}x (<= 0.6)   "
          f"idle PSS {app[7] / bare[7]:.2f}x (<= 0.9)")
EOF
