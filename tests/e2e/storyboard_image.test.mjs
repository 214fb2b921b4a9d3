// The storyboard's list layout, a shot's picture: the dialog with the prompt the back end composes, the picture
// drawn with the prompt as edited there, the thumbnail, its records, copy as PNG and export.
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { answerDialogs, call, pageWalks, sqlValue, toast, waitFor } from './helpers.mjs';
import { card, openList, shotDraft, storyboardWork } from './storyboard.mjs';

describe('storyboard list: shot picture', () => {
  const w = pageWalks({ providers: ['image'] });

  it('出图 shows the composed prompt, draws with the edited one, and the picture can be copied and exported', async () => {
    const { serve, fake } = w;
    const { shots } = await storyboardWork(serve, { shots: [shotDraft(1), shotDraft(2)] });
    const [first] = shots;
    const composed = (await call(serve, 'preview_shot_image', { shotId: first.id })).prompt;

    const page = await w.open();
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: serve.origin });
    const list = await openList(w, page);
    await card(page, shots[0]).getByRole('button', { name: '出图', exact: true }).click();
    const dialog = page.locator('.ant-modal', { hasText: '出图 · 确认提交参数' });
    await dialog.getByText('出图提示词（含全片画风 + 场景锚 + 角色锚 + 本镜画面；可改，如被审核拦可加强风格化）').waitFor();
    const prompt = dialog.getByLabel('出图提示词');
    await waitFor(async () => (await prompt.inputValue()) === composed);
    await dialog.getByText('负向词（只读）：').waitFor();
    await dialog.getByText('参考图（角色/场景一致性，本次自动带上）：无（纯文生图）').waitFor();
    const edited = `${composed}，赛璐璐平涂`;
    await prompt.fill(`  ${edited}  `);
    await dialog.getByRole('button', { name: '开始出图' }).click();
    await toast(page, '出图完成');

    // The request carried the prompt as edited; the shot is done and its file is there.
    const sent = (await fake.requests()).filter((r) => r.path.endsWith('/images/generations')).map((r) => JSON.parse(r.body).prompt);
    assert.deepEqual(sent, [edited]);
    assert.equal(sqlValue(serve, `SELECT status FROM storyboard_shot WHERE id=${first.id}`), 'done');
    const rel = sqlValue(serve, `SELECT image_path FROM storyboard_shot WHERE id=${first.id}`);
    const file = join(serve.dataHome, 'com.tessaly.zoriv', rel);
    assert.ok(existsSync(file) && statSync(file).size > 0);
    const thumb = card(page, shots[0]).locator('img.shot-thumb');
    await thumb.waitFor();
    await waitFor(() => thumb.evaluate((img) => img.complete && img.naturalWidth > 0));
    await card(page, shots[0]).getByRole('button', { name: '重新出图' }).waitFor();

    // Records of the picture.
    await card(page, shots[0]).getByRole('button', { name: '记录', exact: true }).click();
    const records = page.locator('.ant-modal', { hasText: '出图任务记录' });
    await records.getByText('已完成').waitFor();
    await page.keyboard.press('Escape');
    await records.waitFor({ state: 'hidden' });

    // Copy as PNG from the full preview.
    await thumb.click();
    await page.getByRole('button', { name: '复制图片到剪贴板' }).click();
    await toast(page, '已复制图片');
    const types = await page.evaluate(async () => (await navigator.clipboard.read()).flatMap((i) => i.types));
    assert.deepEqual(types, ['image/png']);
    await page.locator('.ant-image-preview-close').click();
    await page.locator('.ant-image-preview-mask').waitFor({ state: 'hidden' });

    // Export through the save dialog.
    const saveAsked = [];
    page.on('request', (r) => {
      if (r.url().includes('/__shell/dialog/save')) saveAsked.push(JSON.parse(r.postData() ?? '{}'));
    });
    const dest = join(w.files, '镜1.png');
    await answerDialogs(serve, dest);
    await card(page, shots[0]).locator('.shot-image-thumb').getByRole('button', { name: '导出' }).click();
    await toast(page, '已导出');
    assert.equal(statSync(dest).size, statSync(file).size);
    assert.equal(saveAsked[0].defaultPath, `分镜${first.id}_出图.png`);
    assert.ok(await list.isVisible());
    await w.end(page);
  });
});
