// The story bible's AI tools against the real back end and the fake chat provider: setting sets drafted from a
// premise or extracted from written chapters, pruned and added; and the consistency check of written chapters,
// which ends the changed-settings banner.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { DRAFT, call, chatAnswer, chatRequests, clickUntilGone, makeCurrentWork, pageWalks, toast, waitFor } from './helpers.mjs';

describe('story bible: AI setting sets and the consistency check', () => {
  const w = pageWalks({ providers: ['chat'] });
  const chat = (replies) => w.fake.script('/v1/chat/completions', replies);
  const lastAsk = async () => (await chatRequests(w.fake)).at(-1).messages.at(-1).content;

  it('a drafted set is pruned and added to the story bible', async () => {
    const projectId = await makeCurrentWork(w.serve, { title: '断剑', genre: '玄幻', summary: '少年追查师父之死' });
    await call(w.serve, 'create_character', { input: { project_id: projectId, name: '老周' } });
    const page = await w.open('/story-bible');
    await page.getByRole('tab', { name: '角色 1' }).waitFor();
    await page.getByRole('button', { name: 'AI 生成' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'AI 生成设定' });
    const premise = dialog.getByLabel('一句话设定 / 创作灵感');
    assert.equal(await premise.inputValue(), '少年追查师父之死');

    await premise.fill(' ');
    await dialog.getByRole('button', { name: '生成', exact: true }).click();
    await toast(page, '请先填写一句话设定 / 创作灵感');
    for (const k of ['角色', '世界观', '时间线']) await dialog.getByRole('checkbox', { name: k }).uncheck();
    await premise.fill('断剑少年叩问长生');
    await dialog.getByRole('button', { name: '生成', exact: true }).click();
    await toast(page, '请至少勾选一个生成类别（角色 / 世界观 / 时间线）');
    for (const k of ['角色', '世界观', '时间线']) await dialog.getByRole('checkbox', { name: k }).check();

    await chat([chatAnswer(DRAFT)]);
    await dialog.getByRole('button', { name: '生成', exact: true }).click();
    await dialog.getByText('角色 2 个 · 世界观 1 条 · 时间线 1 条（追加存入，不覆盖已有；可逐条剔除）').waitFor();
    const asked = await lastAsk();
    assert.ok(asked.includes('断剑少年叩问长生') && asked.includes('玄幻'));
    await dialog.getByRole('button', { name: '重新生成' }).waitFor();

    await dialog.locator('.bible-draft-row', { hasText: '白鸦' }).getByRole('button', { name: '不要这个，移除' }).click();
    await dialog.getByText('角色 1 个 · 世界观 1 条 · 时间线 1 条（追加存入，不覆盖已有；可逐条剔除）').waitFor();
    await dialog.getByRole('button', { name: '存入设定集' }).click();
    await toast(page, '已追加存入：角色 1 · 世界观 1 · 时间线 1（新增，不覆盖已有）');
    await dialog.waitFor({ state: 'hidden' });
    await page.getByRole('tab', { name: '角色 2' }).waitFor();
    await page.getByRole('tab', { name: '世界观 1' }).waitFor();
    await page.getByRole('tab', { name: '时间线 1' }).waitFor();
    const names = (await call(w.serve, 'list_characters', { projectId })).map((c) => c.name);
    assert.deepEqual(names, ['老周', '林夜']);

    // Extraction reads the written chapters; a work without text is told so.
    await page.getByRole('button', { name: 'AI 生成' }).first().click();
    await dialog.getByText('从已写章节提取').click();
    await dialog.getByText('已写章节的正文').waitFor();
    await dialog.getByRole('button', { name: '从章节提取' }).click();
    await toast(page, '当前作品还没有正文，无法提取；可改用「凭灵感生成」');
    await call(w.serve, 'create_chapter', { input: { project_id: projectId, title: '雪夜', content: '林夜握紧断剑。' } });
    await call(w.serve, 'create_chapter', { input: { project_id: projectId, title: '空章' } });
    await call(w.serve, 'create_chapter', { input: { project_id: projectId, title: '北城', content: '白鸦立于城头。' } });
    await chat([chatAnswer({ characters: [], worldbuilding: [{ category: '地点', term: '北城', description: '雪中孤城' }], timeline: [] })]);
    await dialog.getByRole('button', { name: '从章节提取' }).click();
    await dialog.getByText('角色 0 个 · 世界观 1 条 · 时间线 0 条（追加存入，不覆盖已有；可逐条剔除）').waitFor();
    assert.ok((await lastAsk()).includes('林夜握紧断剑。\n\n白鸦立于城头。'));
    // Removing every row still allows storing; nothing is added.
    await dialog.locator('.bible-draft-row', { hasText: '北城' }).getByRole('button', { name: '不要这个，移除' }).click();
    await dialog.getByRole('button', { name: '存入设定集' }).click();
    await toast(page, '已追加存入：角色 0 · 世界观 0 · 时间线 0（新增，不覆盖已有）');
    assert.equal((await call(w.serve, 'list_worldbuilding', { projectId })).length, 1);
    await w.end(page);
  });

  it('the consistency check reports conflicts and continuity only, and ends the banner', async () => {
    const projectId = await makeCurrentWork(w.serve, { title: '体检' });
    await call(w.serve, 'create_worldbuilding', { input: { project_id: projectId, category: '地点', term: '北城' } });
    await call(w.serve, 'create_chapter', { input: { project_id: projectId, title: '第一章', content: '北城在南边。' } });
    await call(w.serve, 'create_chapter', { input: { project_id: projectId, title: '第二章' } });
    await call(w.serve, 'create_worldbuilding', { input: { project_id: projectId, term: '旧词条' } });
    const page = await w.open('/story-bible');
    // Deleting an entry raises the banner, whose button opens the check.
    await page.getByRole('tab', { name: '世界观 2' }).click();
    await page.locator('.bible-world-card[data-term="旧词条"]').getByRole('button', { name: '删除' }).click();
    await clickUntilGone(page.locator('.ant-modal-confirm'), '删除');
    await toast(page, '已删除');
    await page.getByText('设定已变更，建议体检已写章节').waitFor();
    await page.getByRole('button', { name: '一致性体检' }).click();

    const drawer = page.locator('.ant-drawer-open .ant-drawer-section');
    await drawer.getByText('一致性体检（设定 vs 已写正文）').waitFor();
    await drawer.getByRole('checkbox', { name: /第一章（\d+ 字）/ }).waitFor();
    assert.equal(await drawer.getByRole('checkbox').count(), 1);
    await drawer.getByText('已选 1/1').waitFor();
    await drawer.getByRole('button', { name: '清空' }).click();
    await drawer.getByRole('button', { name: '开始体检' }).click();
    await toast(page, '请至少选择一个章节');
    await drawer.getByRole('button', { name: '全选' }).click();

    await chat([
      chatAnswer([
        { level: '冲突', location: '第一段', issue: '北城方位与设定不符', suggestion: '改为北边' },
        { level: '润色', location: '第一段', issue: '句子平淡', suggestion: '' },
      ]),
    ]);
    await drawer.getByRole('button', { name: '开始体检' }).click();
    await toast(page, '体检完成：1 章共 1 处待核对');
    await drawer.getByText('北城方位与设定不符').waitFor();
    await drawer.getByText('建议：改为北边').waitFor();
    assert.equal(await drawer.getByText('句子平淡').count(), 0);
    await page.getByText('设定已变更，建议体检已写章节').waitFor({ state: 'detached' });

    await w.end(page);
  });

  it('a check in which reviews fail says how many chapters it checked; with none checked it fails and keeps the banner', async () => {
    const projectId = await makeCurrentWork(w.serve, { title: '失联' });
    await call(w.serve, 'create_chapter', { input: { project_id: projectId, title: '第一章', content: '北城在南边。' } });
    await call(w.serve, 'create_chapter', { input: { project_id: projectId, title: '第二章', content: '白鸦立于城头。' } });
    await call(w.serve, 'create_worldbuilding', { input: { project_id: projectId, term: '旧词条' } });
    const page = await w.open('/story-bible');
    await page.getByRole('tab', { name: '世界观 1' }).click();
    await page.locator('.bible-world-card[data-term="旧词条"]').getByRole('button', { name: '删除' }).click();
    await clickUntilGone(page.locator('.ant-modal-confirm'), '删除');
    const banner = page.getByText('设定已变更，建议体检已写章节');
    await banner.waitFor();
    await page.getByRole('button', { name: '一致性体检' }).click();
    const drawer = page.locator('.ant-drawer-open .ant-drawer-section');
    await drawer.getByText('已选 2/2').waitFor();

    // Every review is refused (a wrong key): a failure naming the first error, not a clean result.
    await chat([
      { status: 401, message: 'invalid api key' },
      { status: 401, message: 'invalid api key' },
    ]);
    await drawer.getByRole('button', { name: '开始体检' }).click();
    await toast(page, '体检失败：2 章均未能检查');
    const failed = page.locator('.ant-message-notice', { hasText: '体检失败' }).first();
    assert.ok((await failed.innerText()).includes('invalid api key'));
    await drawer.locator('.bible-check-failed', { hasText: '体检失败：2 章均未能检查' }).waitFor();
    await waitFor(async () => (await drawer.locator('.ant-btn-loading').count()) === 0);
    assert.equal(await page.getByText('体检完成：未发现明显的设定冲突/衔接问题').count(), 0);
    assert.equal(await drawer.getByText('未发现明显的设定冲突/衔接问题。').count(), 0);
    // Nothing was checked against the changed settings: the banner stays.
    assert.equal(await banner.count(), 1);

    // One review answers, one fails: the result says how many chapters it covers.
    await chat([chatAnswer([]), { status: 401, message: 'invalid api key' }]);
    await drawer.getByRole('button', { name: '开始体检' }).click();
    await toast(page, '体检完成：已检查 1/2 章，未发现明显的设定冲突/衔接问题；1 章未能检查');
    await drawer.locator('.bible-check-failed', { hasText: '已检查 1/2 章' }).waitFor();
    await banner.waitFor({ state: 'detached' });
    await w.end(page);
  });
});
