// The window's self-test: runs inside the real window against the real dispatcher, asset server and schemes,
// and reports through the shell, which prints the results and exits with their verdict.
const tz = window.__TZ__;
const results = [];
let passed = 0, failed = 0, skipped = 0;

function show(cls, text) {
  const li = document.createElement('li');
  li.className = cls;
  li.textContent = text;
  document.getElementById('results').appendChild(li);
}
function pass(name) { passed++; results.push(`ok - ${name}`); show('pass', name); }
function fail(name, why) { failed++; results.push(`FAIL - ${name}: ${why}`); show('fail', `${name}: ${why}`); }
function skip(name, why) { skipped++; results.push(`skip - ${name}: ${why}`); show('skip', `${name}: ${why}`); }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fmt = (v) => { try { return JSON.stringify(v); } catch (e) { return String(v); } };

async function check(name, fn) {
  try {
    const r = await fn();
    if (r === true || r === undefined) pass(name); else fail(name, fmt(r));
  } catch (e) {
    fail(name, e && e.stack ? e.stack.split('\n')[0] : fmt(e));
  }
}
// A message straight to the shell's handler: the shell answers with the reply's message text (see page_api.js).
async function rawPost(text) {
  try {
    return await window.webkit.messageHandlers.tz.postMessage(text);
  } catch (e) {
    return typeof e === 'string' ? e : e && e.message;
  }
}
async function rejection(p) {
  try { return { resolved: await p }; } catch (e) { return { rejected: e }; }
}
function withTimeout(p, ms, what) {
  return Promise.race([p, sleep(ms).then(() => { throw new Error(`timeout: ${what}`); })]);
}

