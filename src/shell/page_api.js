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
  // Large data takes the bulk lane of the window's page extension, off the program's interface thread:
  // arguments longer than INLINE_ARGS, or given in pieces, are written into a parcel (the header names it) and
  // sent after the call, which waits for them (and the calls behind it wait too, so calls keep their order); a
  // long reply arrives through __tzBulkReply while the call answers "P1<id>" or "P0<id>" for it, and is read
  // a piece at a time. `bulk` in the header says that this page can take such replies. Neither way makes a
  // long text into one string in one task: that alone held the page for a second for a long chapter. Without
  // the extension everything goes inline.
  const INLINE_ARGS = 256 * 1024;
  const lane = {};
  for (const name of ['Write', 'Piece', 'Done']) {
    const fn = window['__tzBulk' + name];
    lane[name] = typeof fn === 'function' ? fn : null;
    try { delete window['__tzBulk' + name]; } catch (e) { /* stays; harmless */ }
  }
  try { delete window.__tzBulkSend; } catch (e) { /* stays; harmless */ }
  const bulk = lane.Write && lane.Piece && lane.Done ? lane : null;
  const arrived = new Map();  // reply id -> {size, cuts}, when it came before its call's answer
  const awaiting = new Map(); // reply id -> resolve, when the answer came first
  Object.defineProperty(window, '__tzBulkReply', {
    value: (id, size, cuts) => {
      const reply = { size, cuts: Array.from(cuts || []) };
      const resolve = awaiting.get(id);
      if (resolve) { awaiting.delete(id); resolve(reply); } else arrived.set(id, reply);
    },
    writable: false, configurable: false,
  });
  const bulkReply = (id) => {
    if (arrived.has(id)) { const reply = arrived.get(id); arrived.delete(id); return Promise.resolve(reply); }
    return new Promise((resolve) => awaiting.set(id, resolve));
  };

  // Work in tasks of a few milliseconds: the page draws and takes keys in between.
  const SLICE_MS = 8;
  const nextTask = () => new Promise((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(null);
  });
  const pacer = () => {
    let start = performance.now();
    return async () => {
      if (performance.now() - start < SLICE_MS) return;
      await nextTask();
      start = performance.now();
    };
  };

  // The value of a bulk reply, read a piece at a time where the program's cuts allow: each long string from
  // its parts, then a listing's values a run at a time (or the rest whole) with the long strings standing as
  // marks that are then replaced by them.
  async function readReply(id, reply) {
    try {
      const piece = (from, to) => {
        const text = bulk.Piece(id, from, to);
        if (typeof text !== 'string') throw 'the reply could not be read';
        return text;
      };
      const parts = [];
      const runs = [];
      for (let i = 0; i + 2 < reply.cuts.length; i += 3) {
        (reply.cuts[i] === 1 ? parts : runs).push([reply.cuts[i + 1], reply.cuts[i + 2]]);
      }
      const pace = pacer();
      const longs = [];
      for (const [from, to] of parts) {
        const text = JSON.parse('"' + piece(from, to) + '"');
        const last = longs[longs.length - 1];
        if (last && last.to === from) { last.to = to; last.value += text; } else longs.push({ from, to, value: text });
        await pace();
      }
      // Random, so no string of the reply can match it.
      const mark = `tz-long-${Math.random().toString(36).slice(2)}-`;
      let next = 0;
      const textOf = (from, to) => {
        let out = '';
        for (; next < longs.length && longs[next].from < to; next++) {
          out += piece(from, longs[next].from) + mark + next;
          from = longs[next].to;
        }
        return out + piece(from, to);
      };
      const restore = (v) => {
        if (typeof v === 'string') return v.startsWith(mark) ? longs[Number(v.slice(mark.length))].value : v;
        if (v && typeof v === 'object') for (const k of Object.keys(v)) v[k] = restore(v[k]);
        return v;
      };
      if (runs.length === 0) {
        const value = JSON.parse(textOf(0, reply.size));
        return longs.length ? restore(value) : value;
      }
      const value = [];
      for (const [from, to] of runs) {
        const before = next;
        const items = JSON.parse('[' + textOf(from, to) + ']');
        if (next > before) restore(items);
        for (const item of items) value.push(item);
        await pace();
      }
      return value;
    } finally {
      bulk.Done(id);
    }
  }

  const wellFormed = (s) => (typeof s.toWellFormed === 'function' ? s.toWellFormed() : s);
  // Parcel ids never repeat, not even across reloads of the page.
  const parcelPrefix = `${Date.now().toString(36)}${Math.random().toString(36).slice(2)}-`;
  let parcels = 0;
  const bulkCounts = { sent: 0, received: 0 };

  // Posts the call at once (calls reach the program in the order they are made) and answers its value.
  async function call(kind, name, bytes, text, parcel) {
    const header = JSON.stringify([KEY, kind, wellFormed(name), bytes, parcel, bulk !== null]);
    const answer = await postMessage(header + '\n' + text);
    let ok, value;
    if (answer[0] === 'P') {
      ok = answer[1] === '1';
      const id = answer.slice(2);
      value = await readReply(id, await bulkReply(id));
      bulkCounts.received++;
    } else {
      ok = answer[0] === '1';
      value = answer.length > 1 ? JSON.parse(answer.slice(1)) : null;
    }
    if (ok) return value;
    throw value;
  }

  // A command given its arguments' JSON, whole or in pieces (an async iterable of strings).
  async function sendJson(name, json, bytes = false) {
    if (typeof json === 'string' && (!bulk || json.length <= INLINE_ARGS)) return call('cmd', name, bytes, json, null);
    if (!bulk) {
      let text = '';
      for await (const piece of json) text += piece;
      return call('cmd', name, bytes, text, null);
    }
    const parcel = parcelPrefix + (++parcels);
    const answered = call('cmd', name, bytes, '', parcel);
    let failure = null;
    try {
      if (typeof json === 'string') bulk.Write(parcel, json, false);
      else for await (const piece of json) if (!bulk.Write(parcel, piece, false)) break;
    } catch (e) {
      failure = { e };
    } finally {
      // Sent however the writing ended: a parcel that is not whole JSON is refused with its call.
      bulk.Write(parcel, '', true);
      bulkCounts.sent++;
    }
    if (failure) {
      answered.catch(() => {});
      throw failure.e;
    }
    return answered;
  }

  async function send(kind, name, args) {
    let payload = args === undefined ? {} : args;
    let bytes = false;
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      const view = payload instanceof ArrayBuffer ? new Uint8Array(payload)
        : new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
      payload = Array.from(view);
      bytes = true;
    }
    const text = JSON.stringify(payload);
    if (kind === 'cmd') return sendJson(name, text, bytes);
    return call(kind, name, bytes, text, null);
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
    invokeJson: (cmd, json) => sendJson(String(cmd), json),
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
