// The set-up both storyboard layout benchmarks share: a chapter of SHOTS shots, each with a picture drawn by the
// fake provider, served by `tz-dev serve` to a Chromium page that counts the picture reads it sends.
//   withStoryboardChapter(name, body): reads [build-folder] [shots, default 300] [runs, default 7] from the
//   command line, builds the chapter and calls body({ serve, page, shots, count, runs, reads, stats, openList,
//   openStudio, railBeside }); `reads` holds { total, most } (picture reads sent, the most in flight at once) as
//   they go.
//   railBeside(painted): the rail's "写作" clicked from the publishing page until `painted(start)` resolves (the
//   layout shown with its shots), taken in turns with the rail's "发布" clicked from the MCP page until the static
//   publishing page is painted: what a route change costs on this machine. Answers { page, plain, longest }:
//   what `painted` resolved with each time, the static page's times, and the longest main-thread task (the Long
//   Tasks API) from each click on the layout's page until its cards in view are all drawn; pageCpu and plainCpu
//   hold the main thread's CPU time of each entry until painted (Chromium's ThreadTime).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// The median and the worst of a list of times in milliseconds.
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `median ${median(s).toFixed(0)} ms, worst ${s[s.length - 1].toFixed(0)} ms`;
};

// Clicks the rail's item named `name` and answers the page's clock at the click.
const clickRail = (page, name) =>
  page.evaluate((name) => {
    const t = performance.now();
    [...document.querySelectorAll('.rail-item')].find((b) => b.textContent?.includes(name)).click();
    return t;
  }, name);

const twoFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

async function railBesideStatic(page, runs, painted) {
  await page.evaluate(() => {
    if (window.__benchLongTasks) return;
    window.__benchLongTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__benchLongTasks.push(e.duration);
    }).observe({ type: 'longtask' });
  });
  // The main thread's own CPU time (Chromium's ThreadTime), which a busy machine does not stretch as it does the
  // clock: the work an entry costs, beside the clock's figure.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const cpu = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
  const out = { page: [], plain: [], longest: [], pageCpu: [], plainCpu: [] };
  for (let r = 0; r < runs; r++) {
    await page.evaluate(() => (location.hash = '#/publish'));
    await page.locator('.publish-page').waitFor();
    await twoFrames(page);
    await page.evaluate(() => (window.__benchLongTasks.length = 0));
    let before = await cpu();
    out.page.push(await painted(await clickRail(page, '写作')));
    out.pageCpu.push((await cpu()) - before);
    // The whole entry: until no card waits to be drawn (they are drawn one a frame); long-task entries come in
    // their own task, after the paint.
    await page.waitForFunction(() => !document.querySelector('.shot-card-pending'));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    out.longest.push(await page.evaluate(() => Math.max(0, ...window.__benchLongTasks)));

    await page.evaluate(() => (location.hash = '#/mcp'));
    await page.locator('.publish-page').waitFor({ state: 'detached' });
    await twoFrames(page);
    before = await cpu();
    const start = await clickRail(page, '发布');
    out.plain.push(
      await page.evaluate(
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
    out.plainCpu.push((await cpu()) - before);
  }
  // Back on the layout for what the benchmark measures next.
  await page.evaluate(() => (location.hash = '#/workspace'));
  await painted(await page.evaluate(() => performance.now()));
  return out;
}

export async function withStoryboardChapter(name, body) {
  const build = resolve(process.argv[2] ?? 'build');
  const count = Number(process.argv[3] ?? 300);
  const runs = Number(process.argv[4] ?? 7);
  process.env.TZ_DEV ??= join(build, 'tz-dev');
  if (!existsSync(process.env.TZ_DEV)) {
    console.error(`bench/${name}.mjs: ${process.env.TZ_DEV} is not built`);
    process.exit(1);
  }
  const e2e = join(here, '..', 'tests', 'e2e');
  const { startServe, startBrowser } = await import(join(e2e, 'harness.mjs'));
  const { startFakeProvider, useFakeProvider, call } = await import(join(e2e, 'helpers.mjs'));
  const { openList, openStudio, shotDraft, storyboardWork } = await import(join(e2e, 'storyboard.mjs'));

  const scratch = mkdtempSync(join(tmpdir(), `tz-bench-${name}-`));
  // A picture of a real size: a 720x1280 test pattern, about 100 KiB as PNG.
  const picture = join(scratch, 'shot.png');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=720x1280', '-frames:v', '1', picture]);

  // TZ_BENCH_DIST: another build of the interface to serve (a folder like frontend/dist), to set two builds side by side.
  const serve = await startServe(process.env.TZ_BENCH_DIST ? { args: ['--dist', process.env.TZ_BENCH_DIST] } : {});
  const fake = await startFakeProvider({}, { args: ['--image', picture] });
  const browser = await startBrowser();
  try {
    await call(serve, 'set_config', { key: 'onboarded', value: 'true' });
    await useFakeProvider(serve, fake, 'image');
    const t0 = Date.now();
    const drafts = Array.from({ length: count }, (_, i) =>
      shotDraft(i + 1, { dialogue: i % 3 === 0 ? '你终于来了。' : '', narration: i % 2 ? '窗外雷声滚过，灯光一闪。' : '' }),
    );
    const { chapterId } = await storyboardWork(serve, { shots: drafts });
    await call(serve, 'generate_chapter_images', { chapterId });
    const done = await call(serve, 'list_storyboard_shots', { chapterId });
    console.log(`chapter of ${done.length} shots, ${done.filter((s) => s.status === 'done').length} with pictures, built in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

    const page = await browser.newPage({ viewport: { width: 1330, height: 830 } });
    // Picture reads in flight, as the page sends them.
    const reads = { total: 0, most: 0 };
    let inFlight = 0;
    const isRead = (r) => r.url().includes('/__ipc/read_storyboard_image');
    page.on('request', (r) => {
      if (!isRead(r)) return;
      reads.total += 1;
      inFlight += 1;
      reads.most = Math.max(reads.most, inFlight);
    });
    const finished = (r) => isRead(r) && (inFlight -= 1);
    page.on('requestfinished', finished);
    page.on('requestfailed', finished);

    const railBeside = (painted) => railBesideStatic(page, runs, painted);
    await body({ serve, page, shots: done, count, runs, reads, stats, openList, openStudio, railBeside });
  } finally {
    await browser.close();
    fake.stop();
    serve.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
}
