// The library page with a shelf of 2,000 works, in Chromium against `tz-dev serve` (the real interface and the
// real command layer over loopback):
//   1. from another page, a click on the rail's "书架" until the cards are painted;
//   2. a fresh load of the page (the whole interface started) until the cards are painted;
//   3. a search round trip: Enter in the search box until the matching cards are painted, and clearing the box
//      until the whole shelf is painted again;
//   4. a scroll to the end of the shelf until the last cards are painted, with the number of cards in the page.
// Each figure is the median and the worst of RUNS tries. Nothing is asserted: the figures are for the record
// (each is meant to stay under 500 ms).
//
//   node bench/library.mjs [build-folder] [works, default 2000] [runs, default 7]
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? 'build');
const works = Number(process.argv[3] ?? 2000);
const runs = Number(process.argv[4] ?? 7);
process.env.TZ_DEV ??= join(build, 'tz-dev');
if (!existsSync(process.env.TZ_DEV)) {
  console.error(`bench/library.mjs: ${process.env.TZ_DEV} is not built`);
  process.exit(1);
}
const { startServe, startBrowser } = await import(join(here, '..', 'tests', 'e2e', 'harness.mjs'));

const GENRES = ['玄幻', '武侠', '都市', '科幻', '悬疑', '奇幻', '历史', '游戏', '其他'];
const STATUSES = ['连载中', '草稿', '已完结'];
// A small PNG, the cover of every 20th work.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA2iEnWAAAAFklEQVR4nGNkYPjPwMDAxMDAwMDAAAAj0gIFvWq8XwAAAABJRU5ErkJggg==',
  'base64',
);

const serve = await startServe();
const browser = await startBrowser();
const scratch = mkdtempSync(join(tmpdir(), 'tz-bench-lib-'));
try {
  const cover = join(scratch, 'cover.png');
  writeFileSync(cover, PNG);
  const call = async (cmd, args) => {
    const r = await serve.invoke(cmd, args);
    if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
    return r.data;
  };
  await call('set_config', { key: 'onboarded', value: 'true' });
  // The shelf: varied titles and summaries; every 10th work has a chapter, every 20th a cover.
  const t0 = Date.now();
  for (let i = 0; i < works; i += 16) {
    await Promise.all(
      Array.from({ length: Math.min(16, works - i) }, async (_, k) => {
        const n = i + k;
        const id = await call('create_project', {
          input: {
            title: `${['长夜', '星河', '孤城', '雪落', '归途'][n % 5]}尽头 第${n}部`,
            genre: GENRES[n % GENRES.length],
            status: STATUSES[n % 3],
            summary: `少年背负灭门之仇踏上修行之路，第 ${n} 个故事从一座孤城开始。`,
            content_type: 'novel',
          },
        });
        if (n % 10 === 0) await call('create_chapter', { input: { project_id: id, title: '第一章', content: '正文'.repeat(800) } });
        if (n % 20 === 0) await call('import_project_cover', { projectId: id, srcPath: cover });
      }),
    );
  }
  console.log(`shelf of ${works} works built in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

  const page = await browser.newPage({ viewport: { width: 1330, height: 830 } });
  // Resolves once the grid shows `count` cards (or any, when count is null) and two frames have been painted.
  const paintedAfter = (start, count) =>
    page.evaluate(
      ({ start, count }) =>
        new Promise((done) => {
          const check = () => {
            const cards = document.querySelectorAll('.work-card[data-id]');
            const totals = document.querySelector('.library-totals')?.textContent ?? '';
            const ready = cards.length > 0 && (count === null || totals.startsWith(`${count} 部作品`));
            if (!ready) return requestAnimationFrame(check);
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
          };
          check();
        }),
      { start, count },
    );
  const now = () => page.evaluate(() => performance.now());
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return `median ${s[Math.floor(s.length / 2)].toFixed(0)} ms, worst ${s[s.length - 1].toFixed(0)} ms`;
  };

  await page.goto(serve.url + '#/library');
  await paintedAfter(0, works);

  const fresh = [];
  for (let r = 0; r < runs; r++) {
    await page.goto('about:blank');
    const at = Date.now();
    await page.goto(serve.url + '#/library', { waitUntil: 'commit' });
    await paintedAfter(0, works);
    fresh.push(Date.now() - at);
  }

  const rail = [];
  for (let r = 0; r < runs; r++) {
    await page.evaluate(() => (location.hash = '#/publish'));
    await page.locator('.publish-page').waitFor();
    const start = await page.evaluate(() => {
      const t = performance.now();
      [...document.querySelectorAll('.rail-item')].find((b) => b.textContent?.includes('书架')).click();
      return t;
    });
    rail.push(await paintedAfter(start, works));
  }

  const search = [];
  const clear = [];
  const box = page.locator('.search-box input');
  for (let r = 0; r < runs; r++) {
    // "第1" matches the works numbered 1, 10-19, 100-199 and 1000-1999: a mixed set of about 1,111.
    const query = ['第7部', '星河', '第1'][r % 3];
    const expected = (await call('list_projects', { search: query })).length;
    await box.fill(query);
    const start = await now();
    await box.press('Enter');
    search.push(await paintedAfter(start, expected));
    const again = await now();
    await page.locator('.search-clear').click();
    clear.push(await paintedAfter(again, works));
  }

  const scroll = [];
  let inPage = 0;
  for (let r = 0; r < runs; r++) {
    const start = await page.evaluate(() => {
      const el = document.querySelector('.work-grid-scroll');
      el.scrollTop = 0;
      return new Promise((done) =>
        requestAnimationFrame(() => {
          const t = performance.now();
          el.scrollTop = el.scrollHeight;
          done(t);
        }),
      );
    });
    scroll.push(
      await page.evaluate(
        (start) =>
          new Promise((done) => {
            const check = () => {
              const last = [...document.querySelectorAll('.work-card[data-id]')].pop();
              const box = document.querySelector('.work-grid-scroll').getBoundingClientRect();
              const r = last?.getBoundingClientRect();
              if (!r || r.bottom > box.bottom + 1 || r.bottom < box.top) return requestAnimationFrame(check);
              requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
            };
            check();
          }),
        start,
      ),
    );
    inPage = Math.max(inPage, await page.evaluate(() => document.querySelectorAll('.work-card').length));
  }

  const memory = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
  console.log(`rail "书架" to painted cards: ${stats(rail)}`);
  console.log(`fresh load of #/library to painted cards: ${stats(fresh)}`);
  console.log(`search round trip (Enter to painted results): ${stats(search)}`);
  console.log(`clearing the search to the whole shelf painted: ${stats(clear)}`);
  console.log(`scroll to the end to the last cards painted: ${stats(scroll)}; cards in the page: ${inPage} of ${works}`);
  if (memory) console.log(`page script heap: ${(memory / 1048576).toFixed(1)} MiB`);
  const listBytes = Buffer.byteLength(JSON.stringify(await call('list_projects', {})));
  console.log(`list_projects answer: ${(listBytes / 1024).toFixed(0)} KiB`);
} finally {
  await browser.close();
  serve.stop();
  rmSync(scratch, { recursive: true, force: true });
}
