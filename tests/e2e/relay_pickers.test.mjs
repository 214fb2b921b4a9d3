// After the first relay set-up, the models chosen in the settings reach the pickers of the other pages at once:
// the AI panel's model and the storyboard's media models, without a restart.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, pageWalks, toast, waitFor } from './helpers.mjs';
import { storyboardWork } from './storyboard.mjs';

describe('relay set-up and the pickers of other pages', () => {
  const w = pageWalks();

  it('models chosen after the first save fill the AI panel and storyboard pickers in the same session', async () => {
    await storyboardWork(w.serve, { title: '首配' });
    const page = await w.open('/workspace');
    // The AI panel reads the (still empty) provider list first.
    const panelModel = page.locator('.ws-ai-model');
    await panelModel.waitFor();
    assert.equal((await panelModel.innerText()).trim(), '模型');

    await page.evaluate(() => {
      location.hash = '#/settings';
    });
    await page.locator('#relay-key').fill('sk-first-setup');
    await page.getByRole('button', { name: '高级设置（API 端点）' }).click();
    await page.getByLabel('API 端点（Base URL）').fill('http://127.0.0.1:9/orvanta/v1');
    await page.getByRole('button', { name: '保存' }).click();
    await toast(page, '已保存');
    await page.locator('#relay-key[placeholder="已配置，留空则不改；点保存生效"]').waitFor();

    // Models chosen afterwards are saved silently.
    for (const [kind, model] of [
      ['chat', 'relay-writer-x'],
      ['image', 'relay-painter-x'],
    ]) {
      await page.locator(`#model-${kind}`).fill(model);
      await page.keyboard.press('Escape');
      await waitFor(async () => (await call(w.serve, 'list_providers')).find((p) => p.kind === kind).model === model);
    }

    await page.evaluate(() => {
      location.hash = '#/workspace';
    });
    await waitFor(async () => (await panelModel.innerText()).trim() === 'relay-writer-x');
    await page.getByText('分镜', { exact: true }).first().click();
    await page.getByText('列表', { exact: true }).first().click();
    await page.locator('.storyboard-list').waitFor();
    const painter = page.locator('.storyboard-model-picker').first();
    await waitFor(async () => (await painter.innerText()).includes('relay-painter-x'));
    await w.end(page);
  });
});
