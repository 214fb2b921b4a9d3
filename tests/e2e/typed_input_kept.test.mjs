// Drawers and dialogs that hold typed input ask before throwing it away (a click beside them, Esc, the close
// button, "取消"), and close at once when nothing was typed; an outline edited by hand is confirmed before a new
// generation replaces it, and comes back when that generation fails.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, chatAnswer, clickUntilGone, makeCurrentWork, pageWalks, toast, waitFor } from './helpers.mjs';

const drawer = (page) => page.locator('.ant-drawer-open .ant-drawer-section');
const question = (page) => page.locator('.ant-modal-confirm', { hasText: '放弃未保存的内容？' });

describe('typed input is never thrown away unasked', () => {
  const w = pageWalks({ providers: ['chat'] });
  const chat = async (replies) => {
    await fetch(`${w.fake.base}/__fake/reset`, { method: 'POST' });
    await w.fake.script('/v1/chat/completions', replies);
  };

  it('the story bible drawer asks before a click beside it, Esc or its close button drops typed fields', async () => {
    const projectId = await makeCurrentWork(w.serve, { title: '留字' });
    await call(w.serve, 'create_worldbuilding', { input: { project_id: projectId, category: '地点', term: '北城', description: '雪中孤城' } });
    const page = await w.open('/story-bible');
    await page.getByText('设定集 · 留字').waitFor();
    await page.getByRole('button', { name: '新建第一个角色' }).click();
    const d = drawer(page);
    await d.getByText('新建角色').waitFor();
    await d.getByLabel('姓名').fill('林夜');
    await d.getByLabel('外貌').fill('黑发金瞳，左眉一道旧疤');
    await d.getByLabel('出图提示词').fill('黑发金瞳的少年');

    // A click beside the drawer: asked, and "继续编辑" keeps every field.
    await page.mouse.click(150, 400);
    await question(page).waitFor();
    await clickUntilGone(question(page), '继续编辑');
    await question(page).waitFor({ state: 'detached' });
    assert.equal(await d.getByLabel('姓名').inputValue(), '林夜');
    assert.equal(await d.getByLabel('外貌').inputValue(), '黑发金瞳，左眉一道旧疤');
    assert.equal(await d.getByLabel('出图提示词').inputValue(), '黑发金瞳的少年');

    // Esc asks too; a change of the value kept beside the form alone counts as typed input.
    await d.getByLabel('姓名').fill('');
    await d.getByLabel('外貌').fill('');
    await d.getByLabel('外貌').press('Escape');
    await question(page).waitFor();
    await clickUntilGone(question(page), '继续编辑');
    await question(page).waitFor({ state: 'detached' });
    assert.equal(await d.getByLabel('出图提示词').inputValue(), '黑发金瞳的少年');

    // The close button, then "放弃": the drawer goes and nothing is stored.
    await d.locator('.ant-drawer-close').click();
    await clickUntilGone(question(page), '放弃');
    await d.waitFor({ state: 'hidden' });
    assert.deepEqual(await call(w.serve, 'list_characters', { projectId }), []);

    // Nothing typed: a click beside closes at once. An edit put back as it was counts as nothing typed.
    await page.getByRole('tab', { name: '世界观 1' }).click();
    await page.locator('.bible-world-card[data-term="北城"]').getByRole('button', { name: '编辑' }).click();
    await d.getByText('编辑世界观词条').waitFor();
    await d.getByLabel('说明').fill('雪中孤城。');
    await d.getByLabel('说明').fill('雪中孤城');
    await page.mouse.click(150, 400);
    await d.waitFor({ state: 'hidden' });
    assert.equal(await question(page).count(), 0);

    // An edited entry: "继续编辑" then saving stores what was typed.
    await page.locator('.bible-world-card[data-term="北城"]').getByRole('button', { name: '编辑' }).click();
    await d.getByLabel('说明').fill('雪中孤城，城门朝北');
    await page.mouse.click(150, 400);
    await clickUntilGone(question(page), '继续编辑');
    await question(page).waitFor({ state: 'detached' });
    await d.getByRole('button', { name: '保存' }).click();
    await toast(page, '已保存');
    await d.waitFor({ state: 'hidden' });
    assert.equal((await call(w.serve, 'list_worldbuilding', { projectId }))[0].description, '雪中孤城，城门朝北');
    await w.end(page);
  });

  it('the setting dialog and the story setup editor ask before their close drops a typed premise or entry', async () => {
    await makeCurrentWork(w.serve, { title: '设问', summary: '' });
    const page = await w.open('/story-bible');
    await page.getByText('设定集 · 设问').waitFor();
    await page.getByRole('button', { name: 'AI 生成' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'AI 生成设定' });
    await dialog.getByLabel('一句话设定 / 创作灵感').fill('断剑少年叩问长生');
    await dialog.getByRole('button', { name: '取消' }).click();
    await clickUntilGone(question(page), '继续编辑');
    await question(page).waitFor({ state: 'detached' });
    assert.equal(await dialog.getByLabel('一句话设定 / 创作灵感').inputValue(), '断剑少年叩问长生');
    await dialog.locator('.ant-modal-close').click();
    await clickUntilGone(question(page), '放弃');
    await dialog.waitFor({ state: 'hidden' });
    // Opened again and left untouched: it closes at once.
    await page.getByRole('button', { name: 'AI 生成' }).first().click();
    await dialog.getByLabel('一句话设定 / 创作灵感').waitFor();
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await question(page).count(), 0);

    // The story setup editor: an entry typed by hand.
    await page.evaluate(() => {
      location.hash = '#/outline';
    });
    await page.getByText('大纲生成器').waitFor();
    await chat([{ text: '1. 启程 | 离家' }, chatAnswer({ characters: [], worldbuilding: [], timeline: [] })]);
    await page.getByLabel('一句话设定').fill('白鸦守城');
    await page.getByRole('button', { name: '生成大纲' }).click();
    await page.getByText('大纲原文（可微调，采纳时以此为准 · 共 1 章）').waitFor();
    await waitFor(async () => !(await page.locator('.ant-btn-loading').count()));
    await page.getByRole('button', { name: '采纳大纲 → 下一步：设定集' }).click();
    await page.waitForURL(/#\/story-setup$/);
    await page.getByRole('button', { name: '手动添加角色' }).click();
    const editor = page.getByRole('dialog', { name: '新增角色' });
    await editor.getByLabel('角色名').fill('白鸦');
    await editor.getByRole('button', { name: '取消' }).click();
    await clickUntilGone(question(page), '继续编辑');
    await question(page).waitFor({ state: 'detached' });
    assert.equal(await editor.getByLabel('角色名').inputValue(), '白鸦');
    await editor.getByRole('button', { name: '保存' }).click();
    await page.getByText('白鸦').first().waitFor();
    await w.end(page);
  });

  it('a new outline over one edited by hand is confirmed first, and a failed one gives the edited outline back', async () => {
    await makeCurrentWork(w.serve, { title: '重纲', summary: '少年追查师父之死' });
    await chat([{ text: '# 第一卷 开端\n1. 启程 | 离家\n2. 重逢 | 故人', gap_ms: 5 }]);
    const page = await w.open('/outline');
    await page.getByText('大纲生成器').waitFor();
    await page.getByRole('button', { name: '生成大纲' }).click();
    await page.getByText('大纲原文（可微调，采纳时以此为准 · 共 2 章）').waitFor();
    await waitFor(async () => !(await page.locator('.ant-btn-loading').count()));

    // Unchanged since it was generated: 重新生成 asks nothing and shows the old outline until the new one comes.
    await chat([{ pieces: ['# 第一卷 开端\n', '1. 启程 | 离家\n'], gap_ms: 700 }]);
    await page.getByRole('button', { name: '重新生成' }).click();
    await page.getByText('正在生成…').waitFor();
    assert.equal(await page.locator('.ant-modal-confirm').count(), 0);
    await page.getByText('大纲原文（可微调，采纳时以此为准 · 共 1 章）').waitFor();
    await waitFor(async () => !(await page.locator('.ant-btn-loading').count()));

    // Edited by hand: asked first; "取消" keeps it and starts nothing.
    await page.getByLabel('大纲原文').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('2. 手写的一章 | 亲手写的章纲');
    await page.getByText('大纲原文（可微调，采纳时以此为准 · 共 2 章）').waitFor();
    const edited = await page.getByLabel('大纲原文').innerText();
    const asked = page.locator('.ant-modal-confirm', { hasText: '替换手动修改过的大纲？' });
    await page.getByRole('button', { name: '重新生成' }).click();
    await clickUntilGone(asked, '取消');
    assert.equal(await page.getByText('正在生成…').count(), 0);

    // Confirmed, and the generation fails: the edited outline is back.
    await chat([{ status: 401, message: 'invalid api key' }]);
    await page.getByRole('button', { name: '重新生成' }).click();
    await clickUntilGone(asked, '重新生成');
    await toast(page, '已恢复生成前的大纲');
    await page.getByText('手写的一章').first().waitFor();
    await waitFor(async () => (await page.getByLabel('大纲原文').innerText()) === edited);
    await page.getByText('大纲原文（可微调，采纳时以此为准 · 共 2 章）').waitFor();
    await w.end(page);
  });
});
