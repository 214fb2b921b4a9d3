// Character portraits on the story bible page against the real back end and the fake image provider: upload,
// copy, save and clear; one portrait drawn from the prompt confirmed in its dialog; the batch for every
// character without one; and a batch that finds no image provider.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { PNG, answerDialogs, call, expectValue, makeCurrentWork, pageWalks, toast, waitFor } from './helpers.mjs';

const card = (page, name) => page.locator(`.bible-card[data-character="${name}"]`);
const imageRequests = (fake) => fake.requests().then((l) => l.filter((r) => r.path.endsWith('/images/generations')));

async function characters(serve, projectId, names) {
  const ids = [];
  for (const name of names) {
    const id = await call(serve, 'create_character', { input: { project_id: projectId, name } });
    await call(serve, 'set_character_image_prompt', { characterId: id, imagePrompt: `${name}的立绘` });
    ids.push(id);
  }
  return ids;
}

describe('story bible portraits', () => {
  const w = pageWalks({ providers: ['chat', 'image'], serve: { dialogAnswersFile: true, windowLog: true } });

  it('a portrait is uploaded, copied, saved elsewhere and cleared', async () => {
    const projectId = await makeCurrentWork(w.serve, { title: '上传' });
    const [id] = await characters(w.serve, projectId, ['林夜']);
    const page = await w.open();
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: w.serve.origin });
    await page.goto(`${w.serve.url}#/story-bible`);
    const c = card(page, '林夜');

    // A cancelled pick changes nothing.
    await answerDialogs(w.serve, null);
    await c.getByRole('button', { name: '上传' }).click();
    await waitFor(() => w.serve.windowLog().some((l) => l.service === 'dialog' && l.op === 'open'));
    const picked = join(w.files, '林夜.png');
    writeFileSync(picked, PNG);
    await answerDialogs(w.serve, picked);
    await c.getByRole('button', { name: '上传' }).click();
    await toast(page, '参考图已设置');
    const open = w.serve.windowLog().filter((l) => l.service === 'dialog' && l.op === 'open').at(-1);
    assert.deepEqual(open.args.filters, [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp'] }]);
    await c.getByRole('img', { name: '林夜 参考图' }).waitFor();
    await c.getByRole('button', { name: '重新生成' }).waitFor();

    await c.locator('.bible-portrait-thumb').hover();
    await c.getByRole('button', { name: '复制图片' }).click();
    await toast(page, '已复制图片到剪贴板');

    const dest = join(w.files, 'out.png');
    await answerDialogs(w.serve, dest);
    await c.locator('.bible-portrait-thumb').hover();
    await c.getByRole('button', { name: '另存为' }).click();
    await toast(page, '已保存');
    const save = w.serve.windowLog().filter((l) => l.service === 'dialog' && l.op === 'save').at(-1);
    assert.equal(save.args.defaultPath, '林夜_参考图.png');
    assert.deepEqual(readFileSync(dest), PNG);

    await c.getByRole('button', { name: '清除' }).click();
    await toast(page, '已清除参考图');
    await c.getByRole('button', { name: 'AI 生成' }).waitFor();
    assert.equal(await c.getByRole('img', { name: '林夜 参考图' }).count(), 0);
    assert.equal((await call(w.serve, 'list_characters', { projectId })).find((x) => x.id === id).ref_image_path, null);
    await w.end(page);
  });

  it('one portrait is drawn from the prompt confirmed in its dialog', async () => {
    const projectId = await makeCurrentWork(w.serve, { title: '单张', art_style: '水墨国风' });
    await characters(w.serve, projectId, ['白鸦']);
    const page = await w.open('/story-bible');
    const c = card(page, '白鸦');
    await c.getByRole('button', { name: 'AI 生成' }).click();
    const dialog = page.getByRole('dialog', { name: '生成「白鸦」参考图' });
    await dialog.getByText('出图提示词（已含上方「全片统一画风」，可修改后再生成）').waitFor();
    await dialog.getByText('上方画风为项目级：改它会同步整部作品（分镜 + 设定集）；下面的提示词只影响本次单张。').waitFor();
    const prompt = dialog.getByLabel('出图提示词');
    await waitFor(async () => (await prompt.inputValue()).includes('白鸦的立绘'));
    assert.match(await prompt.inputValue(), /水墨国风/);

    await prompt.fill('  ');
    await expectValue(() => dialog.getByRole('button', { name: '生成' }).isDisabled(), true);
    await prompt.fill(' 白鸦，银发，水墨 ');
    const before = (await imageRequests(w.fake)).length;
    await dialog.getByRole('button', { name: '生成' }).click();
    await toast(page, '「白鸦」参考图已生成');
    await c.getByRole('img', { name: '白鸦 参考图' }).waitFor();
    const sent = (await imageRequests(w.fake)).slice(before);
    assert.equal(sent.length, 1);
    assert.equal(JSON.parse(sent[0].body).prompt, '白鸦，银发，水墨');

    // With a portrait the dialog says the next one replaces it.
    await c.getByRole('button', { name: '重新生成' }).click();
    await dialog.getByText('；生成将覆盖当前参考图').waitFor();
    await dialog.getByRole('button', { name: '取消' }).click();
    await w.end(page);
  });

  it('补全参考图 draws a portrait for every character without one and shows them', async () => {
    const projectId = await makeCurrentWork(w.serve, { title: '补全' });
    const [first] = await characters(w.serve, projectId, ['甲']);
    const picked = join(w.files, '甲.png');
    writeFileSync(picked, PNG);
    await call(w.serve, 'import_character_ref_image', { characterId: first, srcPath: picked });
    await characters(w.serve, projectId, ['乙', '丙', '丁']);
    const page = await w.open('/story-bible');
    await card(page, '甲').getByRole('img', { name: '甲 参考图' }).waitFor();

    const before = (await imageRequests(w.fake)).length;
    await page.getByRole('button', { name: '补全参考图' }).click();
    await toast(page, '参考图补全完成：共 3 个');
    for (const name of ['乙', '丙', '丁']) await card(page, name).getByRole('img', { name: `${name} 参考图` }).waitFor();
    const sent = (await imageRequests(w.fake)).slice(before).map((r) => JSON.parse(r.body).prompt);
    assert.equal(sent.length, 3);
    assert.ok(sent[0].includes('乙的立绘') && sent[2].includes('丁的立绘'));
    // The busy marker is gone: the button is ready again, and a second press finds nothing to draw.
    await waitFor(async () => (await page.locator('.ant-btn-loading').count()) === 0);
    await page.getByRole('button', { name: '补全参考图' }).click();
    await toast(page, '所有角色都已有参考图（如需重做，请在角色卡点「重新生成」）');
    const stored = await call(w.serve, 'list_characters', { projectId });
    assert.ok(stored.every((x) => x.ref_image_path && existsSync(join(w.serve.dataHome, 'com.tessaly.zoriv', x.ref_image_path))));
    await w.end(page);
  });

  it('a batch without an image provider stops at once with only the provider dialog', async () => {
    const projectId = await makeCurrentWork(w.serve, { title: '无图' });
    await characters(w.serve, projectId, ['子', '丑']);
    for (const p of await call(w.serve, 'list_providers')) if (p.kind === 'image') await call(w.serve, 'delete_provider', { id: p.id });
    const page = await w.open('/story-bible');
    await card(page, '丑').waitFor();
    const before = (await imageRequests(w.fake)).length;
    await page.getByRole('button', { name: '补全参考图' }).click();
    await page.locator('.ant-modal-confirm-title', { hasText: '尚未配置生图供应商' }).waitFor();
    await waitFor(async () => (await page.locator('.ant-btn-loading').count()) === 0);
    assert.equal((await imageRequests(w.fake)).length, before);
    assert.equal(await page.locator('.ant-message-notice').count(), 0);
    await page.getByRole('button', { name: '稍后' }).click();
    await w.end(page);
  });
});
