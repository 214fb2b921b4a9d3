// The writing page in Chromium against `tz-dev serve` (the real interface and the real command layer over
// loopback):
//   1. typing at the end of a 300,000-character chapter: per keystroke, the time from the key event to the end of
//      the next painted frame (median and worst over KEYS keystrokes), and the main thread's tasks over 50 ms
//      while typing (the word count and the save must not hold up a keystroke);
//   2. opening a work of 2,000 chapters in 20 volumes: from the rail's "写作" (coming from another page) until the
//      chapter tree is painted, and a fresh load of the page until the tree is painted (median and worst of RUNS);
//   3. two works of BIG chapters (60,000 by default), one empty and one with 3,000 characters of text each, in
//      alternated runs: a fresh load to the painted tree; then the rail's "发布" to the static publishing page and
//      the rail's "写作" back to the painted tree, each with the longest main-thread task until the page is quiet
//      (the page reads the chapters' heads, once: coming back shows the list it kept);
//   4. typing at the end of a 3,000,000-character chapter, in rounds alternated with the same keys at the end of
//      a short chapter: the main-thread tasks over 50 ms and the longest one while typing and saving.
// Nothing is asserted: the figures are for the record (keystrokes meant under 16 ms, the tree under 300 ms, no task
// over 200 ms).
//
//   node bench/workspace.mjs [build-folder] [runs, default 7] [chapters of part 3, default 60000]
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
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

  // 3. Two works of BIG chapters, one empty and one with real text, measured in alternated runs. The rows are
  // written by SQLite beside the running program (one statement each), as a long writing life would have left
  // them.
  const db = join(serve.dataHome, 'com.tessaly.zoriv', 'app.db');
  const sql = (q) => execFileSync('sqlite3', [db, q], { encoding: 'utf8', maxBuffer: 1 << 26 }).trim();
  const chapterText = longText(3000);
  const words = [...chapterText].filter((c) => !/\s/u.test(c)).length;
  const hugeWork = async (title, content, count) => {
    const id = await call('create_project', { input: { title } });
    sql(
      `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${BIG - 1}) ` +
        `INSERT INTO chapter (project_id, volume, title, content, word_count, order_index, outline) ` +
        `SELECT ${id}, '第' || (i / 1000 + 1) || '卷', '第' || (i + 1) || '章 夜行', '${content.replace(/'/g, "''")}', ${count}, i, '少年追查旧案' FROM n`,
    );
    return id;
  };
  const emptyWork = await hugeWork('六万空章', '', 0);
  const fullWork = await hugeWork('六万章', chapterText, words);
  const loadBefore = loadavg();
  const big = await browser.newPage({ viewport: { width: 1330, height: 830 } });
  // Resolves once `selector` is in the page and two frames have been painted.
  const painted = (selector, start) =>
    big.evaluate(
      ([selector, start]) =>
        new Promise((done) => {
          const check = () => {
            if (!document.querySelector(selector)) return requestAnimationFrame(check);
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
          };
          check();
        }),
      [selector, start],
    );
  // A click on the rail's item `name`, then `selector` painted; the longest main-thread task from the click
  // until the page has been quiet for a while (what the page does after the first paint counts too).
  const railTo = async (name, selector) => {
    const t0 = await big.evaluate((name) => {
      window.__long = [];
      window.__observer?.disconnect();
      window.__observer = new PerformanceObserver((l) => l.getEntries().forEach((e) => window.__long.push(e.duration)));
      window.__observer.observe({ entryTypes: ['longtask'] });
      const t = performance.now();
      [...document.querySelectorAll('.rail-item')].find((b) => b.textContent?.includes(name)).click();
      return t;
    }, name);
    const time = await painted(selector, t0);
    await big.waitForTimeout(1500);
    return { time, longest: await big.evaluate(() => Math.max(0, ...window.__long)) };
  };
  const figures = new Map([emptyWork, fullWork].map((w) => [w, { fresh: [], rail: [], longest: [], plain: [], plainLongest: [] }]));
  for (let r = 0; r < runs; r++) {
    for (const work of r % 2 ? [fullWork, emptyWork] : [emptyWork, fullWork]) {
      const f = figures.get(work);
      await call('set_config', { key: 'last_project_id', value: String(work) });
      await big.goto('about:blank');
      const at = Date.now();
      await big.goto(serve.url + '#/workspace', { waitUntil: 'commit' });
      await painted('.ws-chapter.open', 0);
      f.fresh.push(Date.now() - at);
      await big.waitForTimeout(1500);
      // The static publishing page, from another page, beside the way back to the writing big.
      await big.evaluate(() => (location.hash = '#/mcp'));
      await big.locator('.ws-page').waitFor({ state: 'detached' });
      const plain = await railTo('发布', '.publish-page');
      f.plain.push(plain.time);
      f.plainLongest.push(plain.longest);
      const back = await railTo('写作', '.ws-chapter.open');
      f.rail.push(back.time);
      f.longest.push(back.longest);
    }
  }
  await big.close();
  const loadAfter = loadavg();
  const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  for (const [name, m] of [['empty', figures.get(emptyWork)], ['of 3,000 characters', figures.get(fullWork)]]) {
    console.log(
      `${BIG.toLocaleString('en-US')} chapters ${name}: fresh load to the painted tree ${stats(m.fresh)}; back to the page by the rail ${stats(m.rail)}, ` +
        `its longest task ${stats(m.longest)}; beside it the rail's "发布" to the static page ${stats(m.plain)}, its longest task ${stats(m.plainLongest)}`,
    );
  }
  const [e, f] = [figures.get(emptyWork), figures.get(fullWork)];
  console.log(
    `text against empty chapters (${runs} alternated runs, load average ${loadBefore[0].toFixed(1)} before, ${loadAfter[0].toFixed(1)} after): ` +
      `fresh load ${(med(f.fresh) / med(e.fresh)).toFixed(2)}x, back by the rail ${(med(f.rail) / med(e.rail)).toFixed(2)}x; ` +
      `the static page ${med(f.plain).toFixed(0)} ms, the way back with text ${(med(f.rail) / med(f.plain)).toFixed(2)}x it`,
  );

  // 4. Typing at the end of a 3,000,000-character chapter, in rounds alternated with the same keys at the end of a
  // short chapter of the same work: the main-thread tasks over 50 ms while typing and saving.
  const longestWork = await call('create_project', { input: { title: '三百万字' } });
  const huge = longText(3_000_000);
  const pair = [];
  for (const [title, content] of [['长章', huge], ['短章', longText(3000)]]) {
    const id = await call('create_chapter', { input: { project_id: longestWork, title } });
    await call('update_chapter', { id, input: { project_id: longestWork, title, volume: '', content, outline: '', order_index: pair.length } });
    pair.push({ id, title, length: content.length });
  }
  await call('set_config', { key: 'last_project_id', value: String(longestWork) });
  const typing = await browser.newPage({ viewport: { width: 1330, height: 830 } });
  await typing.goto(serve.url + '#/workspace');
  await typing.locator('.cm-content').waitFor();
  const TYPED = 30;
  const rounds = new Map(pair.map((c) => [c.id, []]));
  const typingLoad = loadavg();
  for (let r = 0; r < Math.max(3, runs); r++) {
    for (const c of r % 2 ? [...pair].reverse() : pair) {
      await typing.locator(`.ws-chapter[data-chapter-id="${c.id}"]`).click();
      await typing.locator(`.ws-chapter.open[data-chapter-id="${c.id}"]`).waitFor();
      await typing.getByText('已自动保存').waitFor();
      await typing.locator('.cm-content').click();
      await typing.keyboard.press('Control+End');
      await typing.waitForTimeout(1500);
      await typing.evaluate(() => {
        window.__long = [];
        window.__observer?.disconnect();
        window.__observer = new PerformanceObserver((l) => l.getEntries().forEach((e) => window.__long.push(e.duration)));
        window.__observer.observe({ entryTypes: ['longtask'] });
      });
      for (let i = 0; i < TYPED; i++) {
        await typing.keyboard.press('KeyA');
        // Pauses long enough for the count and the save to run between keys now and then.
        await typing.waitForTimeout(i % 10 === 9 ? 1200 : 40);
      }
      await typing.getByText('已自动保存').waitFor();
      await typing.waitForTimeout(1500);
      const long = await typing.evaluate(() => window.__long);
      rounds.get(c.id).push({ count: long.length, longest: Math.max(0, ...long) });
    }
  }
  for (const c of pair) {
    const stored = await call('get_chapter', { id: c.id });
    const rs = rounds.get(c.id);
    console.log(
      `typing ${TYPED} keys a round at the end of a ${c.length.toLocaleString('en-US')}-character chapter (${rs.length} rounds): ` +
        `tasks over 50 ms ${rs.map((x) => x.count).join('/')}, the longest ${stats(rs.map((x) => x.longest))}; ` +
        `every typed key stored: ${stored.content.length === c.length + TYPED * rs.length}`,
    );
  }
  console.log(`load average while typing: ${typingLoad[0].toFixed(1)} before, ${loadavg()[0].toFixed(1)} after`);
  await typing.close();
} finally {
  await browser.close();
  serve.stop();
}
