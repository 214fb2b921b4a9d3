// The storyboard's list layout with a chapter of 300 shots, each with a picture (drawn by the fake provider), in
// Chromium against `tz-dev serve` (the real interface and the real command layer over loopback):
//   1. entering the workspace from another page until the first cards are painted with their choices usable;
//   2. a typed character in a card's field until it is on screen (the list does not block typing);
//   3. a scroll through the whole list, step by step, and a jump to its end until the last card is painted;
// with the pictures read meanwhile (the most at once, and how many of the 300), the cards in the page and the
// page's script heap. Each timed figure is the median and the worst of RUNS tries. Nothing is asserted: the
// figures are for the record (entering is meant to stay under 1 s, pictures in flight at 4 or fewer).
//
//   node bench/storyboard_list.mjs [build-folder] [shots, default 300] [runs, default 7]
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
  console.error(`bench/storyboard_list.mjs: ${process.env.TZ_DEV} is not built`);
  process.exit(1);
}
const e2e = join(here, '..', 'tests', 'e2e');
const { startServe, startBrowser } = await import(join(e2e, 'harness.mjs'));
const { startFakeProvider, useFakeProvider, call } = await import(join(e2e, 'helpers.mjs'));
const { openList, shotDraft, storyboardWork } = await import(join(e2e, 'storyboard.mjs'));

const scratch = mkdtempSync(join(tmpdir(), 'tz-bench-sb-'));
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
  // Resolves once the first card's choices are in the page and enabled, two frames later.
  const usable = (start) =>
    page.evaluate(
      (start) =>
        new Promise((done) => {
          const check = () => {
            const select = document.querySelector('.shot-card .ant-select:not(.ant-select-disabled)');
            if (!select) return requestAnimationFrame(check);
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
          };
          check();
        }),
      start,
    );

  await openList({ serve }, page);
  await usable(0);

  const enter = [];
  for (let r = 0; r < runs; r++) {
    await page.evaluate(() => (location.hash = '#/publish'));
    await page.locator('.publish-page').waitFor();
    const start = await page.evaluate(() => {
      const t = performance.now();
      location.hash = '#/workspace';
      return t;
    });
    enter.push(await usable(start));
  }
  const readsOnEntry = reads;

  const typing = [];
  const field = page.locator('.shot-card input[aria-label="场景"]').first();
  for (let r = 0; r < runs; r++) {
    await field.click();
    typing.push(
      await page.evaluate(
        () =>
          new Promise((done) => {
            const input = document.querySelector('.shot-card input[aria-label="场景"]');
            const before = input.value;
            const t = performance.now();
            input.dispatchEvent(new KeyboardEvent('keydown', { key: '雨', bubbles: true }));
            const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
            setter.call(input, before + '雨');
            input.dispatchEvent(new Event('input', { bubbles: true }));
            const check = () => {
              const now = document.querySelector('.shot-card input[aria-label="场景"]');
              if (now.value !== before + '雨') return requestAnimationFrame(check);
              requestAnimationFrame(() => done(performance.now() - t));
            };
            check();
          }),
      ),
    );
  }
  await page.locator('.storyboard-toolbar').click({ position: { x: 2, y: 2 } });

  // Through the list a screen at a time, then a jump to the end.

  await page.evaluate(
    () =>
      new Promise((done) => {
        const el = document.querySelector('.storyboard-cards');
        const step = () => {
          if (el.scrollTop + el.clientHeight >= el.scrollHeight - 2) return done();
          el.scrollTop += el.clientHeight;
          setTimeout(step, 30);
        };
        step();
      }),
  );
  const jumps = [];
  let inPage = 0;
  for (let r = 0; r < runs; r++) {
    const start = await page.evaluate(
      () =>
        new Promise((done) => {
          const el = document.querySelector('.storyboard-cards');
          el.scrollTop = 0;
          requestAnimationFrame(() => {
            const t = performance.now();
            el.scrollTop = el.scrollHeight;
            done(t);
          });
        }),
    );
    jumps.push(
      await page.evaluate(
        ({ start, last }) =>
          new Promise((done) => {
            const check = () => {
              const card = document.querySelector(`.shot-card[data-shot-id="${last}"]`);
              const box = document.querySelector('.storyboard-cards').getBoundingClientRect();
              const r = card?.getBoundingClientRect();
              if (!r || r.top > box.bottom) return requestAnimationFrame(check);
              requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
            };
            check();
          }),
        { start, last: done[done.length - 1].id },
      ),
    );
    inPage = Math.max(inPage, await page.evaluate(() => document.querySelectorAll('.shot-card').length));
  }
  await page.waitForTimeout(2000);
  const memory = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
  const thumbs = await page.evaluate(() => document.querySelectorAll('img.shot-thumb').length);

  console.log(`entering the workspace to the first cards usable: ${stats(enter)}`);
  console.log(`a typed character on screen: ${stats(typing)}`);
  console.log(`jump to the end to the last card painted: ${stats(jumps)}; cards in the page: ${inPage} of ${count}`);
  console.log(`pictures read: ${readsOnEntry} on entering, ${reads} after scrolling through all ${count}; at most ${most} in flight`);
  console.log(`pictures in the page at the end: ${thumbs}`);
  if (memory) console.log(`page script heap: ${(memory / 1048576).toFixed(1)} MiB`);
} finally {
  await browser.close();
  fake.stop();
  serve.stop();
  rmSync(scratch, { recursive: true, force: true });
}
