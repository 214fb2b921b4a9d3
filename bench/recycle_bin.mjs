// The library's recycle bin holding 2,000 deleted works, in Chromium against `tz-dev serve` (the real interface
// and the real command layer over loopback):
//   1. a click on "回收站" until the bin's rows are painted, with the longest main-thread task meanwhile and the
//      number of rows in the page;
//   2. a click on a row's "恢复" until the row has left the bin and the work is on the shelf, with the longest
//      main-thread task meanwhile.
// Each figure is the median and the worst of RUNS tries. Nothing is asserted: the figures are for the record
// (no main-thread task is meant to take over 200 ms).
//
//   node bench/recycle_bin.mjs [build-folder] [works, default 2000] [runs, default 5]
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? 'build');
const works = Number(process.argv[3] ?? 2000);
const runs = Number(process.argv[4] ?? 5);
process.env.TZ_DEV ??= join(build, 'tz-dev');
if (!existsSync(process.env.TZ_DEV)) {
  console.error(`bench/recycle_bin.mjs: ${process.env.TZ_DEV} is not built`);
  process.exit(1);
}
const { startServe, startBrowser } = await import(join(here, '..', 'tests', 'e2e', 'harness.mjs'));

const serve = await startServe();
const browser = await startBrowser();
try {
  const call = async (cmd, args) => {
    const r = await serve.invoke(cmd, args);
    if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
    return r.data;
  };
  await call('set_config', { key: 'onboarded', value: 'true' });
  const t0 = Date.now();
  for (let i = 0; i < works; i += 16) {
    await Promise.all(
      Array.from({ length: Math.min(16, works - i) }, async (_, k) => {
        const n = i + k;
        const id = await call('create_project', {
          input: { title: `${['长夜', '星河', '孤城', '雪落', '归途'][n % 5]}尽头 第${n}部`, genre: '玄幻', summary: `第 ${n} 个故事。` },
        });
        await call('delete_project', { id });
      }),
    );
  }
  console.log(`recycle bin of ${works} works built in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

  const page = await browser.newPage({ viewport: { width: 1330, height: 830 } });
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return `median ${s[Math.floor(s.length / 2)].toFixed(0)} ms, worst ${s[s.length - 1].toFixed(0)} ms`;
  };
  // Resolves with the time from `start` once `ready()` holds in the page and two frames have been painted.
  const until = (start, ready) =>
    page.evaluate(
      ({ start, ready }) =>
        new Promise((done) => {
          const test = new Function(`return (${ready})()`);
          const check = () => {
            if (!test()) return requestAnimationFrame(check);
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
          };
          check();
        }),
      { start, ready: ready.toString() },
    );
  const longestSince = (start) =>
    page.evaluate((start) => Math.max(0, ...window.__tasks.filter(([t, d]) => t + d >= start).map(([, d]) => d)), start);
  const clickBin = () =>
    page.evaluate(() => {
      const t = performance.now();
      [...document.querySelectorAll('.library-tools button')].find((b) => b.textContent?.trim() === '回收站').click();
      return t;
    });

  const open = [];
  const openTasks = [];
  const restore = [];
  const restoreTasks = [];
  let rows = 0;
  for (let r = 0; r < runs; r++) {
    // A fresh page each round; the bin's module is loaded (and the bin shown once) before the clock starts.
    await page.goto('about:blank');
    await page.goto(serve.url + '#/library');
    await page.locator('.library-page').waitFor();
    await clickBin();
    await page.locator('.ant-drawer-open .bin-row').first().waitFor();
    await page.locator('.ant-drawer-close').click();
    await page.locator('.ant-drawer-open').waitFor({ state: 'detached' });
    // Every main-thread task over 50 ms from now on, kept by the page.
    await page.evaluate(() => {
      window.__tasks = [];
      new PerformanceObserver((list) => window.__tasks.push(...list.getEntries().map((e) => [e.startTime, e.duration]))).observe({
        type: 'longtask',
      });
    });

    const start = await clickBin();
    open.push(await until(start, () => document.querySelectorAll('.ant-drawer-open .bin-row').length > 0));
    openTasks.push(await longestSince(start));
    rows = Math.max(rows, await page.evaluate(() => document.querySelectorAll('.bin-row').length));

    const restoring = await page.evaluate(() => {
      const row = document.querySelector('.ant-drawer-open .bin-row');
      window.__restoring = row.dataset.id;
      const t = performance.now();
      [...row.querySelectorAll('button')].find((b) => b.textContent?.replace(/\s/g, '') === '恢复').click();
      return t;
    });
    restore.push(
      await until(
        restoring,
        () =>
          !document.querySelector(`.bin-row[data-id="${window.__restoring}"]`) &&
          !!document.querySelector(`.work-card[data-id="${window.__restoring}"]`),
      ),
    );
    restoreTasks.push(await longestSince(restoring));
    // The restored work goes back to the bin for the next round.
    await call('delete_project', { id: Number(await page.evaluate(() => window.__restoring)) });
  }
  console.log(`"回收站" to painted rows: ${stats(open)}; longest main-thread task ${stats(openTasks)}; rows in the page: ${rows} of ${works}`);
  console.log(`"恢复" to the row gone and the work on the shelf: ${stats(restore)}; longest main-thread task ${stats(restoreTasks)}`);
} finally {
  await browser.close();
  serve.stop();
}
