// Helpers of the page walks: the fake provider as a program, answers for the shell's file dialogs, providers
// pointing at the fake, a watch on the page's console, and reads of the test database.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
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

// Clicks `target` (or calls it, a function that clicks) until `done()` answers a true value, and answers it. A
// click that lands while a menu, dropdown, dialog or drawer still slides or zooms in can be lost on a busy machine
// (the user would click again); a click that did act makes `done` hold, so the control is never clicked once more
// after it reacted.
export async function clickUntil(target, done, { attempts = 3, timeout = 10_000 } = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      if (typeof target === 'function') await target();
      else await target.click({ timeout: attempt === 1 ? 30_000 : timeout });
    } catch (e) {
      // The control went away between two tries: the earlier click did act after all.
      const v = await done();
      if (v) return v;
      throw e;
    }
    try {
      return await waitFor(done, { timeout });
    } catch (e) {
      if (attempt === attempts) throw e;
    }
  }
}

const shown = async (locator) => (await locator.count()) > 0 && locator.first().isVisible();
const gone = async (locator) => !(await shown(locator));

// Opens the select `select` and picks its option holding `text`; done once the select shows it (the list itself
// hangs off the page's body, so the select's own text is what it shows).
export async function pickOption(page, select, text) {
  const option = page.locator('.ant-select-dropdown:visible .ant-select-item-option', { hasText: text }).first();
  const picked = async () => (await select.innerText()).includes(text);
  for (let attempt = 1; ; attempt++) {
    if (!(await shown(option))) await clickUntil(select, () => shown(option));
    try {
      await clickUntil(option, picked, { attempts: 1 });
      return;
    } catch (e) {
      if (attempt === 3 || (await picked())) throw e;
    }
  }
}

// Opens the dropdown menu of `trigger` (clicked, or a function that opens the menu) and picks its item named
// `name`; done once the menu closes on the pick.
export async function pickMenuItem(page, trigger, name) {
  const item = page.getByRole('menuitem', { name });
  if (!(await shown(item))) await clickUntil(trigger, () => shown(item));
  await clickUntil(item.first(), () => gone(item));
}

// Clicks the checkbox or switch `box` until it reads `checked` (Playwright's check() gives up after one click).
export async function setChecked(box, checked) {
  if ((await box.isChecked()) !== checked) await clickUntil(box, async () => (await box.isChecked()) === checked);
}

// Clicks `container`'s button named `button` (or the control `button`) until `container` goes (a dialog, a
// confirmation, a drawer) or hides the control (a closed drawer keeps its empty frame in the page).
export async function clickUntilGone(container, button) {
  const control = typeof button === 'string' || button instanceof RegExp ? container.getByRole('button', { name: button }) : button;
  await clickUntil(control, async () => (await gone(container)) || gone(control));
}

// Records every message toast the page shows, with its text, from the page's first script on: a toast lasts a
// few seconds and a busy machine can starve the walk past its end, while the record stays.
const TOAST_RECORDER = () => {
  const seen = new WeakSet();
  window.__tzToasts = [];
  const scan = () => {
    for (const el of document.querySelectorAll('.ant-message-notice')) {
      const text = el.textContent;
      if (seen.has(el) || !text) continue;
      seen.add(el);
      window.__tzToasts.push({ text, taken: false });
    }
  };
  new MutationObserver(scan).observe(document, { childList: true, subtree: true, characterData: true });
};

export async function recordToasts(page) {
  await page.addInitScript(TOAST_RECORDER);
}

// Waits for a message toast holding `text` (a string or a RegExp) and answers its text. On a page that records
// its toasts (see recordToasts), each toast answers one wait only, so two waits for the same text need two
// toasts; elsewhere the toast must still be shown.
export async function toast(page, text, { timeout = 30_000 } = {}) {
  const pattern = text instanceof RegExp ? { source: text.source, flags: text.flags } : { source: null, text };
  const take = () =>
    page.evaluate((p) => {
      if (!window.__tzToasts) return null;
      const match = (t) => (p.source === null ? t.includes(p.text) : new RegExp(p.source, p.flags).test(t));
      const hit = window.__tzToasts.find((t) => !t.taken && match(t.text));
      if (!hit) return false;
      hit.taken = true;
      return hit.text;
    }, pattern).catch(() => false); // a page between two documents (a reload) has no record to read yet
  const first = await take();
  if (first === null) {
    const notice = page.locator('.ant-message-notice', { hasText: text }).first();
    await notice.waitFor({ timeout });
    return notice.textContent();
  }
  return first || waitFor(take, { timeout });
}

// The texts of the message toasts the page has shown so far (a page that records them, see recordToasts).
export async function toastsShown(page) {
  return page.evaluate(() => (window.__tzToasts ?? []).map((t) => t.text));
}

// Waits until `read()` answers a value deeply equal to `expected`; fails with the last value read. For what the
// page shows a frame or a reply after the action that changes it.
export async function expectValue(read, expected, { timeout = 30_000 } = {}) {
  let last;
  try {
    await waitFor(async () => {
      last = await read();
      return isDeepStrictEqual(last, expected);
    }, { timeout });
  } catch {
    assert.deepEqual(last, expected);
  }
}

export { shown, waitFor };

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
    await recordToasts(page);
    if (route) await page.goto(`${w.serve.url}#${route}`);
    return page;
  };
  w.end = async (page) => {
    await page.close();
    assert.deepEqual(consoles.get(page), []);
  };
  return w;
}

// The endpoint file a program served with `--mcp-host` writes into its data folder once the endpoint listens:
// {url, token}.
export async function mcpEndpoint(serve) {
  return waitFor(() => {
    for (const dir of readdirSync(serve.dataHome)) {
      const file = join(serve.dataHome, dir, 'mcp-rpc.json');
      if (existsSync(file)) return JSON.parse(readFileSync(file, 'utf8'));
    }
    return null;
  });
}

// One tool call as an AI client makes it; answers the reply's data.
export async function mcpTool(endpoint, name, args) {
  const resp = await send(endpoint.url, {
    method: 'POST',
    headers: { Authorization: `Bearer ${endpoint.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ tool: name, args, source: 'walk' }),
  });
  const body = await resp.json();
  assert.equal(body.ok, true, `${name}: ${JSON.stringify(body)}`);
  return body.data;
}
