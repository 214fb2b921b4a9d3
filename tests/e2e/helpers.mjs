// Helpers of the page walks: the fake provider as a program, answers for the shell's file dialogs, providers
// pointing at the fake, a watch on the page's console, and reads of the test database.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before } from 'node:test';
import { send, startBrowser, startServe, waitFor } from './harness.mjs';

// The fake-provider program of the build that holds TZ_DEV.
function fakeProviderProgram() {
  const build = dirname(process.env.TZ_DEV);
  const program = join(build, 'tools', 'fake-provider', 'fake-provider');
  if (!existsSync(program)) throw new Error(`${program} is not built`);
  return program;
}

// Starts the fake provider; `script(route, replies)` queues replies (see tools/fake-provider/fake_provider.hpp),
// and `startFakeProvider({route: replies, ...})` queues them before the first request. `args` are more options
// of the program (--image, --clip, --audio: the files its media answers hand out).
export async function startFakeProvider(script = {}, { args = [] } = {}) {
  const child = spawn(fakeProviderProgram(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const base = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^(http:\/\/127\.0\.0\.1:\d+)/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`fake-provider ended (${code})`)));
  });
  const post = (path, body) =>
    send(base + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const fake = {
    base,
    script: (route, replies) => post('/__fake/script', { route, replies }),
    requests: () => send(base + '/__fake/requests').then((r) => r.json()),
    // Answers whose reader closed the connection before their end.
    streamsCutShort: () => send(base + '/__fake/stats').then((r) => r.json()).then((s) => s.streams_cut_short),
    stop: () => child.kill('SIGTERM'),
  };
  for (const [route, replies] of Object.entries(script)) {
    const resp = await fake.script(route, replies);
    if (!resp.ok) throw new Error(`fake-provider refused the script of ${route}: ${resp.status}`);
  }
  return fake;
}

// A provider of one kind that the back end picks, at the fake's address.
export async function useFakeProvider(serve, fake, kind) {
  const r = await serve.invoke('create_provider', {
    input: { name: `fake ${kind}`, endpoint: `${fake.base}/v1`, model: 'fake-model', kind, api_key: 'sk-e2e-0001' },
  });
  if (!r.ok) throw new Error(JSON.stringify(r.error));
  await serve.invoke('set_default_provider', { id: r.data });
  return r.data;
}

// A picture of 2x3 pixels, for uploads.
export const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA2iEnWAAAAFklEQVR4nGNkYPjPwMDAxMDAwMDAAAAj0gIFvWq8XwAAAABJRU5ErkJggg==',
  'base64',
);

// A story-bible draft as the chat model answers it: two characters, a world-building entry and a timeline event.
export const DRAFT = {
  characters: [
    { name: '林夜', role: '主角', one_liner: '持断剑的夜行少年', traits: ['冷峻'] },
    { name: '白鸦', role: '反派', one_liner: '引魂宗少主' },
  ],
  worldbuilding: [{ category: '势力', term: '引魂宗', description: '以魂驭人的宗门' }],
  timeline: [{ time_label: '序章', event: '师父遇害' }],
};

// A chat answer of the fake: the text the model "writes".
export const chatAnswer = (value) => ({ text: typeof value === 'string' ? value : JSON.stringify(value) });

// Queues the answers of the next open or save dialogs: a path, a list of paths, or null for a cancel. A program
// started with `dialogAnswersFile` gets them as lines of its answers file.
export async function answerDialogs(serve, ...answers) {
  if (serve.dialogAnswersFile) return serve.appendDialogAnswers(answers);
  const resp = await send(`${serve.origin}/__test/dialog-answers`, {
    method: 'POST',
    headers: { 'X-TZ-Token': serve.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(answers),
  });
  if (!resp.ok) throw new Error(`dialog answers refused: ${resp.status}`);
}

// Calls a command and answers its data; a refusal fails the walk.
export async function call(serve, cmd, args = {}) {
  const r = await serve.invoke(cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
  return r.data;
}

// The page's next call of command `cmd` fails with `error` ({code, message}) before it reaches the program; the
// calls after it go through.
export async function failOnce(page, cmd, error) {
  let failures = 1;
  await page.route(`**/__ipc/${cmd}`, async (route) => {
    if (failures-- > 0) {
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error }) });
    } else {
      await route.continue();
    }
  });
}

