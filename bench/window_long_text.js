// Injected by bench/window_long_text.sh into the real window (TZ_PAGE_PROBE_SCRIPT). Measures the longest gap
// between the page's animation frames (WebKitGTK has no long-task entries): while the writing page opens the
// work, then in alternated rounds while a few keys typed at the end of the open chapter are saved, while the
// same text is sent whole as one JSON string (the way every call's arguments went before), and while the
// chapter is read back; in a work of short chapters, while the chapter list is scrolled to its end and back.
// Reports "tz-probe bench ..." lines and "tz-probe bench-done".
(function () {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tzProbe;
  if (!handler) return;
  const report = (text) => handler.postMessage(String(text));
  const started = performance.now();
  window.location.hash = '#/workspace';

  let last = performance.now();
  let maxGap = 0;
  const frame = () => {
    const now = performance.now();
    if (now - last > maxGap) maxGap = now - last;
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const resetGap = () => { maxGap = 0; last = performance.now(); };

  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (cond, what, ms = 120000) => {
    const end = Date.now() + ms;
    while (!cond()) {
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
      await pause(20);
    }
  };
  const view = () => { const el = document.querySelector('.cm-content'); return el && el.cmTile && el.cmTile.view; };
  const saved = () => Array.from(document.querySelectorAll('span, div')).some((el) =>
    el.childElementCount <= 1 && el.textContent.trim() === '已自动保存' && el.getBoundingClientRect().width > 0);

  async function run() {
    const tz = window.__TZ__;
    // The open of the work: the list of heads and the open chapter's text.
    await until(() => document.querySelector('.ws-chapter.open') && view() && view().state.doc.length > 0 && saved(), 'the open chapter');
    await pause(1000);
    report(`bench open ${(performance.now() - started).toFixed(0)} ms, longest frame gap ${maxGap.toFixed(0)} ms, text ${view().state.doc.length}`);
    const id = Number(document.querySelector('.ws-chapter.open').dataset.chapterId);
    const projects = await tz.invoke('list_projects', {});
    const chapter = await tz.invoke('get_chapter', { id });
    const project = projects.find((p) => p.id === chapter.project_id);
    if (view().state.doc.length < 1000000) {
      // The chapter list scrolled from its first row to its last and back in 200 steps, one a frame, in rounds.
      const list = document.querySelector('.ws-list');
      for (let r = 0; list && r < 3; r++) {
        resetGap();
        await pause(2000);
        report(`bench idle ${maxGap.toFixed(0)}`);
        resetGap();
        const began = performance.now();
        const end = list.scrollHeight - list.clientHeight;
        for (let i = 1; i <= 200; i++) {
          list.scrollTop = (end * (i <= 100 ? i : 200 - i)) / 100;
          await new Promise((r) => requestAnimationFrame(r));
        }
        report(`bench scroll ${maxGap.toFixed(0)} ${(performance.now() - began).toFixed(0)}`);
      }
      report('bench-done');
      return;
    }
    const rounds = 3;
    for (let r = 0; r < rounds; r++) {
      // Nothing done: what a busy machine alone costs.
      resetGap();
      await pause(2000);
      report(`bench idle ${maxGap.toFixed(0)}`);
      // Typed and saved by the page.
      resetGap();
      const v = view();
      for (let i = 0; i < 8; i++) {
        v.dispatch({ changes: { from: v.state.doc.length, insert: 'a' }, userEvent: 'input.type' });
        await pause(40);
      }
      await until(() => !saved(), 'the unsaved mark', 5000).catch(() => {});
      await until(saved, 'the save');
      await pause(1000);
      report(`bench save-typed ${maxGap.toFixed(0)}`);
      // The same text sent whole as one JSON string.
      resetGap();
      const doc = v.state.doc;
      await tz.invoke('update_chapter', { id, input: { project_id: project.id, title: chapter.title, content: { toJSON: () => doc.toString() } }, fields: ['content'] });
      await pause(1000);
      report(`bench save-whole ${maxGap.toFixed(0)}`);
      // The chapter read back.
      resetGap();
      const back = await tz.invoke('get_chapter', { id });
      await pause(1000);
      report(`bench read ${maxGap.toFixed(0)} ${back.content.length}`);
    }
    report('bench-done');
  }
  window.addEventListener('load', () => { run().catch((e) => { report('problem bench: ' + (e && e.message || e)); report('bench-done'); }); });
})();
