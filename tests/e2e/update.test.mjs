// Updates against `tz-dev serve` given a loopback https update server: the background check that downloads
// and shows the ready badge, install and restart from the badge, the settings page's manual check with its
// update dialog (which leaves the badge's package in place, and cancels a download), the one prefix of a
// failed check, and a restart right after typing, which comes only once the text is stored. The server's certificate comes from a CA made here; the package is signed with minisign.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { call, clickUntil, pageWalks, shown, toast, waitFor } from './helpers.mjs';
import { editorText, openWorkspace, seedWork, typeAt } from './workspace.mjs';

const NOTES = '修复了若干问题\n<b>不是粗体</b>';
const NEW_PROGRAM = '#!/bin/sh\necho "TessalyZoriv 1.2.0"\n';

// A CA, a certificate it signed for 127.0.0.1, a minisign key pair, a signed package and its manifest.
function makeRelease(dir) {
  const run = (cmd, args) => execFileSync(cmd, args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run('openssl', ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=e2e CA']);
  run('openssl', ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1']);
  writeFileSync(join(dir, 'server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
  run('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext']);
  run('minisign', ['-G', '-f', '-W', '-p', 'release.pub', '-s', 'release.key']);
  mkdirSync(join(dir, 'pkg'));
  writeFileSync(join(dir, 'pkg', 'TessalyZoriv'), NEW_PROGRAM, { mode: 0o644 });
  run('tar', ['-cJf', 'package.tar.xz', '-C', 'pkg', 'TessalyZoriv']);
  run('minisign', ['-S', '-s', 'release.key', '-m', 'package.tar.xz', '-t', 'timestamp:0 version:1.2.0']);
  return {
    ca: join(dir, 'ca.pem'),
    pubkey: readFileSync(join(dir, 'release.pub')).toString('base64'),
    key: readFileSync(join(dir, 'server.key')),
    cert: readFileSync(join(dir, 'server.pem')),
    pkg: readFileSync(join(dir, 'package.tar.xz')),
    signature: readFileSync(join(dir, 'package.tar.xz.minisig'), 'utf8'),
  };
}

const dir = mkdtempSync(join(tmpdir(), 'tz-e2e-update-'));
const release = makeRelease(dir);
const target = join(dir, 'installed');
mkdirSync(target);
writeFileSync(join(target, 'TessalyZoriv'), 'old program', { mode: 0o755 });

let origin = '';
// What the server plays: a failing manifest, or a package that trickles in (a byte every 300 ms: the small
// package takes a minute).
const mode = { failCheck: false, slowPackage: false };
const server = createServer({ key: release.key, cert: release.cert }, (req, res) => {
  if (req.url === '/tessalycomic/update.json' && mode.failCheck) {
    res.statusCode = 500;
    res.end();
  } else if (req.url === '/tessalycomic/package.tar.xz' && mode.slowPackage) {
    res.setHeader('Content-Length', release.pkg.length);
    let sent = 0;
    const timer = setInterval(() => {
      // Once the walk ends the slow mode, the rest goes at once.
      const next = mode.slowPackage ? Math.min(sent + 1, release.pkg.length) : release.pkg.length;
      res.write(release.pkg.subarray(sent, next));
      sent = next;
      if (sent === release.pkg.length) {
        clearInterval(timer);
        res.end();
      }
    }, 300);
    res.on('close', () => clearInterval(timer));
  } else if (req.url === '/tessalycomic/update.json') {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ version: '1.2.0', notes: NOTES, pub_date: '2026-12-01T00:00:00Z',
      url: `${origin}/tessalycomic/package.tar.xz`, signature: release.signature }));
  } else if (req.url === '/tessalycomic/package.tar.xz') {
    res.setHeader('Content-Length', release.pkg.length);
    res.end(release.pkg);
  } else {
    res.statusCode = 404;
    res.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
origin = `https://127.0.0.1:${server.address().port}`;

const sha256 = (data) => createHash('sha256').update(data).digest('hex');
const installed = () => readFileSync(join(target, 'TessalyZoriv'), 'utf8');

describe('updates', () => {
  const w = pageWalks({
    serve: {
      args: ['--update-endpoint', `${origin}/tessalycomic/update.json`, '--update-pubkey', release.pubkey,
        '--update-cainfo', release.ca, '--update-target', target],
    },
  });
  const restarts = async () =>
    (await w.serve.windowRequests()).filter((r) => r.service === 'process' && r.op === 'relaunch').length;

  after(() => {
    server.close();
    rmSync(dir, { recursive: true, force: true });
  });

  it('the background check downloads the update; the badge installs it and restarts', async () => {
    writeFileSync(join(target, 'TessalyZoriv'), 'old program', { mode: 0o755 });
    const page = await w.open('/library');
    // The first check runs 5 s after the rail layout appears, and downloads at once.
    const badge = page.getByText('v1.2.0 · 重启更新');
    await badge.waitFor({ timeout: 20000 });
    await page.locator('.ant-notification-notice', { hasText: '新版本 v1.2.0 已就绪' }).getByText('更新已下载完成，重启应用即可生效。').waitFor();
    assert.equal(installed(), 'old program');

    await badge.click();
    await waitFor(async () => (await restarts()) === 1);
    assert.equal(sha256(installed()), sha256(NEW_PROGRAM));
    await w.end(page);
  });

  it('a restart from the badge 200 ms after typing comes once the typed text is stored', async () => {
    writeFileSync(join(target, 'TessalyZoriv'), 'old program', { mode: 0o755 });
    const { ids } = await seedWork(w.serve, { title: '更新前写' }, [{ title: '一', content: '开头' }]);
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === '开头');
    const badge = page.getByText('v1.2.0 · 重启更新');
    await badge.waitFor({ timeout: 20000 });
    // The restart ends the program: what is stored when it is asked for is what the next start has.
    let storedAtRestart = null;
    await page.route('**/__shell/process/relaunch', async (route) => {
      storedAtRestart = (await call(w.serve, 'get_chapter', { id: ids[0] })).content;
      await route.continue();
    });
    // Saves reach the back end late, as on a busy machine: a restart that does not wait for them comes first.
    await page.route('**/__ipc/update_chapter', async (route) => {
      await new Promise((r) => setTimeout(r, 2500));
      await route.continue();
    });
    await typeAt(page, 'end', '，重启前打的字');
    await page.waitForTimeout(200);
    await badge.click();
    await waitFor(() => storedAtRestart !== null, { timeout: 20000 });
    assert.equal(storedAtRestart, '开头，重启前打的字');
    assert.equal(sha256(installed()), sha256(NEW_PROGRAM));
    await w.end(page);
  });

  it('a check on the settings page keeps the package the badge downloaded; the badge installs it', async () => {
    writeFileSync(join(target, 'TessalyZoriv'), 'old program', { mode: 0o755 });
    const before = await restarts();
    const page = await w.open('/library');
    const badge = page.getByText('v1.2.0 · 重启更新');
    await badge.waitFor({ timeout: 20000 });
    // The settings page checks on its own, and the dialog is put off.
    await page.locator('.rail .rail-item', { hasText: '设置' }).click();
    await page.locator('[data-section="about"]').locator('button', { hasText: '检查更新' }).click();
    const dialog = page.getByRole('dialog').filter({ hasText: '软件更新' });
    await dialog.getByText('新版本：1.2.0').waitFor();
    await dialog.getByRole('button', { name: '稍后' }).click();
    await dialog.waitFor({ state: 'hidden' });
    // The badge still installs what it downloaded.
    await badge.click();
    await waitFor(async () => (await restarts()) === before + 1 || (await page.getByText('更新安装失败').count()) > 0);
    assert.equal(await page.getByText('更新安装失败').count(), 0);
    assert.equal(sha256(installed()), sha256(NEW_PROGRAM));
    await w.end(page);
  });

  it('a failed check says "检查更新失败" once, on the badge and on the settings page', async () => {
    mode.failCheck = true;
    try {
      const page = await w.open('/settings');
      await page.locator('.top-right-controls').getByRole('button', { name: '检查更新' }).click();
      assert.equal(await toast(page, '检查更新失败：'), '检查更新失败：HTTP 500');
      await page.locator('[data-section="about"]').locator('button', { hasText: '检查更新' }).click();
      assert.equal(await toast(page, '检查更新失败: '), '检查更新失败: HTTP 500');
      await w.end(page);
    } finally {
      mode.failCheck = false;
    }
  });

  it('the update dialog cancels a download that crawls; 安装更新 then starts again', async () => {
    writeFileSync(join(target, 'TessalyZoriv'), 'old program', { mode: 0o755 });
    mode.slowPackage = true;
    const page = await w.open('/settings');
    const dialog = page.getByRole('dialog').filter({ hasText: '软件更新' });
    try {
      await page.locator('[data-section="about"]').locator('button', { hasText: '检查更新' }).click();
      await clickUntil(dialog.getByRole('button', { name: '安装更新' }), () => shown(dialog.getByText('正在下载更新...')));
      await dialog.getByRole('button', { name: '取消下载' }).click();
      await toast(page, '已取消下载');
      await dialog.getByRole('button', { name: '安装更新' }).waitFor();
      assert.equal(await page.getByText('更新失败').count(), 0);
      assert.equal(installed(), 'old program');
    } finally {
      mode.slowPackage = false;
    }
    await dialog.getByRole('button', { name: '安装更新' }).click();
    await dialog.getByText('下载完成，重启应用以完成更新').waitFor({ timeout: 20000 });
    // The dialog says so once the download is in; the install follows.
    await waitFor(() => sha256(installed()) === sha256(NEW_PROGRAM));
    await w.end(page);
  });

  it('检查更新 on the settings page shows the update; 安装更新 downloads it; 重启应用 restarts', async () => {
    writeFileSync(join(target, 'TessalyZoriv'), 'old program', { mode: 0o755 });
    const before = await restarts();
    const page = await w.open('/settings');
    const about = page.locator('[data-section="about"]');
    await about.locator('button', { hasText: '检查更新' }).click();
    const dialog = page.getByRole('dialog').filter({ hasText: '软件更新' });
    await dialog.getByText('新版本：1.2.0').waitFor();
    // The notes are text: the tag shows as written and no element is made of it.
    const notes = dialog.locator('.update-notes');
    assert.equal(await notes.innerText(), NOTES);
    assert.equal(await notes.locator('b').count(), 0);

    await dialog.getByRole('button', { name: '安装更新' }).click();
    await dialog.getByText('下载完成，重启应用以完成更新').waitFor({ timeout: 20000 });
    await waitFor(() => sha256(installed()) === sha256(NEW_PROGRAM));
    await dialog.getByRole('button', { name: '重启应用' }).click();
    await waitFor(async () => (await restarts()) === before + 1);
    await w.end(page);
  });
});
