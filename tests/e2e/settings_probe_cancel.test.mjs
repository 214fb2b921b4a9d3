// The settings page's 测试连接 and 拉取模型 against a relay that never answers: each can be cancelled, and the
// page is at once ready for the next try.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { pageWalks, startFakeProvider, toast, waitFor } from './helpers.mjs';

describe('settings: a connection test or model fetch that hangs', () => {
  const w = pageWalks();
  let fake;
  before(async () => {
    const never = [{ status: 200, json: {}, head_delay_ms: 600000 }];
    fake = await startFakeProvider({ '/never/v1/chat/completions': never, '/never/v1/models': never });
  });
  after(() => fake?.stop());

  it('测试连接 and 拉取模型 each offer a cancel that ends the wait', async () => {
    const page = await w.open('/settings');
    await page.locator('#relay-key').waitFor();
    await page.locator('#relay-key').fill('sk-never-answered');
    await page.getByRole('button', { name: '高级设置（API 端点）' }).click();
    await page.locator('#relay-endpoint').fill(`${fake.base}/never/v1`);

    for (const [button, cancel, notice, path] of [
      ['测试连接', '取消测试', '已取消测试连接', '/never/v1/chat/completions'],
      ['拉取模型', '取消拉取', '已取消拉取模型', '/never/v1/models'],
    ]) {
      await page.getByRole('button', { name: button }).click();
      // The relay has the request and keeps it.
      await waitFor(async () => (await fake.requests()).some((r) => r.path === path));
      await page.getByRole('button', { name: cancel }).click();
      await toast(page, notice);
      await page.getByRole('button', { name: cancel }).waitFor({ state: 'detached' });
      const again = page.getByRole('button', { name: button });
      assert.equal(await again.evaluate((b) => b.classList.contains('ant-btn-loading')), false);
    }
    await w.end(page);
  });
});
