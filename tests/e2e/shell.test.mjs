// The interface shell in Chromium against the real back end: onboarding, first paint theme, close behaviour.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startBrowser, startServe, waitFor } from './harness.mjs';
import { clickUntil, clickUntilGone } from './helpers.mjs';

describe('interface shell', () => {
  let serve;
  let browser;

  before(async () => {
    serve = await startServe();
    browser = await startBrowser();
  });

  after(async () => {
    await browser?.close();
    serve?.stop();
  });

  it('a fresh data folder opens onboarding; skipping it leads to the library and marks onboarded', async () => {
    const page = await browser.newPage();
    await page.goto(serve.url + '#/');
    await page.waitForURL(/#\/onboarding$/);
    await page.getByText('欢迎使用 TessalyAI漫剧创作').waitFor();
    // Neither a keyed provider nor a work exists: step 1 is current and required.
    const step1 = page.locator('[data-step="1"]');
    assert.equal(await step1.getAttribute('data-current'), 'true');
    await step1.getByText('必做').waitFor();

    await page.getByText('跳过，先逛逛 →').click();
    await page.waitForURL(/#\/library$/);
    await waitFor(async () => (await serve.invoke('get_config', { key: 'onboarded' })).data === 'true');

    // The next start goes straight to the library.
    await page.goto(serve.url + '#/');
    await page.waitForURL(/#\/library$/);
    await page.close();
  });

  it('with the dark theme stored, the first paint is dark before any bundle script runs', async () => {
    const context = await browser.newContext({ viewport: { width: 1330, height: 830 } });
    await context.addInitScript(() => localStorage.setItem('tessalycomic.theme', 'dark'));
    const bare = await context.newPage();
    // Without the script bundle only the entry page's own theme script can have set the theme.
    await bare.route('**/assets/*.js', (route) => route.abort());
    await bare.goto(serve.url + '#/library');
    assert.equal(await bare.evaluate(() => document.documentElement.dataset.theme), 'dark');
    assert.equal(await bare.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(14, 17, 22)');
    await bare.close();

    const page = await context.newPage();
    await page.goto(serve.url + '#/library');
    await page.locator('.rail').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await page.screenshot({ path: process.env.TZ_DARK_SHOT ?? '/tmp/fe-dark.png' });
    await context.close();
  });

  it('a close request asks; minimize with remember stores the choice and hides the window', async () => {
    const page = await browser.newPage();
    await page.goto(serve.url + '#/library');
    await page.locator('.rail').waitFor();
    const dialog = page.getByRole('dialog', { name: '关闭 TessalyAI漫剧创作' });

    // The window's own close button goes through the shell, which turns it into "close-requested".
    await clickUntil(page.getByRole('button', { name: '关闭', exact: true }), () => dialog.isVisible());
    await clickUntilGone(dialog, '取消');

    await serve.emit('close-requested');
    await dialog.waitFor();
    await dialog.getByText('记住我的选择，不再询问').click();
    await dialog.getByRole('button', { name: '最小化到托盘' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => localStorage.getItem('tessalycomic.closeBehavior')), 'minimize');
    const hides = async () => (await serve.windowRequests()).filter((r) => r.service === 'window' && r.op === 'hide').length;
    await waitFor(async () => (await hides()) > 0);

    // Remembered: the next request hides at once without asking.
    const hidesBefore = await hides();
    await serve.emit('close-requested');
    await waitFor(async () => (await hides()) > hidesBefore);
    assert.equal(await dialog.isVisible(), false);
    await page.close();
  });

  it('a shared event arriving on the first screen loads its handlers and the component library and shows its message', async () => {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    await page.goto(serve.url + '#/library');
    await page.locator('.rail').waitFor();
    const shown = page.getByText('全本生成完成：共 3 章');
    // Sent until the page's event stream is in place; every arrival is shown.
    await waitFor(async () => {
      await serve.emit('ai://book-gen', { phase: 'ended', current: 3, total: 3, title: '' });
      return (await shown.count()) > 0;
    }, { timeout: 30000, interval: 500 });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('commands answer through the page with the back end\'s results and errors', async () => {
    const page = await browser.newPage();
    await page.goto(serve.url + '#/library');
    await page.locator('.rail').waitFor();
    const answers = await page.evaluate(async (token) => {
      const call = async (cmd, args) => {
        const r = await fetch(`/__ipc/${cmd}`, {
          method: 'POST',
          headers: { 'X-TZ-Token': token, 'Content-Type': 'application/json' },
          body: JSON.stringify(args),
        });
        return r.json();
      };
      return [await call('get_config', { key: 'theme' }), await call('list_chapters', {}), await call('list_projectz', {})];
    }, serve.token);
    assert.deepEqual(answers[0], { ok: true, data: 'light' });
    assert.equal(answers[1].ok, false);
    assert.match(answers[1].error, /^invalid args `projectId` for command `list_chapters`/);
    assert.deepEqual(answers[2], { ok: false, error: 'Command list_projectz not found' });
    await page.close();
  });

  it('every route loads its own page chunk, without page or console errors', async () => {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => ['error', 'warning'].includes(m.type()) && problems.push(`console: ${m.text()}`));
    page.on('requestfailed', (r) => problems.push(`failed: ${r.url()}`));
    const scripts = new Set();
    page.on('response', (r) => {
      const m = r.url().match(/\/assets\/([A-Za-z]+)-[\w-]+\.js$/);
      if (m && r.status() === 200) scripts.add(m[1]);
    });
    const routes = [
      ['/onboarding', 'Onboarding'],
      ['/library', 'Library'],
      ['/workspace', 'Workspace'],
      ['/story-bible', 'StoryBible'],
      ['/story-setup', 'StorySetup'],
      ['/outline', 'Outline'],
      ['/topic', 'Topic'],
      ['/import-export', 'ImportExport'],
      ['/publish', 'Publish'],
      ['/mcp', 'Mcp'],
      ['/settings', 'Settings'],
    ];
    await page.goto(serve.url + '#/onboarding');
    await page.getByText('欢迎使用 TessalyAI漫剧创作').waitFor();
    // The first screen brought the shell and onboarding, and no other page nor the component library (the
    // harness's own transport is loaded only here, never in the window).
    // Modules that several pages share come in chunks of their own; only pages and the kit are checked here.
    const pageChunks = new Set([...routes.map(([, chunk]) => chunk), 'kit']);
    assert.deepEqual([...scripts].filter((s) => pageChunks.has(s)), ['Onboarding']);
    for (const [route, chunk] of routes.slice(1)) {
      // Moving inside the running page, as the rail does.
      await page.evaluate((r) => (location.hash = '#' + r), route);
      await waitFor(async () => scripts.has(chunk));
      // The error display would mean the page failed to load or render.
      const failed = page.getByText('页面出错了').or(page.getByText('Unexpected Application Error'));
      await page.locator('.rail').or(failed).first().waitFor();
      assert.equal(await failed.count(), 0, `${route}: ${await page.locator('body').innerText()}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('refuses calls without the run token', async () => {
    const resp = await fetch(`${serve.origin}/__ipc/get_config`, { method: 'POST', body: '{"key":"theme"}' });
    assert.equal(resp.status, 403);
  });
});