// Warnings and errors the page writes to its console, and uncaught errors: a walk ends with none.
export function watchConsole(page) {
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'warning' || m.type() === 'error') problems.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  return problems;
}

// One value of the test database (read-only, beside the running program).
export function sqlValue(serve, query) {
  const db = join(serve.dataHome, 'com.tessaly.zoriv', 'app.db');
  return execFileSync('sqlite3', ['-readonly', db, query], { encoding: 'utf8' }).trim();
}

// Opens the select `select` and picks its option holding `text`; done once the select shows it. A click that
// lands while the list is still sliding in can be lost on a busy machine (the user would pick again), so the pick
// is repeated while the select does not show the option.
export async function pickOption(page, select, text) {
  for (let attempt = 1; ; attempt++) {
    if (!(await page.locator('.ant-select-dropdown:visible').count())) await select.click();
    await page.locator('.ant-select-dropdown:visible .ant-select-item-option', { hasText: text }).first().click();
    try {
      // The list itself hangs off the page's body, so the select's own text is what it shows.
      await waitFor(async () => (await select.innerText()).includes(text), { timeout: 10_000 });
      return;
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}

// Clicks `container`'s button named `name` until `container` goes: a click that lands while a dialog or message
// still zooms in can be lost on a busy machine (the user would click again).
export async function clickUntilGone(container, name) {
  for (let attempt = 1; ; attempt++) {
    await container.getByRole('button', { name }).click();
    try {
      await container.waitFor({ state: 'detached', timeout: 10_000 });
      return;
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}

// The text of the newest message toast, once one holding `text` is shown.
export async function toast(page, text) {
  await page.locator('.ant-message-notice', { hasText: text }).first().waitFor();
}

export { waitFor };

// The bodies of the chat requests the fake has received, in order.
export async function chatRequests(fake) {
  return (await fake.requests()).filter((r) => r.path.endsWith('/chat/completions')).map((r) => JSON.parse(r.body));
}

// A new work made the current one (as the last work of the program), for the walk's next page.
export async function makeCurrentWork(serve, input) {
  const id = await call(serve, 'create_project', { input });
  await call(serve, 'set_config', { key: 'last_project_id', value: String(id) });
  return id;
}

// The set-up the page walks of one file share, registered as that file's before and after hooks: the served
// program on a fresh data folder (onboarding seen), Chromium, a scratch folder for the walk's files and, with
// `providers`, the fake provider standing in for those kinds (`fake`: its options, see startFakeProvider, or a
// function answering them when the walks start); `serve` holds the options of startServe, or is a function
// answering them when the walks start.
// `open(route)` starts a walk on a new page; `end(page)` closes it and fails the walk if the page warned or
// failed on its console.
export function pageWalks({ providers = [], serve = {}, fake = {} } = {}) {
  const w = {};
  const consoles = new WeakMap();
  before(async () => {
    w.serve = await startServe(typeof serve === 'function' ? await serve() : serve);
    w.browser = await startBrowser();
    w.files = mkdtempSync(join(tmpdir(), 'tz-e2e-files-'));
    await call(w.serve, 'set_config', { key: 'onboarded', value: 'true' });
    if (providers.length) {
      w.fake = await startFakeProvider({}, typeof fake === 'function' ? await fake() : fake);
      for (const kind of providers) await useFakeProvider(w.serve, w.fake, kind);
    }
  });
  after(async () => {
    await w.browser?.close();
    w.fake?.stop();
    w.serve?.stop();
    if (w.files) rmSync(w.files, { recursive: true, force: true });
  });
  w.open = async (route) => {
    const page = await w.browser.newPage({ viewport: { width: 1330, height: 830 } });
    consoles.set(page, watchConsole(page));
    if (route) await page.goto(`${w.serve.url}#${route}`);
    return page;
  };
  w.end = async (page) => {
    await page.close();
    assert.deepEqual(consoles.get(page), []);
  };
  return w;
}
