// The story setup page against the real back end and the fake chat provider: the hand-over from the outline page,
// the drafted entries edited, regenerated, removed and added, storing them once when creating chapters fails,
// and skipping the story bible.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { DRAFT, call, chatRequests, expectValue, failOnce, makeCurrentWork, pageWalks, waitFor } from './helpers.mjs';

const OUTLINE = '# 第一卷 雪夜\n1. 下山 | 少年离开师门\n2. 入城 | 初到北城\n';

// Accepts a streamed outline on the outline page, which hands over to the story setup page.
async function acceptOutline(page) {
  await page.getByText('大纲生成器').waitFor();
  await page.getByRole('button', { name: '生成大纲' }).click();
  await page.getByText('共 2 章').waitFor();
  await waitFor(async () => !(await page.locator('.ant-btn-loading').count()));
  await page.getByRole('button', { name: '采纳大纲 → 下一步：设定集' }).click();
  await page.waitForURL(/#\/story-setup$/);
}

const card = (page, text) => page.locator('.ant-card').filter({ hasText: text });

describe('story setup page', () => {
  const w = pageWalks({ providers: ['chat'] });
  const chat = (replies) => w.fake.script('/v1/chat/completions', replies);
  const open = async (route, work) => {
    const projectId = await makeCurrentWork(w.serve, work);
    return { page: await w.open(route), projectId };
  };

  it('without a hand-over it points to the outline page', async () => {
    const { page } = await open('/story-setup', { title: '无交接' });
    await page.getByText('请从大纲页「采纳大纲」进入设定集步骤').waitFor();
    await page.getByRole('button', { name: '去大纲页' }).click();
    await page.waitForURL(/#\/outline$/);
    await w.end(page);
  });

  it('when creating the chapters fails after the story bible was stored, a second press only creates the chapters', async () => {
    await chat([{ text: OUTLINE }, { text: JSON.stringify(DRAFT) }]);
    const { page, projectId } = await open('/outline', { title: '重试' });
    // An outline accepted with an empty premise asks for the draft with the head of the outline.
    await page.getByLabel('一句话设定').fill('');
    await page.getByLabel('一句话设定').fill(' ');
    await page.getByRole('button', { name: '生成大纲' }).click();
    await page.getByText('请输入一句话设定').waitFor();
    await page.getByLabel('一句话设定').fill('雪夜下山');
    await acceptOutline(page);
    await card(page, '林夜').waitFor();

    await failOnce(page, 'create_chapters_from_outline', { code: 'DATABASE_ERROR', message: '数据库错误: disk I/O error' });
    await page.getByRole('button', { name: '存入设定集 → 生成章节' }).click();
    await page.getByText('已存入设定集：角色 2 · 世界观 1 · 时间线 1').waitFor();
    await page.getByText('数据库错误: disk I/O error').waitFor();
    assert.match(page.url(), /#\/story-setup$/);
    await card(page, '林夜').waitFor();

    await page.getByRole('button', { name: '存入设定集 → 生成章节' }).click();
    await page.getByText('已生成 2 个章节骨架').waitFor();
    await page.waitForURL(/#\/workspace$/);
    const names = (await call(w.serve, 'list_characters', { projectId })).map((c) => c.name).sort();
    assert.deepEqual(names, ['林夜', '白鸦'].sort());
    assert.equal((await call(w.serve, 'list_worldbuilding', { projectId })).length, 1);
    assert.equal((await call(w.serve, 'list_timeline', { projectId })).length, 1);
    assert.equal((await call(w.serve, 'list_chapters', { projectId })).length, 2);
    await w.end(page);
  });

  it('entries are edited, regenerated, removed and added before they are stored', async () => {
    const regenerated = {
      role: '导师',
      one_liner: '隐居的剑客',
      appearance: '白发',
      personality: '冷淡',
      relations: '林夜之师',
      traits: ['沉默'],
      notes: '',
    };
    const before = (await chatRequests(w.fake)).length;
    await chat([
      { text: OUTLINE },
      { text: JSON.stringify(DRAFT) },
      { text: JSON.stringify(regenerated) },
      { text: JSON.stringify({ category: '地点', term: '北城', description: '雪中的孤城' }) },
    ]);
    const { page, projectId } = await open('/outline', {
      title: '编辑',
      summary: '雪夜下山',
    });
    await acceptOutline(page);
    await page.getByText('设定集 · 编辑').waitFor();
    await card(page, '白鸦').waitFor();

    // Regenerating a character keeps its name and takes the rest from the answer.
    await card(page, '白鸦').getByRole('button', { name: 'AI 重生这条' }).click();
    await card(page, '隐居的剑客').waitFor();
    assert.match(await card(page, '隐居的剑客').innerText(), /白鸦[\s\S]*导师/);
    const cardRequest = (await chatRequests(w.fake)).slice(before)[2].messages.at(-1).content;
    assert.ok(cardRequest.includes('白鸦') && cardRequest.includes('引魂宗少主'));

    // Editing a world-building entry; a blank term is refused by the editor, and regenerating needs one.
    await card(page, '引魂宗').getByRole('button', { name: '编辑' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('编辑世界观').waitFor();
    await dialog.getByLabel('词条名').fill('  ');
    await dialog.getByRole('button', { name: '保存' }).click();
    await dialog.getByText('请输入词条名').waitFor();
    await dialog.getByLabel('词条名').fill(' 北城 ');
    await dialog.getByRole('button', { name: '保存' }).click();
    await card(page, '北城').waitFor();
    await card(page, '北城').getByRole('button', { name: 'AI 重生这条' }).click();
    await card(page, '雪中的孤城').waitFor();

    // A character added by hand.
    await page.locator('[data-section="character"]').getByRole('button', { name: '手动添加' }).click();
    await dialog.getByText('新增角色').waitFor();
    await dialog.getByRole('button', { name: '保存' }).click();
    await dialog.getByText('请输入角色名').waitFor();
    await dialog.getByLabel('角色名').fill(' 苏晚 ');
    await dialog.getByLabel('一句话定位').fill('药铺少女');
    await dialog.getByLabel('特征标签').fill('温柔');
    await dialog.getByLabel('特征标签').press('Enter');
    await dialog.getByRole('button', { name: '保存' }).click();
    await card(page, '苏晚').waitFor();
    assert.match(await card(page, '苏晚').innerText(), /配角[\s\S]*药铺少女[\s\S]*温柔/);

    // Removing the timeline event leaves its section empty.
    await card(page, '师父遇害').getByRole('button', { name: '移除这条' }).click();
    await expectValue(() => card(page, '师父遇害').count(), 0);

    await page.getByRole('button', { name: '存入设定集 → 生成章节' }).click();
    await page.getByText('已存入设定集：角色 3 · 世界观 1 · 时间线 0').waitFor();
    await page.waitForURL(/#\/workspace$/);
    const characters = (await call(w.serve, 'list_characters', { projectId }));
    const byName = Object.fromEntries(characters.map((c) => [c.name, c]));
    assert.deepEqual(Object.keys(byName).sort(), ['林夜', '白鸦', '苏晚'].sort());
    assert.equal(byName['白鸦'].role, '导师');
    assert.deepEqual(byName['苏晚'].traits, ['温柔']);
    assert.deepEqual(
      (await call(w.serve, 'list_worldbuilding', { projectId })).map((w) => [w.term, w.description]),
      [['北城', '雪中的孤城']],
    );
    await w.end(page);
  });

  it('skipping the story bible creates the chapters alone; all entries removed still allows skipping', async () => {
    await chat([{ text: OUTLINE }, { text: JSON.stringify({ characters: [DRAFT.characters[0]] }) }]);
    const { page, projectId } = await open('/outline', {
      title: '跳过',
      summary: '雪夜下山',
    });
    await acceptOutline(page);
    await card(page, '林夜').getByRole('button', { name: '移除这条' }).click();
    await page.getByText('暂无设定草稿').waitFor();
    assert.equal(await page.getByRole('button', { name: '存入设定集 → 生成章节' }).isDisabled(), true);
    await page.getByRole('button', { name: '跳过设定，直接生成章节' }).click();
    await page.getByText('已生成 2 个章节骨架').waitFor();
    await page.waitForURL(/#\/workspace$/);
    assert.equal((await call(w.serve, 'list_characters', { projectId })).length, 0);
    assert.equal((await call(w.serve, 'list_chapters', { projectId })).length, 2);

    // The hand-over was this visit's own (once the workspace has replaced the page).
    await page.getByText('设定集 · 跳过').waitFor({ state: 'detached' });
    await page.goto(w.serve.url + '#/story-setup');
    await page.getByText('请从大纲页「采纳大纲」进入设定集步骤').waitFor();
    await w.end(page);
  });
});
