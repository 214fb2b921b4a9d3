// The publish guide: its texts, the platforms' author sites opened through the shell's opener, and the ways to
// the import-and-export page.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pageWalks, waitFor } from './helpers.mjs';

describe('publish page', () => {
  // The opener's requests are read from the served program's window log.
  const w = pageWalks({ serve: { windowLog: true } });

  it('author sites open in the system browser; both export links lead to the import-and-export page', async () => {
    const { serve } = w;
    const page = await w.open();
    // What the page asks the shell's opener for.
    const opened = [];
    page.on('request', (r) => {
      if (r.url().includes('/__shell/opener/openUrl')) opened.push(JSON.parse(r.postData() ?? '{}').url);
    });
    await page.goto(serve.url + '#/publish');
    await page.getByText('发布助手', { exact: true }).waitFor();
    await page.getByText('去哪发 · 怎么发 · 注意什么 —— 创作完成后的最后一公里').waitFor();
    await page.getByText('AI 合规提示：').waitFor();
    assert.equal(await page.locator('.platform-card').count(), 6);
    const names = await page.locator('.platform-name').allTextContents();
    assert.deepEqual(names, ['番茄小说', '起点中文网', '晋江文学城', '七猫小说', '飞卢小说', '掌阅 / QQ阅读']);
    assert.equal(await page.locator('.publish-steps li').count(), 4);

    const fanqie = page.locator('.platform-card', { hasText: '番茄小说' });
    await fanqie.getByRole('button', { name: '作者中心' }).hover();
    await page.getByText('用系统浏览器打开平台官网').waitFor();
    await fanqie.getByRole('button', { name: '作者中心' }).click();
    await page.locator('.platform-card', { hasText: '晋江文学城' }).getByRole('button', { name: '作者中心' }).click();
    const openUrls = () => serve.windowLog().filter((r) => r.service === 'opener' && r.op === 'openUrl');
    await waitFor(() => openUrls().length >= 2);
    assert.deepEqual(openUrls().map((r) => r.args.url), opened);
    assert.equal(opened.length, 2);
    for (const url of opened) assert.match(url, /^https:\/\/[^/]+\//);
    assert.notEqual(opened[0], opened[1]);

    await page.getByRole('button', { name: '去导出' }).click();
    await page.waitForURL(/#\/import-export$/);
    await page.goBack();
    await page.getByRole('button', { name: '前往导出' }).click();
    await page.waitForURL(/#\/import-export$/);
    await w.end(page);
  });
});
