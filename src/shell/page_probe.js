// A watcher the shell injects on request (TZ_PAGE_PROBE for the interface's smoke test, TZ_STARTUP_TRACE for
// the start-up benchmark): it tells the shell when the first screen (the onboarding page) has been painted,
// and every problem the page meets: policy violations, uncaught errors and rejections, console errors, and
// resources that failed to load. Reports go to the "tzProbe" message handler as plain strings.
//
// The shell calls it with the value of TZ_PAGE_PROBE: its words that start with "/" are routes, which the watcher
// then visits one after the other once the first screen is painted, each until its page has loaded and settled;
// problems met meanwhile name the route, a page showing its error screen is a problem too, and each visit ends
// with "route ROUTE #HASH-NOW", the whole walk with "walk-done".
(function (walkText) {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tzProbe;
  if (!handler || window.__tzProbe) return;
  Object.defineProperty(window, '__tzProbe', { value: true });
  const report = (text) => { try { handler.postMessage(String(text)); } catch (e) { /* nothing to tell */ } };
  const routes = String(walkText || '').split(/\s+/).filter((w) => w.startsWith('/'));
  let visiting = '';
  const problem = (kind, text) =>
    report(`problem ${kind}${visiting ? ` [${visiting}]` : ''}: ${String(text).replace(/\s+/g, ' ').slice(0, 400)}`);

  window.addEventListener('securitypolicyviolation', (e) =>
    problem('policy', `${e.violatedDirective} blocked ${e.blockedURI || 'inline'} at ${e.sourceFile}:${e.lineNumber}`), true);
  window.addEventListener('error', (e) => {
    if (e.target && e.target !== window && e.target.tagName) {
      problem('resource', `${e.target.tagName} ${e.target.src || e.target.href || ''}`);
    } else {
      problem('error', `${e.message} at ${e.filename}:${e.lineno}`);
    }
  }, true);
  window.addEventListener('unhandledrejection', (e) => {
    const r = e.reason;
    problem('rejection', r && r.stack ? r.stack.split('\n')[0] : (typeof r === 'object' ? JSON.stringify(r) : r));
  });
  const consoleError = console.error.bind(console);
  console.error = (...args) => {
    problem('console', args.map((a) => (a && a.stack) ? a.stack.split('\n')[0] : String(a)).join(' '));
    consoleError(...args);
  };

  // The first screen: the onboarding heading (or, for a user past it, the library's header) laid out with a
  // size, then two frames, so it has been painted.
  const heading = '欢迎使用 TessalyAI漫剧创作';
  const shown = () => Array.from(document.querySelectorAll('h1')).some((h) =>
    h.textContent.trim() === heading && h.getBoundingClientRect().width > 0) ||
    Array.from(document.querySelectorAll('.library-header')).some((h) => h.getBoundingClientRect().width > 0);
  let done = false;
  const check = () => {
    if (done || !shown()) return;
    done = true;
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      report('first-screen');
      if (routes.length) walk();
    }));
  };

  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  async function walk() {
    for (const route of routes) {
      visiting = route;
      window.location.hash = '#' + route;
      // The page's chunk comes in behind the router's waiting mark.
      const end = Date.now() + 20000;
      await pause(100);
      while (document.querySelector('.root-wait') && Date.now() < end) await pause(50);
      if (document.querySelector('.root-wait')) problem('route', 'the page never finished loading');
      await frames();
      // Calls the page makes once painted fail late: give them time to.
      await pause(1200);
      if (Array.from(document.querySelectorAll('h2, .ant-result-title')).some((h) => h.textContent.trim() === '页面出错了')) {
        problem('page', 'the page shows its error screen');
      }
      report(`route ${route} ${window.location.hash}`);
    }
    visiting = '';
    report('walk-done');
  }
  const observer = new MutationObserver(check);
  observer.observe(document, { childList: true, subtree: true, characterData: true });
  document.addEventListener('DOMContentLoaded', check);
})
