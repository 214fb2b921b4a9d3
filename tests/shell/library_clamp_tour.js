// The page side of the library's window walk (run_library_clamp.sh), injected by the window shell after its page
// watcher: on the shelf, each card's summary must end within its three lines, above the card's footer, whatever
// its length. It saves a screenshot of the shelf, reports "problem ..." for a summary that spills and ends with
// "tour-done problems=N".
(function () {
  'use strict';
  if (window.top !== window || window.__tzClampTour) return;
  Object.defineProperty(window, '__tzClampTour', { value: true });
  const report = (text) => window.webkit.messageHandlers.tzProbe.postMessage(String(text));
  let problems = 0;
  const problem = (text) => {
    problems += 1;
    report(`problem clamp: ${text}`);
  };
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  async function until(what, cond, ms = 60000) {
    const end = performance.now() + ms;
    while (!cond()) {
      if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
      await Promise.race([frame(), pause(50)]);
    }
  }
  const titles = (window.__tzClampTitles || []).slice();
  const card = (title) =>
    [...document.querySelectorAll('.work-card[data-id]')].find((c) => c.querySelector('.work-title')?.textContent === title);

  async function walk() {
    if (location.hash !== '#/library') location.hash = '#/library';
    await until('the cards', () => titles.every((t) => card(t)));
    await frame();
    await frame();
    for (const title of titles) {
      const c = card(title);
      const box = c.getBoundingClientRect();
      const summary = c.querySelector('.work-summary').getBoundingClientRect();
      const foot = c.querySelector('.work-foot').getBoundingClientRect();
      const line = parseFloat(getComputedStyle(c.querySelector('.work-summary')).lineHeight);
      if (summary.height > 3 * line + 0.5) problem(`${title}: the summary is ${summary.height}px, over three lines of ${line}px`);
      if (summary.bottom > foot.top + 0.5) problem(`${title}: the summary ends at ${summary.bottom}, under the footer's top ${foot.top}`);
      if (foot.bottom > box.bottom + 0.5 || foot.height <= 0) problem(`${title}: the footer is not inside the card`);
      report(`measured ${title} summary=${Math.round(summary.height)} gap=${Math.round(foot.top - summary.bottom)}`);
    }
    report('shot library-summary-clamp');
    await window.__TZ__.app.getVersion();
    report(`tour-done problems=${problems}`);
    await window.__TZ__.app.getVersion();
    await window.__TZ__.process.exit(0);
  }
  const start = () =>
    walk().catch(async (e) => {
      problem(e && e.message ? e.message : String(e));
      report('tour-done failed');
      await window.__TZ__.process.exit(0);
    });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
