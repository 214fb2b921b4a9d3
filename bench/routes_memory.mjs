// The program's memory after a user has been everywhere: the program starts in the real window (WebKitGTK), its
// page watcher visits every route of the interface once and comes back to the writing page, and after a few idle
// seconds the PSS of the program and its web processes is summed; beside it the bare WebKitGTK window of
// bench/bare_window at idle, measured in the same run. Twice: a data folder with one short work, and one whose
// current work has 2,000 chapters (the writing page holds it open at the end).
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/routes_memory.mjs [build] [runs, 3] [idle s, 5]
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? 'build');
const runs = Number(process.argv[3] ?? 3);
const idle = Number(process.argv[4] ?? 5);
const program = join(build, 'TessalyZoriv');
const bare = join(build, 'bench', 'bare_window');
for (const p of [program, bare, join(build, 'tz-dev')]) {
  if (!existsSync(p)) {
    console.error(`bench/routes_memory.mjs: ${p} is not built`);
    process.exit(1);
  }
}
process.env.TZ_DEV = join(build, 'tz-dev');
const { startServe } = await import(join(here, '..', 'tests', 'e2e', 'harness.mjs'));
const call = async (serve, cmd, args = {}) => {
  const r = await serve.invoke(cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
  return r.data;
};

const routes = [...
  readFileSync(join(here, '..', 'frontend', 'src', 'router.tsx'), 'utf8')
    .matchAll(/path(?:=|: )["'](\/[^"']+)["']/g),
]
  .map((m) => m[1])
  .filter((r) => r !== '/onboarding');

// The PSS of a process and all its descendants, in MB: the sum, and per process name (with its anonymous and
// file-backed shares), so a growth can be laid at the program's, the page's or the network process's door.
function pssTree(pid) {
  const kids = (p) => {
    try {
      return execFileSync('pgrep', ['-P', String(p)], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  const all = [];
  const walk = (p) => {
    all.push(p);
    for (const c of kids(p)) walk(c);
  };
  walk(pid);
  const byName = {};
  let kb = 0;
  for (const p of all) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const field = (k) => Number(rollup.match(new RegExp(`^${k}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
      const name = readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0].split('/').pop();
      const row = (byName[name] ??= { pss: 0, anon: 0, file: 0 });
      row.pss += field('Pss') / 1024;
      row.anon += field('Pss_Anon') / 1024;
      row.file += field('Pss_File') / 1024;
      kb += field('Pss');
    } catch {
      // gone meanwhile
    }
  }
  return { total: kb / 1024, byName };
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
function stop(child) {
  return new Promise((resolve) => {
    child.on('exit', resolve);
    // Its web processes end with it.
    child.kill('SIGTERM');
  });
}

// Starts `cmd` with `env`, waits for a line matching `ready` on stdout or stderr, then `idle` seconds.
async function measure(cmd, env, ready) {
  const child = spawn(cmd, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const seen = new Promise((resolve, reject) => {
    for (const stream of [child.stdout, child.stderr]) {
      createInterface({ input: stream }).on('line', (l) => {
        if (ready.test(l)) resolve();
        if (/^tz-probe problem/.test(l)) console.log(`  ${l}`);
      });
    }
    child.on('exit', (code) => reject(new Error(`${cmd} ended (${code}) before it was ready`)));
  });
  await Promise.race([seen, sleep(300000).then(() => Promise.reject(new Error(`${cmd}: not ready in 300 s`)))]);
  await sleep(idle * 1000);
  const mb = pssTree(child.pid);
  await stop(child);
  return mb;
}

// A data folder made through the back end: onboarding seen, a current work of `chapters` chapters.
async function dataFolder(chapters) {
  const serve = await startServe();
  await call(serve, 'set_config', { key: 'onboarded', value: 'true' });
  const work = await call(serve, 'create_project', { input: { title: chapters > 100 ? '两千章' : '短篇' } });
  const outline = [];
  for (let c = 1; c <= chapters; c++) {
    if (chapters > 100 && c % 100 === 1) outline.push(`# 第${Math.ceil(c / 100)}卷`);
    outline.push(`${c}. 第${c}章 夜行 | 少年追查旧案`);
  }
  await call(serve, 'create_chapters_from_outline', { projectId: work, outline: outline.join('\n') });
  await call(serve, 'set_config', { key: 'last_project_id', value: String(work) });
  const root = serve.root;
  process.kill(serve.pid, 'SIGTERM');
  await sleep(500);
  return {
    root,
    env: { HOME: join(root, 'home'), XDG_DATA_HOME: join(root, 'data'), XDG_CONFIG_HOME: join(root, 'config'), XDG_CACHE_HOME: join(root, 'cache') },
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`load average at the start: ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
const results = {};
for (const [name, chapters] of [['one short work', 3], ['a work of 2,000 chapters', 2000]]) {
  const folder = await dataFolder(chapters);
  const app = [];
  const base = [];
  for (let i = 0; i < runs; i++) {
    app.push(await measure(program, { ...folder.env, TZ_PAGE_PROBE: `walk ${routes.join(' ')} /workspace` }, /^tz-probe walk-done/));
    base.push(await measure(bare, { ...folder.env, TZ_STARTUP_TRACE: '1' }, /^tz-startup first-paint/));
  }
  rmSync(folder.root, { recursive: true, force: true });
  results[name] = { app, base };
  const totals = (xs) => xs.map((x) => x.total);
  const ratio = median(totals(app)) / median(totals(base));
  const fmt = (xs) => totals(xs).map((x) => x.toFixed(1)).join(', ');
  console.log(`${name}: after every route ${fmt(app)} MB; bare window at idle ${fmt(base)} MB; median ${ratio.toFixed(2)}x`);
  for (const [label, xs] of [['  program', app], ['  bare', base]]) {
    const names = [...new Set(xs.flatMap((x) => Object.keys(x.byName)))];
    const cols = names.map((n) => {
      const m = (k) => median(xs.map((x) => x.byName[n]?.[k] ?? 0)).toFixed(1);
      return `${n} ${m('pss')} (anon ${m('anon')}, file ${m('file')})`;
    });
    console.log(`${label}, medians in MB: ${cols.join('; ')}`);
  }
}
console.log(`load average at the end: ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