async function runFull() {
  const dataDir = await tz.path.appDataDir();
  const asset = async (rel) => tz.convertFileSrc(await tz.path.join(dataDir, rel));
  const assetScheme = (abs) => 'asset://localhost/' + encodeURIComponent(abs);
  const pattern = (from, n) => { const a = new Uint8Array(n); for (let i = 0; i < n; i++) a[i] = (from + i) % 251; return a; };
  const sameBytes = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

  await check('page is the secure app origin', () =>
    location.origin === 'app://main' && window.isSecureContext === true || `${location.origin} secure=${window.isSecureContext}`);

  // Commands through the real dispatcher.
  await check('sync command resolves with its reply (greet)', async () => {
    const r = await tz.invoke('greet', { name: '测试者' });
    return typeof r === 'string' && r.includes('测试者') || r;
  });
  await check('concurrent calls each get their own reply', async () => {
    const names = Array.from({ length: 20 }, (_, i) => `n${i}`);
    const replies = await Promise.all(names.map((name) => tz.invoke('greet', { name })));
    return replies.every((r, i) => r.includes(names[i])) || replies;
  });
  await check('task command answers from a worker (rejection is a CommandError object)', async () => {
    const r = await withTimeout(rejection(tz.invoke('test_provider_config',
      { endpoint: 'http://127.0.0.1:9/v1', model: 'm', apiKey: 'k', kind: 'chat' })), 30000, 'task reply');
    const e = r.rejected;
    return e && typeof e === 'object' && typeof e.code === 'string' && typeof e.message === 'string' || r;
  });
  await check('body failure rejects with the CommandError object', async () => {
    const r = await rejection(tz.invoke('set_config', { key: '', value: 'x' }));
    return r.rejected && r.rejected.code === 'INVALID_INPUT' && r.rejected.message.includes('配置键不能为空') || r;
  });
  await check('set_config then get_config round-trips', async () => {
    await tz.invoke('set_config', { key: 'selftest_key', value: '值' });
    return (await tz.invoke('get_config', { key: 'selftest_key' })) === '值';
  });
  await check('unknown command rejects with the plain text', async () => {
    const r = await rejection(tz.invoke('no_such_command', {}));
    return r.rejected === 'Command no_such_command not found' || r;
  });
  await check('unreadable arguments reject with a plain text', async () => {
    const r = await rejection(tz.invoke('greet', {}));
    return typeof r.rejected === 'string' && r.rejected.includes('greet') || r;
  });
  await check('a call without the page key is refused', async () => {
    const answer = await rawPost(JSON.stringify({ key: 'forged', kind: 'cmd', name: 'greet', args: { name: 'x' } }));
    return answer[0] === '0' || answer;
  });

  await check('a lone surrogate in the arguments is refused as invalid arguments, inline and uploaded', async () => {
    const inline = await rejection(tz.invoke('greet', { name: 'a\ud800b' }));
    const big = await rejection(tz.invoke('greet', { name: 'x'.repeat(300 * 1024) + '\udc00' }));
    const ok = (r) => typeof r.rejected === 'string' && r.rejected.startsWith('invalid args `name` for command `greet`: ');
    return ok(inline) && ok(big) || { inline, big: big.rejected && String(big.rejected).slice(0, 200) };
  });
  await check('large arguments and large replies travel whole, in order with small calls', async () => {
    // About 1.2 MB of text each way: above the inline limits in both directions.
    const line = '雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。𠀋\n';
    const content = line.repeat(Math.ceil(400000 / line.length)) + '\u2028\u2029"\\</script>';
    const projectId = await tz.invoke('create_project', { input: { title: '大数据自检' } });
    const chapterId = await tz.invoke('create_chapter', { input: { project_id: projectId, title: '第一章' } });
    const before = tz.selftest.bulkCounts();
    const [saved, small] = await Promise.all([
      tz.invoke('save_chapter_content', { id: chapterId, content }),
      tz.invoke('greet', { name: '并行' }),
    ]);
    const back = await tz.invoke('get_chapter', { id: chapterId });
    const listed = await tz.invoke('list_chapters', { projectId });
    const after = tz.selftest.bulkCounts();
    // Both directions took the page extension's lane, not the inline path that holds the interface thread.
    const lane = after.sent - before.sent === 1 && after.received - before.received === 2;
    return back.content === content && listed.length === 1 && listed[0].content === content &&
      small.includes('并行') && saved !== undefined && lane ||
      { back: back.content && back.content.length, listed: listed.length, small, want: content.length, before, after };
  });
  await check('malformed calls are refused without harm', async () => {
    const bad = await rejection(tz.dialog.open({ directory: 'yes' }));
    const post = await rawPost('not json');
    const alive = await tz.invoke('greet', { name: '仍在' });
    return typeof bad.rejected === 'string' && post[0] === '0' && alive.includes('仍在') || { bad, post };
  });

  // Events from the back end, emitted on another thread, in order.
  await check('listen receives {event, id, payload} in order; unlisten stops it', async () => {
    const got = [];
    let firstId = null;
    const off = await tz.listen('selftest://tick', (e) => { got.push(e.payload.n); firstId = firstId ?? e.id; if (e.event !== 'selftest://tick') got.push('bad-event'); });
    await tz.selftest.command('emit_burst');
    for (let i = 0; i < 50 && got.length < 40; i++) await sleep(50);
    const inOrder = got.length === 40 && got.every((n, i) => n === i);
    off();
    await tz.selftest.command('emit_burst');
    await sleep(400);
    return inOrder && got.length === 40 && typeof firstId === 'number' || { got: got.slice(0, 45), firstId };
  });
  await check('close button asks the interface (close-requested, null payload)', async () => {
    let payload;
    const off = await tz.listen('close-requested', (e) => { payload = e.payload; });
    await tz.window.close();
    for (let i = 0; i < 40 && payload === undefined; i++) await sleep(25);
    off();
    return payload === null && await tz.window.isVisible() || { payload };
  });

  // Asset URLs: loopback server and asset scheme, same scope and ranges.
  for (const [label, urlOf] of [['loopback', asset], ['asset scheme', async (rel) => assetScheme(await tz.path.join(dataDir, rel))]]) {
    await check(`${label}: Range request answers 206 with the right bytes`, async () => {
      const r = await fetch(await urlOf('storyboard_videos/range.bin'), { headers: { Range: 'bytes=100-1099' } });
      const body = new Uint8Array(await r.arrayBuffer());
      return r.status === 206 && r.headers.get('content-range') === 'bytes 100-1099/300000' &&
        sameBytes(body, pattern(100, 1000)) || { status: r.status, range: r.headers.get('content-range'), len: body.length };
    });
    await check(`${label}: suffix range and unsatisfiable range`, async () => {
      const url = await urlOf('storyboard_videos/range.bin');
      const tail = await fetch(url, { headers: { Range: 'bytes=-10' } });
      const tb = new Uint8Array(await tail.arrayBuffer());
      const past = await fetch(url, { headers: { Range: 'bytes=999999-' } });
      return tail.status === 206 && sameBytes(tb, pattern(299990, 10)) && past.status === 416 &&
        past.headers.get('content-range') === 'bytes */300000' || { tail: tail.status, past: past.status };
    });
    await check(`${label}: whole file 200 with its MIME type`, async () => {
      const r = await fetch(await urlOf('storyboard_videos/clip.mp4'));
      const b = await r.arrayBuffer();
      const all = await fetch(await urlOf('storyboard_videos/range.bin'));  // more than one piece
      const bytes = new Uint8Array(await all.arrayBuffer());
      return r.status === 200 && r.headers.get('content-type') === 'video/mp4' && b.byteLength > 1000 &&
        all.status === 200 && sameBytes(bytes, pattern(0, 300000)) ||
        { status: r.status, type: r.headers.get('content-type'), all: all.status, len: bytes.length };
    });
    await check(`${label}: file outside the scope is refused`, async () => {
      const r = await fetch(await urlOf('storyboard_images/still.png'));
      return r.status === 403 || r.status;
    });
    await check(`${label}: a ".." path is refused`, async () => {
      const url = urlOf === asset ? tz.convertFileSrc(dataDir + '/storyboard_videos/../app.db')
        : assetScheme(dataDir + '/storyboard_videos/../app.db');
      // Refused either by our scope check (403) or earlier by the HTTP server (400, unreadable by the page).
      const r = await rejection(fetch(url));
      return r.rejected !== undefined || r.resolved.status === 403 || r.resolved.status === 400 || r.resolved.status;
    });
    await check(`${label}: a symlink out of the scope is refused`, async () => {
      const r = await fetch(await urlOf('storyboard_videos/escape.db'));
      return r.status === 403 || r.status;
    });
    await check(`${label}: encoded names (CJK, space, %) are found`, async () => {
      const r = await fetch(await urlOf('dev-imported_media/名字 带空格%.txt'));
      return r.status === 200 && (await r.text()) === 'ok' || r.status;
    });
  }
  await check('loopback URL with a wrong token is not served', async () => {
    const good = await asset('storyboard_videos/range.bin');
    const u = new URL(good);
    const parts = u.pathname.split('/');
    parts[1] = 'A'.repeat(parts[1].length);
    const bad = u.origin + parts.join('/');
    const r = await rejection(fetch(bad));
    return r.resolved ? r.resolved.status === 404 || r.resolved.status : true;
  });

  await check('H.264 MP4 plays and seeks in <video>', async () => {
    const v = document.getElementById('clip');
    v.src = await asset('storyboard_videos/clip.mp4');
    await withTimeout(new Promise((res, rej) => {
      v.addEventListener('playing', res, { once: true });
      v.addEventListener('error', () => rej(new Error(`media error ${v.error && v.error.code}`)), { once: true });
      v.play().catch(rej);
    }), 60000, 'playing');
    // The limits only catch a clip that never plays: decoding beside a busy test run can take many seconds.
    await withTimeout(new Promise((res) => { const t = () => { if (v.currentTime > 0.2) res(); else setTimeout(t, 50); }; t(); }), 60000, 'time advancing');
    const w = v.videoWidth, h = v.videoHeight;
    v.currentTime = 6;
    await withTimeout(new Promise((res) => v.addEventListener('seeked', res, { once: true })), 60000, 'seeked');
    return w === 320 && h === 180 && Math.abs(v.currentTime - 6) < 0.6 || { w, h, t: v.currentTime };
  });

  // The app scheme: entry page for routes, decoded paths, the policy.
  await check('a route (/library) is answered with the entry page as HTML', async () => {
    const r = await fetch('/library');
    const t = await r.text();
    return r.status === 200 && r.headers.get('content-type') === 'text/html' && t.includes('selftest-entry') || r.status;
  });
  await check('"/" gives the entry page; an encoded path finds its file', async () => {
    const root = await fetch('/');
    const css = await fetch('/selftest%2Ecss');
    return (await root.text()).includes('selftest-entry') && css.headers.get('content-type') === 'text/css' &&
      (await css.text()).includes('prefers-color-scheme') || css.status;
  });
  await check('content security policy blocks inline script and foreign connections', async () => {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(s);
    const foreign = await rejection(fetch('http://127.0.0.1:9/'));
    return window.__inlineRan === undefined && foreign.rejected !== undefined || { inline: window.__inlineRan, foreign };
  });

  // Leaving the app, new windows, the opener.
  await check('window.open is refused', () => window.open('https://example.com/') === null);
  await check('navigation to an https address is refused', async () => {
    location.href = 'https://example.com/';
    await sleep(800);
    return location.origin === 'app://main' || location.href;
  });
  await check('opener refuses file:///etc/passwd, javascript: and named programs', async () => {
    const a = await rejection(tz.opener.openUrl('file:///etc/passwd'));
    const b = await rejection(tz.opener.openUrl('javascript:alert(1)'));
    const c = await rejection(tz.opener.openUrl('https://example.com/', 'sh'));
    const d = await rejection(tz.opener.openUrl('HTTPS://example.com/'));
    return a.rejected && b.rejected && c.rejected && 'resolved' in d || { a, b, c, d };
  });

  // Window and other built-in services.
  await check('window: title, size, undecorated; setters outside the grant refused', async () => {
    const title = await tz.window.title();
    const size = await tz.window.innerSize();
    const scale = await tz.window.scaleFactor();
    const deco = await tz.window.isDecorated();
    const setTitle = await rejection(tz.window.setTitle('x'));
    const showIt = await rejection(tz.window.show());
    return title === 'TessalyAI漫剧创作' && size.width === 1330 * scale && size.height === 830 * scale && deco === false &&
      setTitle.rejected === 'window.set_title not allowed' && typeof showIt.rejected === 'string' ||
      { title, size, deco, setTitle, showIt };
  });
  await check('dialogs: ask and the page confirm answer asynchronously', async () => {
    const yes = await tz.dialog.ask('自检：请确认', { title: '自检' });
    const ok = await window.confirm('自检：确认对话框');
    return yes === true && ok === true || { yes, ok };
  });
  await check('file choosers are titled by what they choose; saves start in documents, then where the user saved', async () => {
    const clip = dataDir + '/storyboard_videos/clip.mp4';
    const docs = (await tz.path.homeDir()) + '/文档';
    const chooser = () => tz.selftest.command('last_chooser', {});
    await tz.dialog.open({ defaultPath: clip, filters: [{ name: '视频', extensions: ['mp4'] }] });
    const openTitle = (await chooser()).title;
    await tz.dialog.open({ directory: true, defaultPath: dataDir });
    const folderTitle = (await chooser()).title;
    const first = await tz.dialog.save({ defaultPath: '条漫.png', filters: [{ name: 'PNG', extensions: ['png'] }] });
    const saveTitle = (await chooser()).title;
    const elsewhere = await tz.dialog.save({ defaultPath: dataDir + '/导出.txt' });
    const next = await tz.dialog.save({ defaultPath: '第二章.txt' });
    return openTitle === '选择视频' && folderTitle === '选择文件夹' && saveTitle === '保存 PNG 文件' &&
      first === docs + '/条漫.png' && elsewhere === dataDir + '/导出.txt' && next === dataDir + '/第二章.txt' ||
      { openTitle, folderTitle, saveTitle, first, elsewhere, next, docs };
  });
  await check('file dialogs: open with filters, several files, a folder, save', async () => {
    const clip = dataDir + '/storyboard_videos/clip.mp4';
    const one = await tz.dialog.open({ title: '选择视频', defaultPath: clip, filters: [{ name: '视频', extensions: ['mp4', 'mov'] }] });
    const many = await tz.dialog.open({ multiple: true, defaultPath: clip });
    const folder = await tz.dialog.open({ directory: true, defaultPath: dataDir + '/storyboard_videos' });
    const saved = await tz.dialog.save({ defaultPath: dataDir + '/导出.txt', filters: [{ name: '文本', extensions: ['txt'] }] });
    return one === clip && Array.isArray(many) && many.length === 1 && many[0] === clip &&
      typeof folder === 'string' && folder.startsWith(dataDir) && saved === dataDir + '/导出.txt' ||
      { one, many, folder, saved };
  });
  // WebKit drops the context its program side builds page messages in after about 10 s without messages and
  // makes a new one for the next: a reply that comes later than that (a dialog left open), while calls made
  // meanwhile already went through the new context, and every call after it, must still be answered (and the
  // program keep running).
  await check('a dialog answered after 20 s, calls during and after it, all answer', async () => {
    await tz.selftest.command('answer_next_dialog_after', { ms: 20000 });
    const t0 = performance.now();
    const asked = tz.dialog.ask('自检：这个对话框 20 秒后回答', { title: '自检' });
    await sleep(13000);
    const during = await Promise.all(Array.from({ length: 20 }, (_, i) => tz.invoke('greet', { name: `其间${i}` })));
    const yes = await asked;
    const held = performance.now() - t0;
    const names = Array.from({ length: 200 }, (_, i) => `后来${i}`);
    const together = await Promise.all(names.map((name) => tz.invoke('greet', { name })));
    const oneByOne = [];
    for (const name of names.slice(0, 50)) oneByOne.push(await tz.invoke('greet', { name }));
    const refused = await rejection(tz.invoke('set_config', { key: '', value: 'x' }));
    const got = [];
    const off = await tz.listen('selftest://tick', (e) => got.push(e.payload.n));
    await tz.selftest.command('emit_burst');
    for (let i = 0; i < 50 && got.length < 40; i++) await sleep(50);
    off();
    return yes === true && held >= 19500 && during.every((r, i) => r.includes(`其间${i}`)) &&
      together.every((r, i) => r.includes(names[i])) &&
      oneByOne.every((r, i) => r.includes(names[i])) && refused.rejected && refused.rejected.code === 'INVALID_INPUT' &&
      got.length === 40 || { yes, held, together: together.slice(0, 3), refused, got: got.length };
  });
  await check('the page follows the desktop colour scheme', async () => {
    const mq = window.matchMedia('(prefers-color-scheme: dark)');
    const waitFor = async (want) => { for (let i = 0; i < 40 && mq.matches !== want; i++) await sleep(50); return mq.matches === want; };
    await tz.selftest.command('color_scheme', { dark: true });
    const dark = await waitFor(true) && (await tz.window.theme()) === 'dark';
    await tz.selftest.command('color_scheme', { dark: false });
    const light = await waitFor(false) && (await tz.window.theme()) === 'light';
    return dark && light || { dark, light };
  });
  await check('programs the window starts do not inherit its rendering switches', async () => {
    const env = await tz.selftest.command('launch_env', {});
    const gl = env.GDK_GL, dmabuf = env.WEBKIT_DISABLE_DMABUF_RENDERER;
    return gl.own === 'disable' && gl.child === null && dmabuf.own === '1' && dmabuf.child === null || env;
  });
  await check('path and app services', async () => {
    const joined = await tz.path.join(dataDir, 'storyboard_videos', '../storyboard_videos/a.mp4');
    return joined === dataDir + '/storyboard_videos/a.mp4' && (await tz.app.getVersion()) === '1.1.0' &&
      (await tz.app.getIdentifier()) === 'com.tessaly.zoriv' && dataDir.endsWith('/com.tessaly.zoriv') ||
      { joined, dataDir };
  });
  await check('clipboard: text written by the page reads back', async () => {
    await navigator.clipboard.writeText('剪贴板自检');
    const back = await navigator.clipboard.readText();
    return back === '剪贴板自检' || back;
  });

  // Local storage lives in the data folder: what the previous run stored is still there.
  const stored = localStorage.getItem('tz.selftest.token');
  const previous = await tz.selftest.previousNote();
  if (previous === null) {
    skip('local storage kept from the previous run', 'first run in this data folder');
  } else {
    await check('local storage kept from the previous run', () => stored === previous || { stored, previous });
  }
  const token = `${Date.now()}-${Math.random().toString(36).slice(2)}`;
  localStorage.setItem('tz.selftest.token', token);
  await tz.selftest.note(token);
  await sleep(1500);  // give the storage a moment to reach the disk before the program exits
}

