// The storyboard's studio layout with a chapter of 300 shots, each with a picture (drawn by the fake provider), in
// Chromium against `tz-dev serve` (the real interface and the real command layer over loopback):
//   1. entering the workspace from another page until the focused shot's editor is painted, and until its
//      picture is painted in the inspector's frame;
//   2. a step to the next shot until its picture is painted;
//   3. a scroll of the timeline to its end until the last thumbnail's picture is painted;
// with the timeline's picture reads (the most at once, and how many of the 300), the thumbnails in the page and
// the page's script heap. Each timed figure is the median and the worst of RUNS tries. Nothing is asserted: the
// figures are for the record (the focused shot is meant to paint within 1 s, pictures in flight at 4 or fewer).
//
//   node bench/storyboard_studio.mjs [build-folder] [shots, default 300] [runs, default 7]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? 'build');
const count = Number(process.argv[3] ?? 300);
const runs = Number(process.argv[4] ?? 7);
process.env.TZ_DEV ??= join(build, 'tz-dev');
if (!existsSync(process.env.TZ_DEV)) {
  console.error(`bench/storyboard_studio.mjs: ${process.env.TZ_DEV} is not built`);
  process.exit(1);
}
const e2e = join(here, '..', 'tests', 'e2e');
const { startServe, startBrowser } = await import(join(e2e, 'harness.mjs'));
const { startFakeProvider, useFakeProvider, call } = await import(join(e2e, 'helpers.mjs'));
const { openStudio, shotDraft, storyboardWork } = await import(join(e2e, 'storyboard.mjs'));

const scratch = mkdtempSync(join(tmpdir(), 'tz-bench-studio-'));
// A picture of a real size: a 720x1280 test pattern, about 100 KiB as PNG.
const picture = join(scratch, 'shot.png');
execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=720x1280', '-frames:v', '1', picture]);

const serve = await startServe();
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
  let inFlight = 0;
  let most = 0;
  let reads = 0;
  const isRead = (r) => r.url().includes('/__ipc/read_storyboard_image');
  page.on('request', (r) => {
    if (!isRead(r)) return;
    reads += 1;
    inFlight += 1;
    most = Math.max(most, inFlight);
  });
  const finished = (r) => isRead(r) && (inFlight -= 1);
  page.on('requestfinished', finished);
  page.on('requestfailed', finished);

  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return `median ${s[Math.floor(s.length / 2)].toFixed(0)} ms, worst ${s[s.length - 1].toFixed(0)} ms`;
  };
  // Resolves with the times from `start` until a selector's element is painted: the editor of shot `no`, and the
  // inspector's picture loaded; each two frames after it is in the page.
  const painted = (start, no) =>
    page.evaluate(
      ({ start, no }) =>
        new Promise((done) => {
          const out = {};
          const check = () => {
            const head = document.querySelector('.studio-editor-title');
            if (out.editor === undefined && head && head.textContent === `片段 ${no}`) out.editor = performance.now() - start;
            const img = document.querySelector('.studio-frame img');
            if (out.editor !== undefined && out.picture === undefined && img && img.complete && img.naturalWidth > 0) {
              out.picture = performance.now() - start;
            }
            if (out.picture === undefined) return requestAnimationFrame(check);
            requestAnimationFrame(() => requestAnimationFrame(() => done(out)));
          };
          check();
        }),
      { start, no },
    );

  await openStudio({ serve }, page);
  await painted(0, 1);

  const enterEditor = [];
  const enterPicture = [];
  for (let r = 0; r < runs; r++) {
    await page.evaluate(() => (location.hash = '#/publish'));
    await page.locator('.publish-page').waitFor();
    const start = await page.evaluate(() => {
      const t = performance.now();
      location.hash = '#/workspace';
      return t;
    });
    const t = await painted(start, 1);
    enterEditor.push(t.editor);
    enterPicture.push(t.picture);
  }
  const readsOnEntry = reads;
  const mostOnEntry = most;

  // A step on and back, each until the new shot's picture is painted.
  const steps = [];
  for (let r = 0; r < runs; r++) {
    for (const [button, no] of [
      ['下一镜', 2],
      ['上一镜', 1],
    ]) {
      const start = await page.evaluate((name) => {
        const b = [...document.querySelectorAll('.studio-editor-tools button')].find((x) => x.textContent.includes(name));
        const t = performance.now();
        b.click();
        return t;
      }, button);
      steps.push((await painted(start, no)).picture);
    }
  }

  // The timeline scrolled to its end until the last thumbnail shows its picture.
  const last = done[done.length - 1].id;
  const scroll = await page.evaluate(
    (last) =>
      new Promise((done) => {
        const strip = document.querySelector('.studio-timeline-strip');
        const t = performance.now();
        strip.scrollLeft = strip.scrollWidth;
        const check = () => {
          const img = document.querySelector(`.studio-thumb[data-shot-id="${last}"] img`);
          if (!img || !img.complete || img.naturalWidth === 0) return requestAnimationFrame(check);
          requestAnimationFrame(() => done(performance.now() - t));
        };
        check();
      }),
    last,
  );
  await page.waitForTimeout(1500);
  const thumbs = await page.evaluate(() => document.querySelectorAll('.studio-thumb img').length);
  const tiles = await page.evaluate(() => document.querySelectorAll('.studio-thumb[data-index]').length);
  const memory = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);

  console.log(`entering the workspace to the focused shot's editor painted: ${stats(enterEditor)}`);
  console.log(`entering the workspace to the focused shot's picture painted: ${stats(enterPicture)}`);
  console.log(`a step to the next or previous shot to its picture painted: ${stats(steps)}`);
  console.log(`timeline scrolled to its end to the last picture painted: ${scroll.toFixed(0)} ms`);
  console.log(`pictures read: ${readsOnEntry} on entering (${runs + 1} entries), ${reads} in all; at most ${most} in flight (${mostOnEntry} while entering)`);
  console.log(`thumbnails: ${tiles} tiles, ${thumbs} pictures in the page at the end`);
  if (memory) console.log(`page script heap: ${(memory / 1048576).toFixed(1)} MiB`);
} finally {
  await browser.close();
  fake.stop();
  serve.stop();
  rmSync(scratch, { recursive: true, force: true });
}
