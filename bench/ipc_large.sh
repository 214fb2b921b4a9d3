#!/usr/bin/env bash
# Large call data through the desktop window against the same calls over `tz-dev serve` in Chromium:
# list_chapters of a work of 2,000 chapters x 9,000 characters, and a call carrying a 10 MB argument. Each is
# timed on the page (call to parsed reply); for the window, the longest time the interface thread was held
# during the call is reported beside it.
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

python3 - "$work/window.out" "$work/serve.out" <<'PY'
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
win, srv = read(sys.argv[1]), read(sys.argv[2])
print()
print(f"{'call':<16}{'window ms':>11}{'serve ms':>10}{'ratio':>8}{'held ms (max)':>15}")
for name in win:
    w, s = statistics.median(win[name]["ms"]), statistics.median(srv[name]["ms"])
    print(f"{name:<16}{w:>11.0f}{s:>10.0f}{w / s:>8.2f}{max(win[name]['stall']):>15.1f}")
PY
