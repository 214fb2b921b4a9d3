// The real window with data, as a user meets it: a work of 30 chapters, one chapter's storyboard with pictures
// drawn by the fake provider, then the program itself (WebKitGTK) under the virtual display this script runs
// in. real_window_tour.js walks the interface inside the window; this side gives it real input (xdotool) when
// it asks, and fails on any problem the page reports (a page error, a console error, a policy violation, an
// overlap or a cut-off control, WebKit's own tooltip, a crashed page process), on a walk that does not end, and
// on a program that does not end with status 0.
// usage (under xvfb-run and dbus-run-session): node real_window_walk.mjs PROGRAM TZ-DEV [SHOTS-FOLDER]
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [program, tzDev, shotsArg] = process.argv.slice(2);
if (!program || !tzDev) {
  console.error('usage: node real_window_walk.mjs PROGRAM TZ-DEV [SHOTS-FOLDER]');
  process.exit(2);
}
process.env.TZ_DEV = tzDev;
const e2e = join(here, '..', 'e2e');
const { startServe } = await import(join(e2e, 'harness.mjs'));
const { startFakeProvider, useFakeProvider, call, makeCurrentWork, sqlValue } = await import(join(e2e, 'helpers.mjs'));
const { shotDraft } = await import(join(e2e, 'storyboard.mjs'));

const TITLE = 'TessalyAI漫剧创作';
const TYPED = 'Xue ye li ta tui kai men';
let failures = 0;
const ok = (what) => console.log(`ok - ${what}`);
const fail = (what) => {
  failures += 1;
  console.log(`FAIL - ${what}`);
};

// --- the data, made through the back end before the window opens --------------------------------------------
const scratch = mkdtempSync(join(tmpdir(), 'tz-real-walk-'));
const picture = join(scratch, 'shot.png');
execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=720x1280', '-frames:v', '1', picture]);
const serve = await startServe();
const fake = await startFakeProvider({}, { args: ['--image', picture] });
try {
  await call(serve, 'set_config', { key: 'onboarded', value: 'true' });
  await useFakeProvider(serve, fake, 'image');
  const projectId = await makeCurrentWork(serve, { title: '雨夜书店', genre: '悬疑' });
  const numerals = '一二三四五六七八九十';
  const name = (i) => (i <= 10 ? numerals[i - 1] : i < 20 ? '十' + numerals[i - 11] : numerals[Math.floor(i / 10) - 1] + '十' + (i % 10 ? numerals[(i % 10) - 1] : ''));
  let firstChapter = null;
  for (let i = 1; i <= 30; i++) {
    const id = await call(serve, 'create_chapter', {
      input: { project_id: projectId, title: `第${name(i)}章`, content: `\u3000\u3000雨夜，林远推开旧书店的门。第${i}章。\n\u3000\u3000柜台后的老人抬起头：“你终于来了。”` },
    });
    firstChapter ??= id;
  }
  const drafts = Array.from({ length: 8 }, (_, i) => shotDraft(i + 1, { dialogue: i % 2 ? '你终于来了。' : '', narration: '窗外雷声滚过。' }));
  await call(serve, 'save_storyboard_from_draft', { projectId, chapterId: firstChapter, shots: drafts, replace: true });
  await call(serve, 'generate_chapter_images', { chapterId: firstChapter });
  const done = await call(serve, 'list_storyboard_shots', { chapterId: firstChapter });
  if (done.filter((s) => s.status === 'done').length !== 8) throw new Error('the shots did not all get their pictures');
} finally {
  fake.stop();
}
// The served back end ends; its folders are the program's.
const folders = serve.root;
await new Promise((resolve) => {
  const timer = setTimeout(resolve, 10000);
  process.kill(serve.pid, 'SIGTERM');
  const poll = setInterval(() => {
    try {
      process.kill(serve.pid, 0);
    } catch {
      clearInterval(poll);
      clearTimeout(timer);
      resolve();
    }
  }, 50);
});
ok('a work of 30 chapters and a storyboard of 8 shots with pictures');

// --- the program in the real window --------------------------------------------------------------------------
const routes = [...
  readFileSync(join(here, '..', '..', 'frontend', 'src', 'router.tsx'), 'utf8')
    .matchAll(/path(?:=|: )["'](\/[^"']+)["']/g),
]
  .map((m) => m[1])
  .filter((r) => r !== '/onboarding');
