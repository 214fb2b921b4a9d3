// A failed AI action in the assistant panel leaves its reason in the panel until the next action: the passing
// message alone is gone after a few seconds, and the writer must still see what failed.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pageWalks, waitFor } from './helpers.mjs';
import { editorText, openWorkspace, seedWork } from './workspace.mjs';

const PLACEHOLDER = '选择「续写 / 润色 / 扩写 / 卡文」或「生成整章」，AI 将基于当前章节与设定流式创作';

describe('AI assistant: failures stay in the panel', () => {
  const w = pageWalks({ providers: ['chat'] });
  const chat = async (replies) => {
    await fetch(`${w.fake.base}/__fake/reset`, { method: 'POST' });
    await w.fake.script('/v1/chat/completions', replies);
  };
  const panel = (page) => page.locator('.ws-ai');

  it('a refused 续写 and a refused 生成整章 stay in the panel after their message is gone, until the next action', async () => {
    await seedWork(w.serve, { title: '失败书' }, [{ title: '一', content: '旧文', outline: '少年出山' }]);
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === '旧文');
    await panel(page).getByText(PLACEHOLDER).waitFor();

    await chat([{ status: 401, message: 'invalid api key' }]);
    await page.getByRole('button', { name: '续写', exact: true }).click();
    const error = panel(page).getByRole('alert');
    await error.waitFor();
    assert.match(await error.innerText(), /生成失败：.*invalid api key/);
    // The message toast passes; the reason stays, in place of the placeholder.
    await waitFor(async () => (await page.locator('.ant-message-notice').count()) === 0, { timeout: 15000 });
    assert.match(await error.innerText(), /invalid api key/);
    assert.equal(await panel(page).getByText(PLACEHOLDER).count(), 0);

    // The next action clears it; its own failure shows its own reason.
    await chat([{ pieces: ['半', '截'], gap_ms: 400 }]);
    await page.getByRole('button', { name: '续写', exact: true }).click();
    await error.waitFor({ state: 'detached' });
    await waitFor(async () => (await page.getByTestId('ai-output').innerText()).trim() === '半截');
    await waitFor(async () => (await page.getByRole('button', { name: '重新生成' }).isEnabled()));
    await panel(page).getByRole('button', { name: '采纳插入' }).click();
    await panel(page).getByText(PLACEHOLDER).waitFor();

    await chat([{ status: 401, message: 'key revoked for chapters' }]);
    await page.getByRole('button', { name: '生成整章' }).click();
    await error.waitFor();
    assert.match(await error.innerText(), /key revoked for chapters/);
    await waitFor(async () => (await page.locator('.ant-message-notice').count()) === 0, { timeout: 15000 });
    assert.match(await error.innerText(), /key revoked for chapters/);
    await w.end(page);
  });
});
