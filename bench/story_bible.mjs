// The story bible page with 500 characters, each with a portrait, in Chromium against `tz-dev serve` (the real
// interface and the real command layer over loopback):
//   1. from another page, a click on the rail's "设定集" until the first character cards are painted (and its
//      longest task), beside a click on "发布" until the static publishing page is painted;
//   2. a fresh load of the page (the whole interface started) until the cards are painted;
//   3. from the world-building tab, a click on the character tab until the cards are painted;
//   4. the portraits: how many are read for the first screenful, the most reads in flight at once, and the time
//      until every card in view shows its portrait;
//   5. a scroll to the end until the last cards are painted with their portraits, and the reads it took.
// Each timed figure is the median and the worst of RUNS tries. Nothing is asserted: the figures are for the
// record (the tab's first paint is meant to stay under 500 ms, the reads in flight at a few).
//
//   node bench/story_bible.mjs [build-folder] [characters, default 500] [runs, default 7]
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? 'build');
const count = Number(process.argv[3] ?? 500);
const runs = Number(process.argv[4] ?? 7);
process.env.TZ_DEV ??= join(build, 'tz-dev');
if (!existsSync(process.env.TZ_DEV)) {
  console.error(`bench/story_bible.mjs: ${process.env.TZ_DEV} is not built`);
  process.exit(1);
}
const { startServe, startBrowser } = await import(join(here, '..', 'tests', 'e2e', 'harness.mjs'));

