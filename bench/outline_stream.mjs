// The outline page with a long streamed outline, in Chromium against `tz-dev serve` and the fake provider: a
// 3,000-chapter outline (30 volumes) arrives in 20,000 pieces through the real command and its stream events.
// Reports the main thread's long tasks (over 50 ms) while it streams, the time the stream took, and the time the
// preview takes to show the whole text when it is put into the raw text field at once (input to the next frame).
//   node bench/outline_stream.mjs [build-folder]
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? 'build');
const require = createRequire(join(here, '../tests/e2e/package.json'));
const { chromium } = require('playwright-core');

const CHAPTERS = 3000;
const VOLUMES = 30;
const PIECES = 20000;

function outlineText() {
  const lines = [];
  for (let v = 0; v < VOLUMES; v++) {
    lines.push(`# 第${v + 1}卷 风云第${v + 1}`);
    for (let c = 0; c < CHAPTERS / VOLUMES; c++) {
      const n = v * (CHAPTERS / VOLUMES) + c + 1;
      lines.push(`${n}. 第${n}章 夜行 | 少年在第${n}夜追查旧案，线索指向城北的引魂宗。`);
    }
  }
  return lines.join('\n') + '\n';
}

// Cuts the text into `n` pieces of about equal length (by character).
function pieces(text, n) {
  const chars = Array.from(text);
  const out = [];
  for (let i = 0; i < n; i++) out.push(chars.slice(Math.floor((i * chars.length) / n), Math.floor(((i + 1) * chars.length) / n)).join(''));
  return out;
}

function firstLine(child, pattern) {
  return new Promise((resolveLine, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(pattern);
      if (m) resolveLine(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`ended early (${code})`)));
  });
}

const work = mkdtempSync(join(tmpdir(), 'tz-bench-outline-'));
const env = { ...process.env, HOME: join(work, 'home'), XDG_DATA_HOME: join(work, 'data'), XDG_CONFIG_HOME: join(work, 'config') };
mkdirSync(env.HOME, { recursive: true });
const children = [];
try {
  const text = outlineText();
  writeFileSync(join(work, 'script.json'), JSON.stringify([{ pieces: pieces(text, PIECES) }]));
  const fake = spawn(join(build, 'tools/fake-provider/fake-provider'), ['--script', join(work, 'script.json')], { env });
  children.push(fake);
  const fakeUrl = await firstLine(fake, /^(http:\/\/127\.0\.0\.1:\d+)/m);

  const tzDev = join(build, 'tz-dev');
  const invokeCli = (cmd, args) =>
    new Promise((ok, fail) => {
      const c = spawn(tzDev, ['invoke', cmd, JSON.stringify(args)], { env });
      let out = '';
      c.stdout.on('data', (d) => (out += d));
      c.on('exit', (code) => (code === 0 ? ok(JSON.parse(out).data) : fail(new Error(`${cmd}: ${out}`))));
    });
  await invokeCli('create_provider', {
    input: { name: 'fake', endpoint: `${fakeUrl}/v1`, model: 'bench', kind: 'chat', api_key: 'k', enabled: true, is_default: true },
  });
  const projectId = await invokeCli('create_project', { input: { title: '基准大纲', summary: '少年追查旧案' } });
  await invokeCli('set_config', { key: 'onboarded', value: 'true' });
  await invokeCli('set_config', { key: 'last_project_id', value: String(projectId) });

  const serve = spawn(tzDev, ['serve'], { env });
  children.push(serve);
  const url = await firstLine(serve, /tz-dev serve: (http:\/\/\S+)/);

  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1330, height: 830 } });
    await page.goto(url + '#/outline');
    await page.getByText('大纲生成器').waitFor();
    // Playwright sets up its own script in the page's world at the first wait on a page function, a long task of
    // its own: done here, before the measured stream.
    await page.waitForFunction(() => !document.querySelector('.ant-btn-loading'));
    await page.evaluate(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, ms: e.duration });
      }).observe({ type: 'longtask' });
    });

    // A plain press at the button's place: Playwright's own click checks what it hits in the page's task.
    const generate = page.getByRole('button', { name: '生成大纲' });
    await generate.scrollIntoViewIfNeeded();
    const button = await generate.boundingBox();
    const started = await page.evaluate(() => performance.now());
    await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
    await page.getByText(`共 ${CHAPTERS} 章`).waitFor({ timeout: 300000 });
    await page.waitForFunction(() => !document.querySelector('.ant-btn-loading'), null, { timeout: 300000 });
    const ended = await page.evaluate(() => performance.now());
    const during = (await page.evaluate(() => window.__longTasks)).filter((t) => t.start >= started && t.start <= ended);

    // The whole text pasted into the raw field over a one-line outline: paste to the frame after the preview is
    // drawn.
    const editor = page.locator('[aria-label="大纲原文"]');
    const paste = (full) =>
      editor.evaluate(async (el, t) => {
        const dt = new DataTransfer();
        dt.setData('text/plain', t);
        const t0 = performance.now();
        el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
        return performance.now() - t0;
      }, full);
    const preview = [];
    for (let i = 0; i < 5; i++) {
      await editor.click();
      await page.keyboard.press('Control+A');
      await paste('1. 开篇\n');
      await page.getByText('共 1 章').waitFor();
      await page.keyboard.press('Control+A');
      preview.push(await paste(text));
      await page.getByText(`共 ${CHAPTERS} 章`).waitFor();
    }

    const longest = during.reduce((m, t) => Math.max(m, t.ms), 0);
    console.log(`bench outline_stream chapters=${CHAPTERS} pieces=${PIECES} chars=${Array.from(text).length}`);
    console.log(`bench outline_stream stream_ms=${Math.round(ended - started)}`);
    console.log(`bench outline_stream long_tasks_over_50ms=${during.length} longest_ms=${Math.round(longest)}`);
    if (process.env.BENCH_VERBOSE) console.log(JSON.stringify(during.map((t) => [Math.round(t.start - started), Math.round(t.ms)])));
    preview.sort((a, b) => a - b);
    console.log(`bench outline_stream preview_full_text_ms median=${Math.round(preview[2])} max=${Math.round(preview[4])}`);
  } finally {
    await browser.close();
  }
} finally {
  for (const c of children) c.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
