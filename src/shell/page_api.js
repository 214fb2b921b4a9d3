// The page side of the window shell, injected at document start into the app origin's top frame only. It is a
// function expression: the shell calls it with the per-run message key and the run's configuration, so the key
// lives in this closure and never on `window` (frames of other origins cannot forge calls).
(function (KEY, CONFIG) {
  'use strict';
  if (window.__TZ__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tz;
  const post = handler.postMessage.bind(handler);
  // The shell answers a call with the text of the message's reply, which WebKit hands over as the message of
  // the promise's rejection (it carries that text as a plain string, with no value to build on the program's
  // side); anything else that settles the promise is WebKit's own failure.
  const postMessage = (text) => post(text).then(
    (value) => value,
    (e) => {
      const answer = typeof e === 'string' ? e : e && e.message;
      if (typeof answer === 'string' && /^(?:[01]|P[01])/.test(answer)) return answer;
      throw e;
    });

  // A call is one message: a header line [key, kind, name, bytes, parcel, bulk] and the arguments' JSON.
  // Every call answers "1<json>" (resolve) or "0<json>" (reject with the parsed value: a CommandError object or
  // a plain string).
  //
  // Large data takes the bulk lane of the window's page extension, whole and off the program's interface
  // thread: arguments longer than INLINE_ARGS are sent ahead through __tzBulkSend (the header names the parcel),
  // and a long reply arrives through __tzBulkReply while the call answers "P1<id>" or "P0<id>" for it. `bulk` in
  // the header says that this page can take such replies. Without the extension everything goes inline.
  const INLINE_ARGS = 256 * 1024;
  const bulkSend = typeof window.__tzBulkSend === 'function' ? window.__tzBulkSend : null;
  try { delete window.__tzBulkSend; } catch (e) { /* stays; harmless */ }
  const arrived = new Map();  // reply id -> text, when the text came before its call's answer
  const awaiting = new Map(); // reply id -> resolve, when the answer came first
  Object.defineProperty(window, '__tzBulkReply', {
    value: (id, text) => {
      const resolve = awaiting.get(id);
      if (resolve) { awaiting.delete(id); resolve(text); } else arrived.set(id, text);
    },
    writable: false, configurable: false,
  });
  const bulkReply = (id) => {
    if (arrived.has(id)) { const text = arrived.get(id); arrived.delete(id); return Promise.resolve(text); }
    return new Promise((resolve) => awaiting.set(id, resolve));
  };
  const wellFormed = (s) => (typeof s.toWellFormed === 'function' ? s.toWellFormed() : s);
  // Parcel ids never repeat, not even across reloads of the page.
  const parcelPrefix = `${Date.now().toString(36)}${Math.random().toString(36).slice(2)}-`;
  let parcels = 0;
  const bulkCounts = { sent: 0, received: 0 };
  async function send(kind, name, args) {
    let payload = args === undefined ? {} : args;
    let bytes = false;
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      const view = payload instanceof ArrayBuffer ? new Uint8Array(payload)
        : new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
      payload = Array.from(view);
      bytes = true;
    }
    let text = JSON.stringify(payload);
    let parcel = null;
    if (kind === 'cmd' && bulkSend && text.length > INLINE_ARGS) {
      const id = parcelPrefix + (++parcels);
      if (bulkSend(id, text)) { parcel = id; text = ''; bulkCounts.sent++; }
    }
    const header = JSON.stringify([KEY, kind, wellFormed(name), bytes, parcel, bulkSend !== null]);
    const answer = await postMessage(header + '\n' + text);
    let ok, value;
    if (answer[0] === 'P') {
      ok = answer[1] === '1';
      value = JSON.parse(await bulkReply(answer.slice(2)));
      bulkCounts.received++;
    } else {
      ok = answer[0] === '1';
      value = answer.length > 1 ? JSON.parse(answer.slice(1)) : null;
    }
    if (ok) return value;
    throw value;
  }
  const svc = (op, args) => send('svc', op, args || {});

  // Events: one registry for the page; the shell delivers each event in emission order.
  const listeners = new Map();
  let nextId = 1;
  // Keys the window handed to this page (as the shell counts them with each event) and keys the page has had:
  // the window hands keys over one at a time, and an event such as a close can overtake the last of them.
  let keysSent = 0;
  let keysSeen = 0;
  window.addEventListener('keydown', () => { keysSeen++; }, true);

  // Answers how many listeners the event reached, so the shell knows whether the page will act on it.
  function dispatchEvent(event, payloadText, keysHanded) {
    if (typeof keysHanded === 'number' && keysHanded > keysSent) keysSent = keysHanded;
    const set = listeners.get(event);
    if (!set) return 0;
    let payload;
    try { payload = JSON.parse(payloadText); } catch (e) { return 0; }
    const reached = Array.from(set.entries());
    for (const [id, fn] of reached) {
      try { fn({ event, id, payload }); } catch (e) { console.error(e); }
    }
    return reached.length;
  }
  Object.defineProperty(window, '__tzShellDispatch', { value: dispatchEvent, writable: false, configurable: false });

  function listenNow(event, fn) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, fn);
    return () => {
      const set = listeners.get(event);
      if (set) { set.delete(id); if (set.size === 0) listeners.delete(event); }
    };
  }
  const listen = async (event, fn) => listenNow(String(event), fn);
  const once = async (event, fn) => {
    const off = listenNow(String(event), (e) => { off(); fn(e); });
    return off;
  };
  const emit = async (event, payload) => {
    dispatchEvent(String(event), JSON.stringify(payload === undefined ? null : payload));
  };

  // Paths (POSIX): pure string work, the same as the shell would answer.
  const path = {
    sep: '/', delimiter: ':',
    normalize: async (p) => normalize(String(p)),
    join: async (...parts) => normalize(parts.map(String).filter((s) => s.length > 0).join('/')),
    resolve: async (...parts) => {
      let out = CONFIG.dirs.home;
      for (const p of parts.map(String)) out = p.startsWith('/') ? p : out + '/' + p;
      return normalize(out);
    },
    dirname: async (p) => { const n = normalize(String(p)); const i = n.lastIndexOf('/'); return i <= 0 ? (i === 0 ? '/' : '.') : n.slice(0, i); },
    basename: async (p, ext) => { let b = normalize(String(p)).split('/').pop(); if (ext && b.endsWith(ext)) b = b.slice(0, -ext.length); return b; },
    extname: async (p) => { const b = String(p).split('/').pop(); const i = b.lastIndexOf('.'); if (i <= 0) throw 'no extension'; return b.slice(i + 1); },
    isAbsolute: async (p) => String(p).startsWith('/'),
  };
  function normalize(p) {
    const abs = p.startsWith('/');
    const out = [];
    for (const part of p.split('/')) {
      if (part === '' || part === '.') continue;
      if (part === '..') { if (out.length && out[out.length - 1] !== '..') out.pop(); else if (!abs) out.push('..'); continue; }
      out.push(part);
    }
    const s = (abs ? '/' : '') + out.join('/');
    return s === '' ? '.' : s;
  }
  for (const [name, key] of Object.entries({
    appDataDir: 'appData', appLocalDataDir: 'appData', appConfigDir: 'appConfig', appCacheDir: 'appCache',
    appLogDir: 'appLog', homeDir: 'home', dataDir: 'data', localDataDir: 'data', configDir: 'config',
    cacheDir: 'cache', tempDir: 'temp', downloadDir: 'download', documentDir: 'document', desktopDir: 'desktop',
    pictureDir: 'picture', videoDir: 'video', audioDir: 'audio', publicDir: 'public', templateDir: 'template',
  })) {
    path[name] = async () => { const v = CONFIG.dirs[key]; if (!v) throw 'unknown path'; return v; };
  }

  // Asset URLs go to the loopback server: media elements cannot play custom-scheme URLs.
  const convertFileSrc = (filePath) => CONFIG.assetBase + encodeURIComponent(String(filePath));

  const win = {
    label: 'main',
    minimize: () => svc('window.minimize'), maximize: () => svc('window.maximize'),
    toggleMaximize: () => svc('window.toggle_maximize'), close: () => svc('window.close'),
    hide: () => svc('window.hide'), startDragging: () => svc('window.start_dragging'),
    isMaximized: () => svc('window.is_maximized'), isMinimized: () => svc('window.is_minimized'),
    isFullscreen: () => svc('window.is_fullscreen'), isFocused: () => svc('window.is_focused'),
    isDecorated: () => svc('window.is_decorated'), isResizable: () => svc('window.is_resizable'),
    isVisible: () => svc('window.is_visible'), title: () => svc('window.title'),
    innerSize: () => svc('window.inner_size'), outerSize: () => svc('window.outer_size'),
    innerPosition: () => svc('window.inner_position'), outerPosition: () => svc('window.outer_position'),
    scaleFactor: () => svc('window.scale_factor'), theme: () => svc('window.theme'),
    // Not granted to the page; present so that callers get the refusal as a rejected promise.
    show: () => svc('window.show'), unminimize: () => svc('window.unminimize'),
    setFocus: () => svc('window.set_focus'), setTitle: (t) => svc('window.set_title', { title: t }),
    setSize: (s) => svc('window.set_size', s), destroy: () => svc('window.destroy'),
    unmaximize: () => svc('window.unmaximize'),
    onResized: (fn) => listen('tz://resize', fn), onMoved: (fn) => listen('tz://move', fn),
    onFocusChanged: (fn) => listen('tz://focus', fn),
    onCloseRequested: (fn) => listen('close-requested', fn),
  };

  const dialog = {
    open: (options) => svc('dialog.open', options || {}),
    save: (options) => svc('dialog.save', options || {}),
    message: (text, options) => svc('dialog.message', Object.assign({ kind: 'info' }, typeof options === 'string' ? { title: options } : options || {}, { message: String(text), buttons: 'ok' })),
    ask: (text, options) => svc('dialog.message', Object.assign({}, typeof options === 'string' ? { title: options } : options || {}, { message: String(text), buttons: 'yes_no' })),
    confirm: (text, options) => svc('dialog.message', Object.assign({}, typeof options === 'string' ? { title: options } : options || {}, { message: String(text), buttons: 'ok_cancel' })),
  };

  const api = Object.freeze({
    invoke: (cmd, args) => send('cmd', String(cmd), args),
    listen, once, emit, convertFileSrc,
    window: Object.freeze(win),
    dialog: Object.freeze(dialog),
    opener: Object.freeze({
      openUrl: (url, program) => svc('opener.open_url', { url: String(url), with: program === undefined ? null : program }),
      revealItemInDir: (p) => svc('opener.reveal_item_in_dir', { path: String(p) }),
    }),
    process: Object.freeze({ exit: (code) => svc('process.exit', { code: code | 0 }), relaunch: () => svc('process.restart') }),
    // Progress of a download comes as "tz://update-progress" events before the call answers.
    updater: Object.freeze({
      check: () => svc('updater.check'), download: () => svc('updater.download'),
      install: () => svc('updater.install'), downloadAndInstall: () => svc('updater.download_and_install'),
      cancel: () => svc('updater.cancel'), close: () => svc('updater.close'),
    }),
    path: Object.freeze(path),
    app: Object.freeze({
      getVersion: async () => CONFIG.version, getName: async () => CONFIG.name,
      getIdentifier: async () => CONFIG.identifier, getShellVersion: async () => CONFIG.shellVersion,
    }),
    os: Object.freeze({ platform: 'linux', arch: CONFIG.arch }),
    // Whether keys the window took before its last event have not reached the page yet.
    input: Object.freeze({ pending: () => keysSeen < keysSent }),
    selftest: CONFIG.selftest ? Object.freeze({
      report: (lines, passed, failed, skipped) => svc('selftest.report', { lines, passed, failed, skipped }),
      note: (text) => svc('selftest.note', { text: String(text) }),
      previousNote: () => svc('selftest.previous_note'),
      log: (text) => svc('selftest.log', { text: String(text) }),
      command: (name, args) => svc('selftest.' + name, args),
      modeName: CONFIG.selftestMode,
      bulkCounts: () => Object.assign({}, bulkCounts),
    }) : undefined,
  });
  Object.defineProperty(window, '__TZ__', { value: api, writable: false, configurable: false });

  // The page's alert and confirm become the native dialogs; confirm answers asynchronously (a promise).
  window.alert = (message) => { dialog.message(message === undefined ? '' : String(message)).catch(() => {}); };
  window.confirm = (message) => dialog.confirm(message === undefined ? '' : String(message));

  // Links that ask for a new window (target _blank, or Ctrl/Shift held) go to the system's handler.
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = (e.composedPath ? e.composedPath() : []).find((el) => el && el.tagName === 'A');
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch (err) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    api.opener.openUrl(url.href).catch(() => {});
  });
})
