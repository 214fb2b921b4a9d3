#!/usr/bin/env bash
# The library in the real window (WebKitGTK) with works whose summaries run far past three lines: the program
# starts under a virtual display on a data folder holding them, and a screenshot of its window is kept for the
# record (TZ_SHELL_SCREENSHOT_DIR, else the temporary folder). Checked: the window painted the shelf (the
# picture is not one flat colour) and the page met no problem. The same clamp is measured in Chromium by the
# library page walk.
set -uo pipefail
bin=$1
tzdev=$2
if [ -z "${TZ_IN_XVFB:-}" ]; then
  export TZ_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" "$@"
fi
if (exec 3<>/dev/tcp/127.0.0.1/47620) 2>/dev/null; then
  echo "FAIL: port 47620 is held by a running instance; this start would be handed over to it"
  exit 1
fi
work=$(mktemp -d)
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$XDG_DATA_HOME" "$HOME"
shot=${TZ_SHELL_SCREENSHOT_DIR:-${TMPDIR:-/tmp}}/library-summary-clamp.png
rm -f "$shot"

invoke() { "$tzdev" invoke "$@" >/dev/null || { echo "FAIL - tz-dev invoke $1"; exit 1; }; }
invoke set_config '{"key":"onboarded","value":"true"}'
long=$(printf '少年背负灭门之仇踏上修行之路，%.0s' {1..13})
invoke create_project "{\"input\":{\"title\":\"长简介\",\"genre\":\"玄幻\",\"summary\":\"${long:0:200}\"}}"
invoke create_project "{\"input\":{\"title\":\"长单词\",\"summary\":\"$(printf 'x%.0s' {1..200})\"}}"
invoke create_project '{"input":{"title":"短简介","summary":"一句话"}}'

TZ_SCREENSHOT_DELAY=${TZ_SCREENSHOT_DELAY:-8} TZ_PAGE_PROBE=" " "$bin" --screenshot="$shot" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
kill_tree() { local c; for c in $(pgrep -P "$1"); do kill_tree "$c"; done; kill "$1" 2>/dev/null; }
cleanup() { kill_tree "$pid"; wait "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

end=$((SECONDS + 120))
until [ -s "$shot" ]; do
  if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $end ]; then
    echo "FAIL - no screenshot of the window"
    echo "--- stdout"; tail -20 "$work/out.txt"; echo "--- stderr"; tail -20 "$work/err.txt"
    exit 1
  fi
  sleep 0.5
done
sleep 1
failures=0
# A painted shelf has many colours (cards, gradients, text); a window that painted nothing has one.
colours=$(python3 - "$shot" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
pos, idat, w, h, ct = 8, b'', 0, 0, 0
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b'IHDR':
        w, h, depth, ct = struct.unpack('>IIBB', body[:10])
    elif kind == b'IDAT':
        idat += body
    pos += 12 + n
raw = zlib.decompress(idat)
bpp = 4 if ct == 6 else 3
stride = w * bpp
seen, prev, i = set(), bytearray(stride), 0
for y in range(h):
    f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
    i += 1 + stride
    for x in range(stride):
        a = line[x - bpp] if x >= bpp else 0
        b, c = prev[x], (prev[x - bpp] if x >= bpp else 0)
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    if y % 4 == 0:
        for x in range(0, stride, bpp * 4): seen.add(bytes(line[x:x + 3]))
    prev = line
print(len(seen))
PY
)
if [ "${colours:-0}" -gt 20 ]; then echo "ok - the window painted the shelf ($colours colours sampled)"; else echo "FAIL - the window looks blank ($colours colours)"; failures=$((failures + 1)); fi
problems=$(grep -h '^tz-probe problem' "$work/out.txt")
[ -z "$problems" ] && echo "ok - no page problem" || { echo "FAIL - the page met problems:"$'\n'"$problems"; failures=$((failures + 1)); }
echo "screenshot: $shot"
[ $failures -eq 0 ]