// A portrait-sized PNG (384x512, noisy so it does not compress away: some 590 KB), as a generated portrait is.
function portraitPng(width = 384, height = 512) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  let seed = 7;
  for (let y = 0; y < height; y++) {
    const at = y * (width * 3 + 1);
    for (let x = 1; x <= width * 3; x++) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      rows[at + x] = (seed >>> 24) & 0xff;
    }
  }
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([sig, chunk('IHDR', ihdr), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

const ROLES = ['主角', '反派', '配角', '导师', '其他'];
// TZ_BENCH_DIST: another build of the interface to serve (a folder like frontend/dist), to set two builds side by side.
const serve = await startServe(process.env.TZ_BENCH_DIST ? { args: ['--dist', process.env.TZ_BENCH_DIST] } : {});
const browser = await startBrowser();
const scratch = mkdtempSync(join(tmpdir(), 'tz-bench-bible-'));
try {
  const picture = join(scratch, 'portrait.png');
  const png = portraitPng();
  writeFileSync(picture, png);
  const call = async (cmd, args) => {
    const r = await serve.invoke(cmd, args);
    if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
    return r.data;
  };
  await call('set_config', { key: 'onboarded', value: 'true' });
  const projectId = await call('create_project', { input: { title: '群像', genre: '玄幻', content_type: 'novel' } });
  await call('set_config', { key: 'last_project_id', value: String(projectId) });
  const t0 = Date.now();
  for (let i = 0; i < count; i += 16) {
    await Promise.all(
      Array.from({ length: Math.min(16, count - i) }, async (_, k) => {
        const n = i + k;
        const id = await call('create_character', {
          input: {
            project_id: projectId,
            name: `${['林', '白', '苏', '周', '沈'][n % 5]}第${n}`,
            role: ROLES[n % ROLES.length],
            one_liner: `第 ${n} 位登场的人物，来自北城`,
            appearance: '黑发金瞳，身形修长，常着一袭旧青衫，腰间挂断剑',
            relations: '与主角亦敌亦友',
            traits: ['冷峻', '寡言', '剑客'],
          },
        });
        await call('set_character_voice', { characterId: id, voiceId: n % 3 ? 'alex' : '__ai__' });
        await call('import_character_ref_image', { characterId: id, srcPath: picture });
      }),
    );
  }
  await call('create_worldbuilding', { input: { project_id: projectId, category: '地点', term: '北城', description: '雪中孤城' } });
  console.log(`bible of ${count} characters with ${(png.length / 1024).toFixed(0)} KiB portraits built in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

  const page = await browser.newPage({ viewport: { width: 1330, height: 830 } });
  // Counts the page's portrait reads: how many were sent and the most in flight at once.
  await page.addInitScript(() => {
    const reads = { sent: 0, inFlight: 0, most: 0 };
    window.__portraitReads = reads;
    const fetch0 = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const url = typeof input === 'string' ? input : input.url;
      if (!url.includes('/__ipc/read_character_ref_image')) return fetch0(input, init);
      reads.sent += 1;
      reads.inFlight += 1;
      reads.most = Math.max(reads.most, reads.inFlight);
      return fetch0(input, init).finally(() => (reads.inFlight -= 1));
    };
  });
  // The page's long tasks (over 50 ms), with their start and duration.
  await page.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, ms: e.duration });
    }).observe({ type: 'longtask', buffered: true });
  });
  const longestTaskSince = (start) =>
    page.evaluate((start) => Math.max(0, ...window.__longTasks.filter((t) => t.start >= start).map((t) => t.ms)), start);
  const reads = () => page.evaluate(() => ({ ...window.__portraitReads }));
  const resetReads = () => page.evaluate(() => Object.assign(window.__portraitReads, { sent: 0, most: 0 }));
  // Resolves once character cards are in the page and two frames have been painted.
  const cardsPaintedAfter = (start) =>
    page.evaluate(
      (start) =>
        new Promise((done) => {
          const check = () => {
            if (!document.querySelector('.bible-card')) return requestAnimationFrame(check);
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
          };
          check();
        }),
      start,
    );
  // Resolves once every card inside the list's view shows its portrait.
  const portraitsInViewAfter = (start) =>
    page.evaluate(
      (start) =>
        new Promise((done) => {
          const check = () => {
            const box = document.querySelector('.bible-grid-scroll')?.getBoundingClientRect();
            const cards = [...document.querySelectorAll('.bible-card')].filter((c) => {
              const r = c.getBoundingClientRect();
              return box && r.bottom > box.top && r.top < box.bottom;
            });
            const shown = cards.filter((c) => c.querySelector('.bible-portrait-thumb img')?.complete);
            if (cards.length === 0 || shown.length < cards.length) return requestAnimationFrame(check);
            requestAnimationFrame(() => done({ ms: performance.now() - start, cards: cards.length }));
          };
          check();
        }),
      start,
    );
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return `median ${s[Math.floor(s.length / 2)].toFixed(0)} ms, worst ${s[s.length - 1].toFixed(0)} ms`;
  };
  const clickRail = (label) =>
    page.evaluate((label) => {
      const t = performance.now();
      [...document.querySelectorAll('.rail-item')].find((b) => b.textContent?.includes(label)).click();
      return t;
    }, label);

  await page.goto(serve.url + '#/story-bible');
  await cardsPaintedAfter(0);
  await portraitsInViewAfter(0);

  const fresh = [];
  const firstReads = [];
  const portraitsShown = [];
  for (let r = 0; r < runs; r++) {
    await page.goto('about:blank');
    const at = Date.now();
    await page.goto(serve.url + '#/story-bible', { waitUntil: 'commit' });
    await cardsPaintedAfter(0);
    fresh.push(Date.now() - at);
    const shown = await portraitsInViewAfter(0);
    portraitsShown.push(shown.ms);
    firstReads.push({ ...(await reads()), cards: shown.cards });
  }

  // The rail's "设定集" beside what a route change costs on this machine: the rail's "发布" to the (static)
  // publishing page painted, in alternate runs.
  const rail = [];
  const plain = [];
  const railTasks = [];
  for (let r = 0; r < runs; r++) {
    await page.evaluate(() => (location.hash = '#/publish'));
    await page.locator('.publish-page').waitFor();
    const start = await clickRail('设定集');
    rail.push(await cardsPaintedAfter(start));
    // Long-task entries come in their own task, after the paint.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    railTasks.push(await longestTaskSince(start));
    await page.evaluate(() => (location.hash = '#/mcp'));
    await page.locator('.publish-page').waitFor({ state: 'detached' });
    await page.locator('.bible-card').first().waitFor({ state: 'detached' });
    const at = await clickRail('发布');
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
        at,
      ),
    );
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  await cardsPaintedAfter(await clickRail('设定集'));

  const tab = [];
  for (let r = 0; r < runs; r++) {
    await page.getByRole('tab', { name: /世界观/ }).click();
    await page.locator('.bible-world-card').first().waitFor();
    const start = await page.evaluate(() => {
      const t = performance.now();
      [...document.querySelectorAll('.ant-tabs-tab-btn')].find((b) => b.textContent?.startsWith('角色')).click();
      return t;
    });
    tab.push(await cardsPaintedAfter(start));
  }

  const scroll = [];
  const scrollReads = [];
  let inPage = 0;
  for (let r = 0; r < runs; r++) {
    await page.evaluate(() => (document.querySelector('.bible-grid-scroll').scrollTop = 0));
    await portraitsInViewAfter(0);
    await resetReads();
    const start = await page.evaluate(
      () =>
        new Promise((done) =>
          requestAnimationFrame(() => {
            const el = document.querySelector('.bible-grid-scroll');
            const t = performance.now();
            el.scrollTop = el.scrollHeight;
            done(t);
          }),
        ),
    );
    scroll.push((await portraitsInViewAfter(start)).ms);
    scrollReads.push(await reads());
    inPage = Math.max(inPage, await page.evaluate(() => document.querySelectorAll('.bible-card').length));
  }

  const most = (xs, k) => Math.max(...xs.map((x) => x[k]));
  console.log(`rail "设定集" to painted character cards: ${stats(rail)}; longest task of each entry: ${stats(railTasks)}`);
  console.log(
    `rail "发布" to the painted publishing page (static), for comparison: ${stats(plain)}; ` +
      `the story bible takes ${(median(rail) / median(plain)).toFixed(2)}x`,
  );
  console.log(`fresh load of #/story-bible to painted cards: ${stats(fresh)}`);
  console.log(`world-building tab to character tab painted: ${stats(tab)}`);
  console.log(
    `portraits of the first screen: all ${firstReads[0].cards} cards in view show theirs after ${stats(portraitsShown)}; ` +
      `reads sent ${most(firstReads, 'sent')} of ${count}, at most ${most(firstReads, 'most')} in flight`,
  );
  console.log(
    `scroll to the end until the last cards show their portraits: ${stats(scroll)}; reads ${most(scrollReads, 'sent')}, ` +
      `at most ${most(scrollReads, 'most')} in flight; cards in the page: ${inPage} of ${count}`,
  );
  const listBytes = Buffer.byteLength(JSON.stringify(await call('list_characters', { projectId })));
  console.log(`list_characters answer: ${(listBytes / 1024).toFixed(0)} KiB`);
} finally {
  await browser.close();
  serve.stop();
  rmSync(scratch, { recursive: true, force: true });
}
