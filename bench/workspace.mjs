// The writing page in Chromium against `tz-dev serve` (the real interface and the real command layer over
// loopback):
//   1. typing at the end of a 300,000-character chapter: per keystroke, the time from the key event to the end of
//      the next painted frame (median and worst over KEYS keystrokes), and the main thread's tasks over 50 ms
//      while typing (the word count and the save must not hold up a keystroke);
//   2. opening a work of 2,000 chapters in 20 volumes: from the rail's "写作" (coming from another page) until the
//      chapter tree is painted, and a fresh load of the page until the tree is painted (median and worst of RUNS).
// Nothing is asserted: the figures are for the record (keystrokes meant under 16 ms, the tree under 300 ms).
//
//   node bench/workspace.mjs [build-folder] [runs, default 7]
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? 'build');
const runs = Number(process.argv[3] ?? 7);
const KEYS = 60;
const CHAPTERS = 2000;
const VOLUMES = 20;
process.env.TZ_DEV ??= join(build, 'tz-dev');
if (!existsSync(process.env.TZ_DEV)) {
  console.error(`bench/workspace.mjs: ${process.env.TZ_DEV} is not built`);
  process.exit(1);
}
const { startServe, startBrowser } = await import(join(here, '..', 'tests', 'e2e', 'harness.mjs'));

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)].toFixed(1)} ms, worst ${s[s.length - 1].toFixed(1)} ms`;
};

// A chapter of `n` characters in paragraphs of about 200.
function longText(n) {
  const line = '夜色如墨，少年背着断剑穿过长街，檐下的灯笼一盏接一盏熄灭，远处传来更夫沙哑的梆子声。';
  let out = '';
  while (out.length < n) out += line + line + line + line + line + '\n\n';
  return out.slice(0, n);
}

const serve = await startServe();
const browser = await startBrowser();
try {
  const call = async (cmd, args) => {
    const r = await serve.invoke(cmd, args);
    if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
    return r.data;
  };
  await call('set_config', { key: 'onboarded', value: 'true' });

  // 1. Typing in a long chapter.
  const longWork = await call('create_project', { input: { title: '长章' } });
  const chapterId = await call('create_chapter', { input: { project_id: longWork, title: '长章' } });
  const text = longText(300_000);
  await call('update_chapter', { id: chapterId, input: { project_id: longWork, title: '长章', volume: '', content: text, outline: '', order_index: 0 } });
  await call('set_config', { key: 'last_project_id', value: String(longWork) });
  const page = await browser.newPage({ viewport: { width: 1330, height: 830 } });
  await page.goto(serve.url + '#/workspace');
  await page.locator('.cm-content').waitFor();
  await page.getByText(`本章 ${(await call('get_chapter', { id: chapterId })).word_count.toLocaleString('en-US')} 字`).waitFor();
  await page.evaluate(() => {
    window.__keys = [];
    window.__handled = [];
    window.__long = [];
    new PerformanceObserver((l) => l.getEntries().forEach((e) => window.__long.push(e.duration))).observe({ entryTypes: ['longtask'] });
    document.addEventListener(
      'keydown',
      (e) => {
        const t0 = e.timeStamp;
        // The key handled: the task after the event's own.
        setTimeout(() => window.__handled.push(performance.now() - t0), 0);
        // The frame after the key: its rendering done once a task after it runs.
        requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - t0), 0));
      },
      true,
    );
  });
  // Latin letters: a key event each (a Chinese character would arrive as composed text without one).
  const typeKeys = async () => {
    for (let i = 0; i < KEYS; i++) {
      await page.keyboard.press('KeyA');
      await page.waitForTimeout(40);
    }
  };
  const take = () =>
    page.evaluate(() => {
      const r = { keys: window.__keys, handled: window.__handled, long: window.__long };
      window.__keys = [];
      window.__handled = [];
      window.__long = [];
      return r;
    });
  // The same keys in the page's one-line title field first: what a key costs on this machine without the chapter.
  await page.getByLabel('章节标题').click();
  await typeKeys();
  await page.waitForTimeout(1500);
  const base = await take();
  await page.getByLabel('章节标题').fill('长章');
  await page.locator('.cm-content').click();
  await page.keyboard.press('Control+End');
  await page.waitForTimeout(1500);
  await take();
  await typeKeys();
  await page.waitForTimeout(1500);
  const { keys, handled, long } = await take();
  const stored = await call('get_chapter', { id: chapterId });
  console.log(`keystroke to paint in a ${text.length.toLocaleString('en-US')}-character chapter (${keys.length} keys): ${stats(keys)}; handled in ${stats(handled)}`);
  console.log(`the same keys in the page's title field: to paint ${stats(base.keys)}; handled in ${stats(base.handled)}`);
  console.log(`main-thread tasks over 50 ms while typing: ${long.length}${long.length ? ` (longest ${Math.max(...long).toFixed(0)} ms)` : ''}`);
  console.log(`the typed text was stored: ${stored.content.length === text.length + KEYS}`);
  await page.close();

  // 2. A work of 2,000 chapters.
  const bigWork = await call('create_project', { input: { title: '两千章' } });
  const outline = [];
  for (let v = 0; v < VOLUMES; v++) {
    outline.push(`# 第${v + 1}卷 风云${v + 1}`);
    for (let c = 0; c < CHAPTERS / VOLUMES; c++) outline.push(`${v * (CHAPTERS / VOLUMES) + c + 1}. 第${v * (CHAPTERS / VOLUMES) + c + 1}章 夜行 | 少年追查旧案`);
  }
  const made = await call('create_chapters_from_outline', { projectId: bigWork, outline: outline.join('\n') });
  await call('set_config', { key: 'last_project_id', value: String(bigWork) });
  console.log(`work of ${made} chapters in ${VOLUMES} volumes made`);

  const tree = await browser.newPage({ viewport: { width: 1330, height: 830 } });
  // Resolves once the tree shows its rows and two frames have been painted.
  const paintedAfter = (start) =>
    tree.evaluate(
      (start) =>
        new Promise((done) => {
          const check = () => {
            if (!document.querySelector('.ws-chapter.open')) return requestAnimationFrame(check);
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
          };
          check();
        }),
      start,
    );
  await tree.goto(serve.url + '#/workspace');
  await paintedAfter(0);
  const rowsInPage = await tree.locator('.ws-chapter').count();

  const rail = [];
  for (let r = 0; r < runs; r++) {
    await tree.evaluate(() => (location.hash = '#/publish'));
    await tree.locator('.publish-page').waitFor();
    const start = await tree.evaluate(() => {
      const t = performance.now();
      [...document.querySelectorAll('.rail-item')].find((b) => b.textContent?.includes('写作')).click();
      return t;
    });
    rail.push(await paintedAfter(start));
  }
  // What a route change costs on this machine: the rail's "发布" to the (static) publishing page painted.
  const plain = [];
  for (let r = 0; r < runs; r++) {
    await tree.evaluate(() => (location.hash = '#/mcp'));
    await tree.locator('.publish-page').waitFor({ state: 'detached' });
    const start = await tree.evaluate(() => {
      const t = performance.now();
      [...document.querySelectorAll('.rail-item')].find((b) => b.textContent?.includes('发布')).click();
      return t;
    });
    plain.push(
      await tree.evaluate(
        (start) =>
          new Promise((done) => {
            const check = () => {
              if (!document.querySelector('.publish-page')) return requestAnimationFrame(check);
              requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
            };
            check();
          }),
        start,
      ),
    );
  }
  const fresh = [];
  for (let r = 0; r < runs; r++) {
    await tree.goto('about:blank');
    const at = Date.now();
    await tree.goto(serve.url + '#/workspace', { waitUntil: 'commit' });
    await paintedAfter(0);
    fresh.push(Date.now() - at);
  }
  console.log(`rail "写作" to the painted tree of ${made} chapters: ${stats(rail)} (${rowsInPage} rows in the page)`);
  console.log(`rail "发布" to the painted publishing page, for comparison: ${stats(plain)}`);
  console.log(`fresh load of the page to the painted tree: ${stats(fresh)}`);
} finally {
  await browser.close();
  serve.stop();
}
