// The writing page in Chromium against `tz-dev serve` (the real interface and the real command layer over
// loopback):
//   1. typing at the end of a 300,000-character chapter: per keystroke, the time from the key event to the end of
//      the next painted frame (median and worst over KEYS keystrokes), and the main thread's tasks over 50 ms
//      while typing (the word count and the save must not hold up a keystroke);
//   2. opening a work of 2,000 chapters in 20 volumes: from the rail's "写作" (coming from another page) until the
//      chapter tree is painted, and a fresh load of the page until the tree is painted (median and worst of RUNS);
//   3. a work of BIG chapters (60,000 by default) opened empty and then with 3,000 characters of text each: a fresh
//      load and the rail's "写作" to the painted tree, and the longest main-thread task on the way back to the page,
//      beside the rail's "发布" to the static publishing page in the same run (the page reads the chapters' heads,
//      so their text should not show);
//   4. typing at the end of a 3,000,000-character chapter: the main-thread tasks over 50 ms and the longest one
//      while typing and saving.
// Nothing is asserted: the figures are for the record (keystrokes meant under 16 ms, the tree under 300 ms, no task
// over 200 ms).
//
//   node bench/workspace.mjs [build-folder] [runs, default 7] [chapters of part 3, default 60000]
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? 'build');
const runs = Number(process.argv[3] ?? 7);
const BIG = Number(process.argv[4] ?? 60000);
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

  // 3. A work of BIG chapters, empty and then with real text. The rows are written by SQLite beside the running
  // program (one statement each way), as a long writing life would have left them.
  const db = join(serve.dataHome, 'com.tessaly.zoriv', 'app.db');
  const sql = (q) => execFileSync('sqlite3', [db, q], { encoding: 'utf8', maxBuffer: 1 << 26 }).trim();
  const hugeWork = await call('create_project', { input: { title: '六万章' } });
  sql(
    `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${BIG - 1}) ` +
      `INSERT INTO chapter (project_id, volume, title, content, word_count, order_index, outline) ` +
      `SELECT ${hugeWork}, '第' || (i / 1000 + 1) || '卷', '第' || (i + 1) || '章 夜行', '', 0, i, '少年追查旧案' FROM n`,
  );
  await call('set_config', { key: 'last_project_id', value: String(hugeWork) });
  const measureBig = async () => {
    const page = await browser.newPage({ viewport: { width: 1330, height: 830 } });
    const painted = (start) =>
      page.evaluate(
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
    const fresh = [];
    for (let r = 0; r < runs; r++) {
      await page.goto('about:blank');
      const at = Date.now();
      await page.goto(serve.url + '#/workspace', { waitUntil: 'commit' });
      await painted(0);
      fresh.push(Date.now() - at);
    }
    const rail = [];
    const longest = [];
    const plain = [];
    for (let r = 0; r < runs; r++) {
      await page.evaluate(() => (location.hash = '#/publish'));
      await page.locator('.publish-page').waitFor();
      const t0 = await page.evaluate(() => {
        window.__long = [];
        new PerformanceObserver((l) => l.getEntries().forEach((e) => window.__long.push(e.duration))).observe({ entryTypes: ['longtask'] });
        const t = performance.now();
        [...document.querySelectorAll('.rail-item')].find((b) => b.textContent?.includes('写作')).click();
        return t;
      });
      rail.push(await painted(t0));
      // The list is brought up to date after the tree shows: its tasks count too.
      await page.waitForTimeout(1500);
      longest.push(await page.evaluate(() => Math.max(0, ...window.__long)));
      await page.evaluate(() => (location.hash = '#/mcp'));
      await page.locator('.publish-page').waitFor({ state: 'detached' });
      const t1 = await page.evaluate(() => {
        const t = performance.now();
        [...document.querySelectorAll('.rail-item')].find((b) => b.textContent?.includes('发布')).click();
        return t;
      });
      plain.push(
        await page.evaluate(
          (start) =>
            new Promise((done) => {
              const check = () => {
                if (!document.querySelector('.publish-page')) return requestAnimationFrame(check);
                requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
              };
              check();
            }),
          t1,
        ),
      );
    }
    await page.close();
    return { fresh, rail, longest, plain };
  };
  const empty = await measureBig();
  const chapterText = longText(3000);
  const words = [...chapterText].filter((c) => !/\s/u.test(c)).length;
  sql(`UPDATE chapter SET content = '${chapterText.replace(/'/g, "''")}', word_count = ${words} WHERE project_id = ${hugeWork}`);
  const full = await measureBig();
  for (const [name, m] of [['empty', empty], ['of 3,000 characters', full]]) {
    console.log(`${BIG.toLocaleString('en-US')} chapters ${name}: fresh load to the painted tree ${stats(m.fresh)}; rail "写作" ${stats(m.rail)}; longest task on the way back ${stats(m.longest)}; rail "发布" to the static page ${stats(m.plain)}`);
  }
  const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`text against empty chapters: fresh load ${(med(full.fresh) / med(empty.fresh)).toFixed(2)}x, rail "写作" ${(med(full.rail) / med(empty.rail)).toFixed(2)}x`);

  // 4. Typing at the end of a 3,000,000-character chapter.
  const longestWork = await call('create_project', { input: { title: '三百万字' } });
  const bigChapter = await call('create_chapter', { input: { project_id: longestWork, title: '长章' } });
  const huge = longText(3_000_000);
  await call('update_chapter', { id: bigChapter, input: { project_id: longestWork, title: '长章', volume: '', content: huge, outline: '', order_index: 0 } });
  await call('set_config', { key: 'last_project_id', value: String(longestWork) });
  const typing = await browser.newPage({ viewport: { width: 1330, height: 830 } });
  await typing.goto(serve.url + '#/workspace');
  await typing.locator('.cm-content').waitFor();
  await typing.getByText('已自动保存').waitFor();
  await typing.locator('.cm-content').click();
  await typing.keyboard.press('Control+End');
  await typing.waitForTimeout(1500);
  await typing.evaluate(() => {
    window.__long = [];
    new PerformanceObserver((l) => l.getEntries().forEach((e) => window.__long.push(e.duration))).observe({ entryTypes: ['longtask'] });
  });
  for (let i = 0; i < KEYS; i++) {
    await typing.keyboard.press('KeyA');
    // Pauses long enough for the count and the save to run between keys now and then.
    await typing.waitForTimeout(i % 10 === 9 ? 1200 : 40);
  }
  await typing.getByText('已自动保存').waitFor();
  await typing.waitForTimeout(1500);
  const hugeLong = await typing.evaluate(() => window.__long);
  const storedHuge = await call('get_chapter', { id: bigChapter });
  console.log(`typing ${KEYS} keys at the end of a ${huge.length.toLocaleString('en-US')}-character chapter: ${hugeLong.length} main-thread tasks over 50 ms${hugeLong.length ? `, the longest ${Math.max(...hugeLong).toFixed(0)} ms` : ''}; the typed text was stored: ${storedHuge.content.length === huge.length + KEYS}`);
  await typing.close();
} finally {
  await browser.close();
  serve.stop();
}
