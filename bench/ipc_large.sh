#!/usr/bin/env bash
# Large call data through the desktop window against the same calls over `tz-dev serve` in Chromium:
# list_chapters of a work of 2,000 chapters x 9,000 characters, and a call carrying a 10 MB argument. Each is
# timed on the page (call to parsed reply); for the window, the longest time the interface thread was held
# during the call is reported beside it. The same calls over `tz-dev serve` are also timed with curl (request
# sent to last byte received, nothing parsed): what the HTTP server itself takes, without the browser's own
# multi-process path (renderer, network process), which on a busy machine costs seconds for 50 MB.
#   bash bench/ipc_large.sh [build-folder]
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
app="$build/TessalyZoriv"
tzdev="$build/tz-dev"
for p in "$app" "$tzdev"; do
  [ -x "$p" ] || { echo "bench/ipc_large.sh: $p is not built" >&2; exit 1; }
done
[ -d "$here/../tests/e2e/node_modules/playwright-core" ] ||
  (cd "$here/../tests/e2e" && npm ci --no-audit --no-fund >/dev/null) || exit 1
if (exec 3<>/dev/tcp/127.0.0.1/47620) 2>/dev/null; then
  echo "bench/ipc_large.sh: port 47620 is in use (an instance is running); stop it first" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"

# The work: created through the command, its chapters written in one transaction.
"$tzdev" init >/dev/null || exit 1
"$tzdev" invoke create_project '{"input":{"title":"基准长篇"}}' >/dev/null || exit 1
python3 - "$XDG_DATA_HOME/com.tessaly.zoriv/app.db" <<'PY' || exit 1
import sqlite3, sys
line = "雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n"
text = ("\u3000\u3000" + line * 400)[:9000]
db = sqlite3.connect(sys.argv[1])
pid = db.execute("SELECT id FROM project WHERE title = '基准长篇'").fetchone()[0]
with db:
    db.executemany(
        "INSERT INTO chapter (project_id, volume, title, content, word_count, order_index, outline) "
        "VALUES (?, '第一卷', ?, ?, ?, ?, '本章大纲')",
        [(pid, f"第{i + 1}章", text, len(text), i) for i in range(2000)])
PY

echo "== window (WebKitGTK, the program's command bridge)"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$app" --self-test=bench-ipc \
  >"$work/window.out" 2>"$work/window.err"
grep '^bench ' "$work/window.out" || { echo "no figures; output:" >&2; tail -20 "$work/window.out" "$work/window.err" >&2; exit 1; }

echo "== tz-dev serve (Chromium, HTTP)"
tzdev_abs=$(readlink -f "$tzdev")
(cd "$here/../tests/e2e" && node - "$tzdev_abs" <<'JS') >"$work/serve.out" || { cat "$work/serve.out"; exit 1; }
const { createRequire } = require('node:module');
const { spawn } = require('node:child_process');
const { chromium } = createRequire(process.cwd() + '/package.json')('playwright-core');
(async () => {
  const child = spawn(process.argv[2], ['serve'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/tz-dev serve: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-zA-Z_-]+)/);
      if (m) resolve(m[1]);
    });
  });
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true, args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'] });
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForTimeout(1500);
  const lines = await page.evaluate(async (token) => {
    const call = async (cmd, args) => {
      const r = await fetch('/__ipc/' + cmd, { method: 'POST', body: JSON.stringify(args),
        headers: { 'X-TZ-Token': token, 'Content-Type': 'application/json' } });
      const env = await r.json();
      if (!env.ok) throw new Error(JSON.stringify(env.error));
      return env.data;
    };
    const projects = await call('list_projects', {});
    const work = projects.find((p) => p.title === '基准长篇');
    const out = [];
    const timed = async (label, fn) => {
      await fn();
      for (let i = 0; i < 5; i++) {
        const t0 = performance.now();
        const size = await fn();
        out.push(`bench ${label} ms=${(performance.now() - t0).toFixed(1)} size=${size}`);
      }
    };
    await timed('list_chapters', async () => (await call('list_chapters', { projectId: work.id })).length);
    const blob = '雪'.repeat(10 * 1024 * 1024 / 3);
    await timed('argument_10mb', async () => { await call('set_config', { key: 'bench_blob', value: blob }); return blob.length; });
    return out;
  }, new URL(url).searchParams.get('token'));
  console.log(lines.join('\n'));
  await browser.close();
  child.kill('SIGTERM');
})().catch((e) => { console.error(e); process.exit(1); });
JS
cat "$work/serve.out"

echo "== tz-dev serve (curl, HTTP)"
"$tzdev" serve >"$work/curl-serve.log" 2>&1 &
serve_pid=$!
url=
for _ in $(seq 1 100); do
  url=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9A-Za-z_-]*' "$work/curl-serve.log" | head -1)
  [ -n "$url" ] && break
  sleep 0.1
done
if [ -n "$url" ]; then
  origin=${url%%/?token=*}
  token=${url##*token=}
  pid=$(curl -s -H "X-TZ-Token: $token" -d '{}' "$origin/__ipc/list_projects" |
        python3 -c "import json,sys; print(next(p['id'] for p in json.load(sys.stdin)['data'] if p['title']=='基准长篇'))")
  python3 -c "import json; print(json.dumps({'key': 'bench_blob', 'value': '雪' * (10 * 1024 * 1024 // 3)}, ensure_ascii=False))" >"$work/arg.json"
  timed() {  # label, command, body file
    for i in 0 1 2 3 4 5; do
      t=$(curl -s -o /dev/null -w '%{time_total}' -H 'Expect:' -H "X-TZ-Token: $token" \
            -H 'Content-Type: application/json' --data-binary "@$3" "$origin/__ipc/$2")
      [ "$i" -gt 0 ] && awk -v l="$1" -v t="$t" 'BEGIN { printf "bench %s ms=%.1f\n", l, t * 1000 }'
    done
  }
  echo "{\"projectId\":$pid}" >"$work/list.json"
  { timed list_chapters list_chapters "$work/list.json"; timed argument_10mb set_config "$work/arg.json"; } >"$work/curl.out"
fi
kill "$serve_pid" 2>/dev/null
wait "$serve_pid" 2>/dev/null
cat "$work/curl.out" 2>/dev/null

python3 - "$work/window.out" "$work/serve.out" "$work/curl.out" <<'PY'
import re, statistics, sys
def read(path):
    rows = {}
    for line in open(path, encoding="utf-8"):
        m = re.match(r"bench (\S+) ms=([\d.]+)(?: stall=([\d.]+))?", line)
        if m:
            r = rows.setdefault(m.group(1), {"ms": [], "stall": []})
            r["ms"].append(float(m.group(2)))
            if m.group(3): r["stall"].append(float(m.group(3)))
    return rows
import os
win, srv = read(sys.argv[1]), read(sys.argv[2])
crl = read(sys.argv[3]) if os.path.exists(sys.argv[3]) else {}
print()
print(f"{'call':<16}{'window ms':>11}{'serve ms':>10}{'ratio':>8}{'held ms (max)':>15}{'curl ms':>10}{'ratio':>8}")
for name in win:
    w, s = statistics.median(win[name]["ms"]), statistics.median(srv[name]["ms"])
    c = statistics.median(crl[name]["ms"]) if name in crl else float("nan")
    print(f"{name:<16}{w:>11.0f}{s:>10.0f}{w / s:>8.2f}{max(win[name]['stall']):>15.1f}{c:>10.0f}{w / c:>8.2f}")
PY