async function runWindowMode() {
  await tz.listen('close-requested', async (e) => {
    await tz.selftest.log(`close-requested received payload=${JSON.stringify(e.payload)}`);
  });
  await tz.selftest.log('window-mode ready');
}

// Large call data through the window, for bench/ipc_large.sh: list_chapters of the work titled "基准长篇"
// and a call carrying a 10 MB argument, each timed on the page, with the longest hold of the interface thread
// during it.
async function runBenchIpc() {
  const runs = 5;
  const projects = await tz.invoke('list_projects', {});
  const work = projects.find((p) => p.title === '基准长篇');
  if (!work) { await tz.selftest.report(['bench: no work titled 基准长篇'], 0, 1, 0); return; }
  const lines = [];
  const timed = async (label, fn) => {
    await fn();  // warm-up
    for (let i = 0; i < runs; i++) {
      await tz.selftest.command('main_loop_stall', {});
      const t0 = performance.now();
      const size = await fn();
      const ms = performance.now() - t0;
      const stall = await tz.selftest.command('main_loop_stall', {});
      lines.push(`bench ${label} ms=${ms.toFixed(1)} stall=${stall.toFixed(1)} size=${size}`);
    }
  };
  await timed('list_chapters', async () => (await tz.invoke('list_chapters', { projectId: work.id })).length);
  const blob = '雪'.repeat(10 * 1024 * 1024 / 3);
  await timed('argument_10mb', async () => { await tz.invoke('set_config', { key: 'bench_blob', value: blob }); return blob.length; });
  await tz.selftest.report(lines, 1, 0, 0);
}