const tourFile = join(scratch, 'tour.js');
writeFileSync(tourFile, `window.__tzTourRoutes = ${JSON.stringify(routes)};\n` + readFileSync(join(here, 'real_window_tour.js'), 'utf8'));
const shots = shotsArg || join(scratch, 'shots');
mkdirSync(shots, { recursive: true });
const env = {
  ...process.env,
  HOME: join(folders, 'home'),
  XDG_DATA_HOME: join(folders, 'data'),
  XDG_CONFIG_HOME: join(folders, 'config'),
  XDG_CACHE_HOME: join(folders, 'cache'),
  XDG_STATE_HOME: join(folders, 'state'),
  TZ_PAGE_PROBE: 'tour',
  TZ_PAGE_PROBE_SCRIPT: tourFile,
  TZ_PROBE_SHOTS: shots,
};
const child = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
let stderr = '';
child.stderr.on('data', (d) => (stderr += d));

const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
let win = null;
const windowId = () => {
  if (win) return win;
  const ids = xdo('search', '--sync', '--onlyvisible', '--name', `^${TITLE}$`).split('\n').filter(Boolean);
  win = ids[0];
  return win;
};
// Real input, as the page asks for it.
function act(words) {
  const [what, ...rest] = words;
  const n = rest.map(Number);
  const w = windowId();
  if (what === 'resize') {
    xdo('windowsize', '--sync', w, n[0], n[1]);
  } else if (what === 'click') {
    xdo('mousemove', '--window', w, n[0], n[1]);
    xdo('click', 1);
  } else if (what === 'type') {
    xdo('windowfocus', '--sync', w);
    xdo('type', '--delay', 40, rest.join(' '));
  } else if (what === 'move') {
    xdo('mousemove', '--window', w, n[0], n[1]);
  } else if (what === 'drag') {
    const [x1, y1, x2, y2] = n;
    xdo('mousemove', '--window', w, x1, y1);
    xdo('mousedown', 1);
    for (let i = 1; i <= 8; i++) {
      xdo('mousemove', '--window', w, Math.round(x1 + ((x2 - x1) * i) / 8), Math.round(y1 + ((y2 - y1) * i) / 8));
    }
    xdo('mouseup', 1);
  } else {
    fail(`the page asked for an unknown action: ${words.join(' ')}`);
  }
}

const problems = [];
const consoleErrors = [];
let finished = null;
const lines = createInterface({ input: child.stdout });
lines.on('line', (line) => {
  if (/^CONSOLE [A-Z-]+ ERROR/.test(line)) consoleErrors.push(line);
  const m = line.match(/^tz-probe (.*)$/);
  if (!m) return;
  const report = m[1];
  console.log(`# ${report}`);
  if (report.startsWith('problem ')) problems.push(report);
  else if (report.startsWith('act ')) {
    try {
      act(report.slice(4).split(' '));
    } catch (e) {
      fail(`${report}: ${e.message}`);
    }
  } else if (report.startsWith('tour-done')) finished = report;
});

const limit = setTimeout(() => {
  fail('the walk did not end within 400 s');
  child.kill('SIGKILL');
}, 400000);
const { code, signal } = await exited;
clearTimeout(limit);

if (finished === 'tour-done problems=0') ok('the walk went through every route at 900x600 and 1920x1080, the writing page, the studio and the settings');
else fail(`the walk did not end cleanly: ${finished ?? 'no end reported'}`);
for (const p of problems) fail(p);
for (const c of consoleErrors) fail(c);
if (!problems.length && !consoleErrors.length) ok('no page error, console error, overlap, cut-off control, native tooltip or crash');
if (code === 0 && signal === null) ok('the program ended with status 0');
else fail(`the program ended with ${signal ? `signal ${signal}` : `status ${code}`}\n${stderr.split('\n').slice(-30).join('\n')}`);
const stored = sqlValue({ dataHome: env.XDG_DATA_HOME }, "SELECT content FROM chapter WHERE title='第三章'");
if (stored.includes(TYPED)) ok('the text typed into 第三章 is stored');
else fail(`第三章 holds: ${stored.slice(0, 200)}`);

rmSync(scratch, { recursive: true, force: true });
rmSync(folders, { recursive: true, force: true });
console.log(failures ? `${failures} failed` : 'real-window walk passed');
process.exit(failures ? 1 : 0);
