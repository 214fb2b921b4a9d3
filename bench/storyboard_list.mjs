// The storyboard's list layout with a chapter of 300 shots, each with a picture (drawn by the fake provider), in
// Chromium against `tz-dev serve` (the real interface and the real command layer over loopback):
//   1. the rail's "写作" clicked on another page until the first cards are painted with their choices usable,
//      beside the rail's "发布" to the static publishing page (the cost of a route change on this machine), taken
//      in turns, with the longest main-thread task of each entry;
//   2. a typed character in a card's field until it is on screen (the list does not block typing), beside the
//      same in a plain field of the same page (an input of no component, put above the list: the page's own
//      cost of painting a character);
//   3. a scroll through the whole list, step by step, and a jump to its end until the last card is painted;
// with the pictures read meanwhile (the most at once, and how many of the 300), the cards in the page and the
// page's script heap. Each timed figure is the median and the worst of RUNS tries. Nothing is asserted: the
// figures are for the record (entering is meant to stay under 1 s, pictures in flight at 4 or fewer).
//
//   node bench/storyboard_list.mjs [build-folder] [shots, default 300] [runs, default 7]
import { median, withStoryboardChapter } from './storyboard_chapter.mjs';

await withStoryboardChapter('storyboard_list', async ({ serve, page, shots, count, runs, reads, stats, openList, railBeside }) => {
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

  const rail = await railBeside(usable);
  const readsOnEntry = reads.total;

  // One character typed into the field `selector` until it is painted.
  const typeOnce = (selector) =>
    page.evaluate(
      (selector) =>
        new Promise((done) => {
          const input = document.querySelector(selector);
          const before = input.value;
          const t = performance.now();
          input.dispatchEvent(new KeyboardEvent('keydown', { key: '雨', bubbles: true }));
          const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
          setter.call(input, before + '雨');
          input.dispatchEvent(new Event('input', { bubbles: true }));
          const check = () => {
            const now = document.querySelector(selector);
            if (now.value !== before + '雨') return requestAnimationFrame(check);
            requestAnimationFrame(() => done(performance.now() - t));
          };
          check();
        }),
      selector,
    );
  const cardField = '.shot-card input[aria-label="场景"]';
  const plainField = 'input.bench-plain-field';
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.className = 'bench-plain-field';
    document.querySelector('.storyboard-list-head').prepend(input);
  });
  const typing = [];
  const plain = [];
  // Taken in turns, so a busy machine weighs on both alike.
  for (let r = 0; r < runs * 3; r++) {
    await page.locator(cardField).first().click();
    typing.push(await typeOnce(cardField));
    await page.locator(plainField).click();
    plain.push(await typeOnce(plainField));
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
        { start, last: shots[shots.length - 1].id },
      ),
    );
    inPage = Math.max(inPage, await page.evaluate(() => document.querySelectorAll('.shot-card').length));
  }
  await page.waitForTimeout(2000);
  const memory = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
  const thumbs = await page.evaluate(() => document.querySelectorAll('img.shot-thumb').length);

  console.log(`rail "写作" to the first cards usable: ${stats(rail.page)}, longest task of each entry: ${stats(rail.longest)}`);
  console.log(`rail "发布" to the static publishing page painted, beside: ${stats(rail.plain)}`);
  console.log(`  ratio of the medians: ${(median(rail.page) / median(rail.plain)).toFixed(2)}x`);
  console.log(`  main-thread CPU time until painted: ${stats(rail.pageCpu)} beside ${stats(rail.plainCpu)}, ` +
    `${(median(rail.pageCpu) / median(rail.plainCpu)).toFixed(2)}x`);
  console.log(`a typed character on screen: in a card ${stats(typing)}; in a plain field of the page ${stats(plain)}; ` +
    `card / plain ${(median(typing) / median(plain)).toFixed(2)}x (medians)`);
  console.log(`jump to the end to the last card painted: ${stats(jumps)}; cards in the page: ${inPage} of ${count}`);
  console.log(`pictures read: ${readsOnEntry} on entering, ${reads.total} after scrolling through all ${count}; at most ${reads.most} in flight`);
  console.log(`pictures in the page at the end: ${thumbs}`);
  if (memory) console.log(`page script heap: ${(memory / 1048576).toFixed(1)} MiB`);
});
