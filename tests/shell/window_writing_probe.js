// Injected by run_window_writing.sh into the real window (TZ_PAGE_PROBE_SCRIPT): closing ends the program
// ("exit" stored before the page reads it), the writing page opens first, and the shell is told once its
// editor is shown.
(function () {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tzProbe;
  if (!handler) return;
  try {
    localStorage.setItem('tessalycomic.closeBehavior', 'exit');
  } catch (e) {
    handler.postMessage('problem storage: ' + e);
  }
  window.location.hash = '#/workspace';
  const look = () => {
    const el = document.querySelector('.cm-content');
    if (!el || el.getBoundingClientRect().width === 0) return;
    observer.disconnect();
    handler.postMessage('editor-shown');
  };
  const observer = new MutationObserver(look);
  observer.observe(document, { childList: true, subtree: true });
})();