// Replies that come long after their calls, for tests/shell/ipc_reply_check.sh. The program's side of WebKit
// builds page messages in a JavaScript context it drops after about 10 s without messages, making a new one for
// the next message. Each round holds calls open with nothing else sent (dialogs answered after `hold` ms), so
// their answers come after the drop, then sends a burst of calls with long, unique texts at once.
async function runIpcHold() {
  // "ipc-hold" or "ipc-hold:ROUNDS,HELD,HOLD_MS".
  const [rounds = 2, held = 4, hold = 15000] = (tz.selftest.modeName.split(':')[1] || '').split(',').filter(Boolean).map(Number);
  const lines = [];
  let bad = 0;
  for (let r = 0; r < rounds; r++) {
    const asks = [];
    for (let k = 0; k < held; k++) {
      await tz.selftest.command('answer_next_dialog_after', { ms: hold });
      asks.push(tz.dialog.ask(`自检：第 ${r} 轮第 ${k} 个对话框`, { title: '自检' }));
    }
    const t0 = performance.now();
    const answers = await Promise.all(asks);
    const waited = Math.round(performance.now() - t0);
    const names = Array.from({ length: 100 }, (_, i) => `轮${r}-${i}-` + Math.random().toString(36).slice(2).repeat(40 + i));
    const replies = await Promise.all(names.map((name) => tz.invoke('greet', { name })));
    const wrong = [];
    replies.forEach((t, i) => {
      const want = `你好，${names[i]}！欢迎使用 TessalyZoriv。`;
      if (t === want) return;
      let at = 0;
      while (at < t.length && t[at] === want[at]) at++;
      wrong.push(`#${i} len ${t.length}/${want.length} differs at ${at}: ${fmt(t.slice(Math.max(0, at - 10), at + 30))} want ${fmt(want.slice(Math.max(0, at - 10), at + 30))}, equal on a second look: ${t === want}`);
    });
    const ok = answers.every((a) => a === true) && wrong.length === 0;
    if (!ok) bad++;
    lines.push(`${ok ? 'ok' : 'FAIL'} - round ${r}: ${held} dialogs answered ${fmt(answers)} after ${waited} ms, ` +
      `then ${replies.length} calls${wrong.length ? `, ${wrong.length} wrong replies: ${wrong.slice(0, 3).join(' | ')}` : ''}`);
  }
  await tz.selftest.report(lines, rounds - bad, bad, 0);
}

async function main() {
  const mode = new URLSearchParams(location.search).get('mode') || (tz.selftest && tz.selftest.mode) || 'full';
  if (!tz || !tz.selftest) { document.getElementById('summary').textContent = 'no shell'; return; }
  if (tz.selftest.modeName === 'window' || mode === 'window') { await runWindowMode(); return; }
  if (tz.selftest.modeName === 'bench-ipc') { await runBenchIpc(); return; }
  if (tz.selftest.modeName.startsWith('ipc-hold')) { await runIpcHold(); return; }
  await runFull();
  document.getElementById('summary').textContent = `${passed} 通过，${failed} 失败${skipped ? `，${skipped} 跳过` : ''}`;
  await sleep(300);
  await tz.selftest.report(results, passed, failed, skipped);
}
main();
