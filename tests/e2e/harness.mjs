// Starts `tz-dev serve` on a fresh data folder and Debian's Chromium, headless, for one test file.
import { spawn } from 'node:child_process';
import { request as httpRequest } from 'node:http';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// fetch() for the walks' own calls to the served program and the fake, on a connection of its own each: fetch
// keeps connections alive, and one that the server closes as it idles takes the next call down with it ("fetch
// failed") when a busy machine delays that call. Answers {ok, status, json(), text()}.
export function send(url, { method = 'GET', headers = {}, body } = {}) {
  const own = { ...headers, Connection: 'close' };
  if (body !== undefined) own['Content-Length'] = Buffer.byteLength(body);
  return new Promise((resolve, reject) => {
    const req = httpRequest(url, { method, headers: own, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('error', reject);
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        resolve({
          ok: res.statusCode >= 200 && res.statusCode < 300,
          status: res.statusCode,
          text: async () => text,
          json: async () => JSON.parse(text),
        });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

// The served program runs with HOME and the XDG folders (data, config, cache, state) in one temporary folder,
// so it never reads or writes the user's own; `env` adds to or overrides that environment. With
// `dialogAnswersFile` the file dialogs answer from a file (`answerDialogs` appends to it) instead of the queue
// of /__test/dialog-answers; with `windowLog` the page's window, opener, dialog and process requests are also
// written to a file, read back by `windowLog()`. `args` are more options of `tz-dev serve`; `program` runs another
// copy of tz-dev.
export async function startServe({ env = {}, args = [], dialogAnswersFile = false, windowLog = false, program } = {}) {
  const tzDev = program ?? process.env.TZ_DEV;
  if (!tzDev) throw new Error('TZ_DEV must name the tz-dev program');
  const root = mkdtempSync(join(tmpdir(), 'tz-e2e-'));
  const folders = { HOME: 'home', XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache', XDG_STATE_HOME: 'state' };
  const ownEnv = {};
  for (const [name, sub] of Object.entries(folders)) {
    ownEnv[name] = join(root, sub);
    mkdirSync(ownEnv[name]);
  }
  const childEnv = { ...process.env, ...ownEnv, ...env };
  const dataHome = childEnv.XDG_DATA_HOME;
  const answersPath = dialogAnswersFile ? join(root, 'dialog-answers.jsonl') : null;
  const logPath = windowLog ? join(root, 'window-log.jsonl') : null;
  const serveArgs = ['serve', ...args];
  if (answersPath) {
    writeFileSync(answersPath, '');
    serveArgs.push('--dialog-answers', answersPath);
  }
  if (logPath) serveArgs.push('--window-log', logPath);
  const child = spawn(tzDev, serveArgs, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  let output = '';
  child.stderr.on('data', (d) => {
    stderr += d;
    output += d;
  });
  child.stdout.on('data', (d) => (output += d));
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/tz-dev serve: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9A-Za-z_-]+)/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`tz-dev serve ended (${code}): ${stderr}`)));
  });
  const u = new URL(url);
  const token = u.searchParams.get('token');
  const origin = u.origin;

  const request = async (method, path, body) => {
    const resp = await send(origin + path, {
      method,
      headers: { 'X-TZ-Token': token, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return resp.json();
  };

  return {
    url,
    origin,
    token,
    pid: child.pid,
    root,
    home: childEnv.HOME,
    dataHome,
    dialogAnswersFile: answersPath,
    invoke: (cmd, args = {}) => request('POST', `/__ipc/${cmd}`, args),
    emit: (event, payload = null) => request('POST', '/__test/emit', { event, payload }),
    // The page's window, opener, dialog and process requests, then the back end's own (service "app"), each
    // {service, op, args}.
    windowRequests: () => request('GET', '/__test/window-requests'),
    // Everything the program has written to its standard output and error so far (its log lines among them).
    output: () => output,
    // The lines of the --window-log file, read now.
    windowLog: () =>
      existsSync(logPath)
        ? readFileSync(logPath, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
        : [],
    appendDialogAnswers: (answers) =>
      appendFileSync(answersPath, answers.map((a) => JSON.stringify(a) + '\n').join('')),
    stop: () => {
      child.kill('SIGTERM');
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// Playwright gives every launch a fresh temporary profile (the --user-data-dir of the run).
export async function startBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
}

// Waits until `check` answers a true value, and answers it. The default limit is Playwright's own (30 s): a walk
// shares the machine with the whole test run, and a page's save can take seconds there.
export async function waitFor(check, { timeout = 30000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, interval));
  }
}
