// The page side of the real-window walk (real_window_walk.mjs), injected by the window shell after its page
// watcher. It goes where a user goes, at the smallest window size and at 1920x1080: every route, the writing
// page with a chapter typed into, the storyboard's studio with pictures and a timeline drag, the settings
// list. Each view is checked for controls whose boxes overlap or are cut off by a box that does not scroll,
// and saved as a screenshot. Reports go to the watcher's handler: "act ..." asks the walk's driver for real
// input (it does it with the X server's own input events; this side waits for the effect), "problem ..." fails
// the walk, "tour-done" ends it.
(function () {
  'use strict';
  if (window.top !== window || window.__tzTour) return;
  Object.defineProperty(window, '__tzTour', { value: true });
  const handler = window.webkit.messageHandlers.tzProbe;
  const report = (text) => handler.postMessage(String(text));
  let where = 'start';
  let problems = 0;
  const problem = (kind, text) => {
    problems += 1;
    report(`problem ${kind} [${where}]: ${String(text).replace(/\s+/g, ' ').slice(0, 600)}`);
  };
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  // Waits for a condition, looking at every frame (and at least every 50 ms); fails the walk after `ms`.
  async function until(what, cond, ms = 45000) {
    const end = performance.now() + ms;
    for (;;) {
      let v;
      try {
        v = await cond();
      } catch (e) {
        v = false;
      }
      if (v) return v;
      if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
      await Promise.race([frame(), pause(50)]);
    }
  }
  // Everything the page sent the shell before has been handled (a screenshot taken, a report printed).
  const shellCaughtUp = () => window.__TZ__.app.getVersion();

  const visible = (el) => {
    if (!el || !el.isConnected) return false;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return false;
    const cs = getComputedStyle(el);
    return cs.visibility !== 'hidden' && cs.display !== 'none' && Number(cs.opacity) > 0.05;
  };
  const byText = (selector, text, root = document) =>
    Array.from(root.querySelectorAll(selector)).find((el) => el.textContent.trim() === text && visible(el));

  // The page has loaded and stopped changing: no waiting mark, no spinner, no mutation for 400 ms.
  async function settle() {
    await until('the page to load', () => !document.querySelector('.root-wait'));
    let last = performance.now();
    const mo = new MutationObserver(() => (last = performance.now()));
    mo.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    try {
      await until(
        'the page to settle',
        () => !document.querySelector('.ant-spin-spinning, .ant-skeleton-active') && performance.now() - last > 400,
        20000,
      ).catch(() => {});  // a page that keeps animating is still checked
    } finally {
      mo.disconnect();
    }
    await frame();
    await frame();
  }

  // Controls as a user sees them: their visible part inside every box that clips them.
  const CONTROLS =
    'button, a[href], input:not([type="hidden"]), textarea, select, [role="button"], [role="tab"], ' +
    '[role="switch"], [role="checkbox"], [role="radio"], [role="menuitem"], .ant-select, [contenteditable="true"]';
  const TRANSIENT = '.ant-tooltip, .ant-popover, .ant-dropdown, .ant-message, .ant-notification, .ant-select-dropdown';
  function visibleBox(el) {
    let r = el.getBoundingClientRect();
    let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    const whole = { ...box };
    let cut = null;
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const ar = a.getBoundingClientRect();
      const clipped = {
        left: Math.max(box.left, ar.left),
        top: Math.max(box.top, ar.top),
        right: Math.min(box.right, ar.right),
        bottom: Math.min(box.bottom, ar.bottom),
      };
      const scrollsX = /(auto|scroll)/.test(cs.overflowX), scrollsY = /(auto|scroll)/.test(cs.overflowY);
      const lostX = box.right - box.left - Math.max(0, clipped.right - clipped.left);
      const lostY = box.bottom - box.top - Math.max(0, clipped.bottom - clipped.top);
      // Cut by a box that does not scroll, where the user cannot bring the rest into view; or cut at the side
      // of a column that scrolls up and down (a strip made to scroll sideways is fine).
      const sideways = scrollsX && !scrollsY;
      if (!cut && !a.closest('.ant-tabs-nav, .ant-select-selector') &&
          ((lostX > 2 && !sideways) || (lostY > 2 && !scrollsY))) cut = a;
      box = clipped;
      if (box.right - box.left < 1 || box.bottom - box.top < 1) return { box: null, whole, cut: null };
    }
    box = {
      left: Math.max(box.left, 0),
      top: Math.max(box.top, 0),
      right: Math.min(box.right, window.innerWidth),
      bottom: Math.min(box.bottom, window.innerHeight),
    };
    if (box.right - box.left < 1 || box.bottom - box.top < 1) return { box: null, whole, cut: null };
    return { box, whole, cut };
  }
  const label = (el) =>
    `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).slice(0, 2).join('.') : ''}` +
    ` "${(el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || '').trim().slice(0, 24)}"`;

  function checkLayout(view) {
    const els = Array.from(document.querySelectorAll(CONTROLS)).filter((el) => visible(el) && !el.closest(TRANSIENT));
    const boxes = [];
    for (const el of els) {
      const { box, cut } = visibleBox(el);
      if (!box) continue;
      if (cut) problem('clipped', `${view}: ${label(el)} is cut off by ${label(cut)}`);
      boxes.push({ el, box });
    }
    let found = 0;
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i], b = boxes[j];
        if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
        const w = Math.min(a.box.right, b.box.right) - Math.max(a.box.left, b.box.left);
        const h = Math.min(a.box.bottom, b.box.bottom) - Math.max(a.box.top, b.box.top);
        // Joined button groups share a 1 px border.
        if (w > 2 && h > 2 && found++ < 8) problem('overlap', `${view}: ${label(a.el)} and ${label(b.el)} overlap by ${w.toFixed(0)}x${h.toFixed(0)} px`);
      }
    }
    // Short status texts (a word count, a label) that break over several lines.
    for (const el of document.querySelectorAll('body *')) {
      if (el.children.length || !visible(el) || el.closest(TRANSIENT)) continue;
      const text = el.textContent.trim();
      if (!text || text.length > 12) continue;
      const cs = getComputedStyle(el);
      const line = parseFloat(cs.lineHeight) || parseFloat(cs.fontSize) * 1.5;
      const r = el.getBoundingClientRect();
      if (cs.display.startsWith('inline') && r.height > line * 2.2 && r.width < parseFloat(cs.fontSize) * 4) {
        problem('wrapped', `${view}: "${text}" breaks over ${Math.round(r.height / line)} lines`);
      }
    }
  }

  async function look(view, size) {
    where = `${view} ${size}`;
    checkLayout(view);
    report(`shot ${size}-${view.replace(/[^a-z0-9-]/gi, '_')}`);
    await shellCaughtUp();
  }

  async function resize(w, h) {
    report(`act resize ${w} ${h}`);
    await until(`the window at ${w}x${h}`, () => window.innerWidth === w && window.innerHeight === h, 30000);
    await frame();
  }

  // A route's page has replaced the one before (the router keeps the old page up while the new one loads).
  async function goTo(route) {
    where = route;
    if (window.location.hash !== '#' + route) {
      const page = () => document.querySelector('.page-area > *');
      const before = page();
      window.location.hash = '#' + route;
      await until(`the page of ${route}`, () => page() && page() !== before && !page().classList.contains('root-wait'));
    }
    await settle();
  }

  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  };

  // The writing page: a chapter of the 30 is opened and typed into with real keys; the text is stored.
  async function writeInChapter() {
    await goTo('/workspace');
    where = 'writing';
    await showText();
    const row = await until('the chapter list', () => {
      const rows = Array.from(document.querySelectorAll('.ws-chapter')).filter(visible);
      return rows.length && rows;
    });
    if (row.length < 30) problem('data', `the chapter list shows ${row.length} chapters, not 30`);
    const target = row.find((r) => r.textContent.includes('第三章')) || row[2];
    target.click();
    const editor = await until('the editor', () => {
      const el = document.querySelector('.cm-content, .ws-editor textarea, textarea.ws-editor');
      return visible(el) && el;
    });
    const [x, y] = centre(editor);
    report(`act click ${x} ${y}`);
    await until('the editor to take the caret', () => editor.contains(document.activeElement) || document.activeElement === editor);
    const typed = 'Xue ye li ta tui kai men';
    report(`act type ${typed}`);
    await until('the typed text in the editor', () => (editor.value ?? editor.textContent).includes(typed));
    const projectId = Number(await window.__TZ__.invoke('get_config', { key: 'last_project_id' }));
    const chapters = await window.__TZ__.invoke('list_chapters', { projectId });
    const chapter = chapters.find((c) => c.title === '第三章');
    await until('the typed text to be stored', async () => (await window.__TZ__.invoke('get_chapter', { id: chapter.id })).content.includes(typed), 30000);
  }

  // The writing page shows the chapter's text (it opens in the view it was left in).
  async function showText() {
    const text = await until('the view switch', () => document.querySelector('.ws-chapter') || byText('.ant-segmented-item-label', '正文'));
    if (!text.classList.contains('ws-chapter')) {
      text.click();
      await until('the chapter list', () => visible(document.querySelector('.ws-chapter')));
    }
  }

  // The storyboard's studio layout of the first chapter, with its pictures painted.
  async function openStudio() {
    await goTo('/workspace');
    where = 'studio';
    await showText();
    const first = await until('the first chapter', () => Array.from(document.querySelectorAll('.ws-chapter')).find((r) => visible(r) && r.textContent.includes('第一章')));
    first.click();
    if (!document.querySelector('.storyboard-studio')) {
      const view = await until('the storyboard switch', () => byText('.ant-segmented-item-label', '分镜'));
      view.click();
      const studio = await until('the layout switch', () => document.querySelector('.storyboard-studio') || byText('.ant-segmented-item-label', '编排'));
      if (!studio.classList?.contains('storyboard-studio')) studio.click();
    }
    await until('the studio', () => visible(document.querySelector('.storyboard-studio')));
    await until('the timeline pictures', () => {
      const imgs = Array.from(document.querySelectorAll('.studio-thumb img'));
      return imgs.length >= 4 && imgs.every((i) => i.complete && i.naturalWidth > 0);
    });
    await settle();
  }

  // The fourth tile dragged onto the second with the real pointer; then the pointer rests and moves a little
  // over the tiles: WebKit's own tooltip must never show (the shell reports it if it does).
  async function dragTile() {
    where = 'timeline drag';
    const tiles = () => Array.from(document.querySelectorAll('.studio-thumb[data-index]'));
    const moved = tiles()[3].dataset.shotId;
    const [x1, y1] = centre(tiles()[3]);
    const [x2, y2] = centre(tiles()[1]);
    report(`act drag ${x1} ${y1} ${x2} ${y2}`);
    await until('the dragged shot in its new place', () => tiles()[1] && tiles()[1].dataset.shotId === moved);
    let moves = 0;
    const onMove = () => (moves += 1);
    document.addEventListener('pointermove', onMove, true);
    for (const [x, y] of [[x2 + 6, y2 + 4], [x1, y1], [x2, y2]]) {
      const before = moves;
      report(`act move ${x} ${y}`);
      await until(`the pointer to move to ${x},${y}`, () => moves > before);
    }
    document.removeEventListener('pointermove', onMove, true);
    // Past the native tooltip's delay, with the pointer resting on a tile.
    await pause(1200);
    await shellCaughtUp();
  }

  // Settings: a click on "关于" leaves "关于" active once the smooth scroll and the quiet time are over.
  async function settingsAbout() {
    await goTo('/settings');
    where = 'settings about';
    const item = await until('the section list', () => byText('.settings-nav-item', '关于'));
    item.click();
    const body = document.querySelector('.settings-body');
    let top = -1, still = 0;
    const clicked = performance.now();
    await until('the scroll to end', () => {
      still = body.scrollTop === top ? still + 1 : 0;
      top = body.scrollTop;
      return still >= 10 && performance.now() - clicked > 1000;
    });
    const head = document.querySelector('.settings-head').textContent.trim();
    if (head !== '设置 · 关于') problem('scroll-spy', `after a click on 关于 the header reads "${head}"`);
  }

  async function tour(routes) {
    await until('the interface', () => window.__TZ__ && document.querySelector('.rail'), 60000);
    await settle();
    for (const [w, h] of [[900, 600], [1920, 1080]]) {
      const size = `${w}x${h}`;
      await resize(w, h);
      for (const route of routes) {
        await goTo(route);
        await look(route, size);
      }
      await openStudio();
      await look('studio', size);
    }
    await writeInChapter();
    await openStudio();
    await dragTile();
    await settingsAbout();
    where = 'end';
    report(`tour-done problems=${problems}`);
    await shellCaughtUp();
    await window.__TZ__.process.exit(0);
  }

  const start = () => {
    const routes = (window.__tzTourRoutes || []).slice();
    tour(routes).catch(async (e) => {
      problem('walk', e && e.message ? e.message : String(e));
      report('tour-done failed');
      await shellCaughtUp();
      await window.__TZ__.process.exit(0);
    });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
