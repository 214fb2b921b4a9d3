// The settings page's frame against the real back end: the section list and its scroll-spy, the about section
// with the build version and the manual update check, and the way in from a missing-provider dialog.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, pageWalks, toast, waitFor } from './helpers.mjs';

describe('settings: sections, about and updates', () => {
  const w = pageWalks();

  it('the section list follows the scroll and scrolls to a section; the about section reads the build version', async () => {
    const version = await (
      await fetch(`${w.serve.origin}/__shell/app/getVersion`, { method: 'POST', headers: { 'X-TZ-Token': w.serve.token }, body: '{}' })
    ).json();
    assert.ok(version.ok && /^\d+\.\d+\.\d+/.test(version.data), `the shell reports a version: ${JSON.stringify(version)}`);

    const page = await w.open('/settings');
    const head = page.locator('.settings-head');
    const active = page.locator('.settings-nav-item.active');
    await page.locator('.settings-nav-head', { hasText: '设置' }).waitFor();
    await waitFor(async () => (await head.innerText()) === '设置 · AI 配置');

    await page.locator('.settings-nav-item', { hasText: '关于' }).click();
    await waitFor(async () => (await head.innerText()) === '设置 · 关于');
    // The smooth scroll brings the about section to the top of the column.
    await waitFor(async () =>
      page.evaluate(() => {
        const body = document.querySelector('.settings-body').getBoundingClientRect();
        const about = document.querySelector('[data-section="about"]').getBoundingClientRect();
        return Math.abs(about.top - body.top) < 2;
      }),
    );
    await page.locator('.settings-version').getByText(`当前版本 ${version.data}`).waitFor();
    assert.equal(await page.getByText('0.1.0').count(), 0);
    await page.getByText('TessalyAI漫剧创作', { exact: true }).waitFor();

    // Scrolling back up by hand moves the highlight with it.
    await page.locator('.settings-body').evaluate((b) => b.scrollTo({ top: 0 }));
    await waitFor(async () => (await active.innerText()) === 'AI 配置');
    assert.equal(await head.innerText(), '设置 · AI 配置');

    // Under the harness no update is offered.
    await page.locator('.settings-about').getByRole('button', { name: /检查更新/ }).click();
    await toast(page, '当前已是最新版本');
    assert.equal(await page.getByText('软件更新').count(), 0);
    await w.end(page);
  });

  it('a missing chat provider leads from another page to the AI section', async () => {
    const id = await call(w.serve, 'create_project', { input: { title: '无供应商', genre: '玄幻', status: '草稿' } });
    await call(w.serve, 'create_chapter', { input: { project_id: id, title: '第一章', content: '正文。' } });
    const page = await w.open('/library');
    await page.locator('.work-card[data-id]', { hasText: '无供应商' }).click({ button: 'right' });
    await page.locator('.card-menu').getByText('编辑信息', { exact: true }).click();
    const edit = page.getByRole('dialog', { name: '编辑作品' });
    await edit.getByRole('button', { name: 'AI 完善' }).click();
    const ask = page.getByRole('dialog', { name: '尚未配置聊天供应商' });
    await ask.getByRole('button', { name: '前往配置' }).click();
    await page.waitForURL(/#\/settings$/);
    await waitFor(async () => (await page.locator('.settings-head').innerText()) === '设置 · AI 配置');
    await page.locator('#relay-key').waitFor();
    assert.equal(await page.locator('.settings-nav-item.active').innerText(), 'AI 配置');
    await w.end(page);
  });
});
