// The storyboard's studio layout with a chapter of 300 shots, each with a picture (drawn by the fake provider), in
// Chromium against `tz-dev serve` (the real interface and the real command layer over loopback):
//   1. the rail's "写作" clicked on another page until the focused shot's editor is painted, and until its
//      picture is painted in the inspector's frame, beside the rail's "发布" to the static publishing page (the
//      cost of a route change on this machine), taken in turns, with the longest main-thread task of each entry;
//   2. a step to the next shot until its picture is painted;
//   3. a scroll of the timeline to its end until the last thumbnail's picture is painted;
// with the timeline's picture reads (the most at once, and how many of the 300), the thumbnails in the page and
// the page's script heap. Each timed figure is the median and the worst of RUNS tries. Nothing is asserted: the
// figures are for the record (the focused shot is meant to paint within 1 s, pictures in flight at 4 or fewer).
//
//   node bench/storyboard_studio.mjs [build-folder] [shots, default 300] [runs, default 7]
import { median, withStoryboardChapter } from './storyboard_chapter.mjs';

await withStoryboardChapter('storyboard_studio', async ({ serve, page, shots, count, runs, reads, stats, openStudio, railBeside }) => {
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

  const rail = await railBeside((start) => painted(start, 1));
  const enterEditor = rail.page.map((t) => t.editor);
  const enterPicture = rail.page.map((t) => t.picture);
  const readsOnEntry = reads.total;
  const mostOnEntry = reads.most;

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
  const last = shots[shots.length - 1].id;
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

  console.log(`rail "写作" to the focused shot's editor painted: ${stats(enterEditor)}, longest task of each entry: ${stats(rail.longest)}`);
  console.log(`rail "写作" to the focused shot's picture painted: ${stats(enterPicture)}`);
  console.log(`rail "发布" to the static publishing page painted, beside: ${stats(rail.plain)}`);
  console.log(`  ratio of the medians: editor ${(median(enterEditor) / median(rail.plain)).toFixed(2)}x, picture ${(median(enterPicture) / median(rail.plain)).toFixed(2)}x`);
  console.log(`  main-thread CPU time until painted: ${stats(rail.pageCpu)} beside ${stats(rail.plainCpu)}, ` +
    `${(median(rail.pageCpu) / median(rail.plainCpu)).toFixed(2)}x`);
  console.log(`a step to the next or previous shot to its picture painted: ${stats(steps)}`);
  console.log(`timeline scrolled to its end to the last picture painted: ${scroll.toFixed(0)} ms`);
  console.log(`pictures read: ${readsOnEntry} on entering (${runs + 1} entries), ${reads.total} in all; at most ${reads.most} in flight (${mostOnEntry} while entering)`);
  console.log(`thumbnails: ${tiles} tiles, ${thumbs} pictures in the page at the end`);
  if (memory) console.log(`page script heap: ${(memory / 1048576).toFixed(1)} MiB`);
});
