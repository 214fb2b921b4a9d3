// Starts `tz-dev serve` on a fresh data folder and Debian's Chromium, headless, for one test file.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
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

export async function startServe() {
  const tzDev = process.env.TZ_DEV;
  if (!tzDev) throw new Error('TZ_DEV must name the tz-dev program');
  const dataHome = mkdtempSync(join(tmpdir(), 'tz-e2e-data-'));
  const child = spawn(tzDev, ['serve'], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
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
    const resp = await fetch(origin + path, {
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
    dataHome,
    invoke: (cmd, args = {}) => request('POST', `/__ipc/${cmd}`, args),
    emit: (event, payload = null) => request('POST', '/__test/emit', { event, payload }),
    windowRequests: () => request('GET', '/__test/window-requests'),
    // Everything the program has written to its standard output and error so far (its log lines among them).
    output: () => output,
    stop: () => {
      child.kill('SIGTERM');
      rmSync(dataHome, { recursive: true, force: true });
    },
  };
}

// Playwright gives every launch a fresh temporary profile (the --user-data-dir of the run).
export async function startBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
}

export async function waitFor(check, { timeout = 10000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, interval));
  }
}
