// The AI assistant's snippet actions against the real back end and the fake chat provider: a continuation adopted
// after two line breaks, a polish adopted into the words selected when it started although text was typed before
// them meanwhile, the guards, and a stop that keeps what arrived and closes the provider's stream.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, chatRequests, clickUntil, pageWalks, pickOption, shown, toast, waitFor } from './helpers.mjs';
import { editor, editorText, openWorkspace, seedWork, typeAt } from './workspace.mjs';

describe('AI assistant: snippets', () => {
  const w = pageWalks({ providers: ['chat'] });
  // Each walk's answers alone: a walk that fails leaves none behind for the next one.
  const chat = async (replies) => {
    await fetch(`${w.fake.base}/__fake/reset`, { method: 'POST' });
    await w.fake.script('/v1/chat/completions', replies);
  };
  const output = (page) => page.getByTestId('ai-output');

  it('续写 streams and 采纳插入 appends after two line breaks; the model picker offers the provider model once', async () => {
    const { ids } = await seedWork(w.serve, { title: '续写书' }, [{ title: '一', content: '旧文' }]);
    await call(w.serve, 'set_config', { key: 'orvanta_model_catalog', value: JSON.stringify({ chat: ['fake-model', 'big-model'] }) });
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === '旧文');
    await page.getByText('选择「续写 / 润色 / 扩写 / 卡文」或「生成整章」，AI 将基于当前章节与设定流式创作').waitFor();
    await page.getByText('该作品暂无设定，去「设定集」添加角色/世界观，AI 会自动带入').waitFor();
    await page.getByText('提示：润色 / 扩写前请先在正文中选中文字').waitFor();

    // The provider's model first, then the catalogue's, without repeats.
    const models = page.locator('.ant-select', { has: page.getByLabel('本次 AI 用的模型') });
    const listed = page.locator('.ant-select-dropdown:visible .ant-select-item-option');
    await clickUntil(models, () => shown(listed.filter({ hasText: 'big-model' })));
    const options = await listed.allInnerTexts();
    assert.equal(options.filter((o) => o === 'fake-model').length, 1);
    await pickOption(page, models, 'big-model');

    await chat([{ pieces: ['甲', '乙丙'], gap_ms: 50 }]);
    const before = (await chatRequests(w.fake)).length;
    await page.getByLabel('补充要求').fill('  节奏快一点  ');
    await page.getByRole('button', { name: '续写', exact: true }).click();
    await waitFor(async () => (await output(page).innerText()).trim() === '甲乙丙');
    await page.getByRole('button', { name: '采纳插入' }).click({ trial: false });
    await toast(page, '已插入正文');
    await waitFor(async () => (await editorText(page)) === '旧文\n\n甲乙丙');
    await waitFor(async () => (await call(w.serve, 'get_chapter', { id: ids[0] })).content === '旧文\n\n甲乙丙');
    // The output is cleared once adopted.
    await page.getByText('选择「续写 / 润色 / 扩写 / 卡文」或「生成整章」，AI 将基于当前章节与设定流式创作').waitFor();
    const [sent] = (await chatRequests(w.fake)).slice(before);
    assert.equal(sent.model, 'big-model');
    assert.ok(sent.messages.at(-1).content.includes('节奏快一点'));
    assert.equal(await page.getByLabel('补充要求').inputValue(), '');
    await w.end(page);
  });

  it('润色 adopts into the words selected at its start, also after text was typed before them', async () => {
    const { ids } = await seedWork(w.serve, { title: '润色书' }, [{ title: '一', content: 'AAA BBB CCC' }]);
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === 'AAA BBB CCC');
    // Without a selection the action only warns.
    await editor(page).click();
    await page.getByRole('button', { name: '润色', exact: true }).click();
    await page.getByText('请先在正文中选中要润色的文字').waitFor();

    await editor(page).click();
    await page.keyboard.press('Control+Home');
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowRight');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+ArrowRight');
    await page.getByText('已选 3 字 · 润色/扩写将针对选中替换').waitFor();
    await chat([{ pieces: ['润', '色', '后'], gap_ms: 500 }]);
    await page.getByRole('button', { name: '润色', exact: true }).click();
    await page.getByText('正在生成 · 润色').waitFor();
    // The editor stays editable while the answer streams.
    await typeAt(page, 'start', 'XX');
    await waitFor(async () => (await output(page).innerText()).trim() === '润色后', { timeout: 15000 });
    await page.getByRole('button', { name: '采纳插入' }).click();
    await page.getByText('已用润色结果替换选中文字').waitFor();
    await waitFor(async () => (await editorText(page)) === 'XXAAA 润色后 CCC');
    await waitFor(async () => (await call(w.serve, 'get_chapter', { id: ids[0] })).content === 'XXAAA 润色后 CCC');
    await w.end(page);
  });

  it('停止 keeps what arrived, adoptable, and the provider sees its stream closed early', async () => {
    const { ids } = await seedWork(w.serve, { title: '停止书' }, [{ title: '一', content: '开头' }]);
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === '开头');
    const pieces = Array.from({ length: 40 }, (_, i) => `第${i}段`);
    await chat([{ pieces, gap_ms: 250 }]);
    const cutBefore = await w.fake.streamsCutShort();
    await page.getByRole('button', { name: '续写', exact: true }).click();
    await waitFor(async () => (await output(page).innerText()).includes('第1段'));
    // Another action while it runs only warns.
    assert.equal(await page.getByRole('button', { name: '扩写', exact: true }).isDisabled(), true);
    await page.getByRole('button', { name: '停止', exact: true }).click();
    await page.locator('.ws-ai-status').waitFor({ state: 'detached', timeout: 15000 });
    const kept = (await output(page).innerText()).trim();
    assert.ok(kept.startsWith('第0段第1段'), kept);
    assert.ok(!kept.includes('第39段'), 'the stream was stopped before its end');
    await waitFor(async () => (await w.fake.streamsCutShort()) > cutBefore, { timeout: 15000 });
    await page.getByRole('button', { name: '采纳插入' }).click();
    await waitFor(async () => (await call(w.serve, 'get_chapter', { id: ids[0] })).content === `开头\n\n${kept}`);
    await w.end(page);
  });
});
