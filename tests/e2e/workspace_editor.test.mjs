// The writing page's frame, chapter tree and editor against the real back end: no work, chapters grouped by
// volume, typing stored within a second, a chapter left before its save timer fires stored before the next one
// opens, a blank title, and edits that survive leaving the page.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, pageWalks, pickOption, waitFor } from './helpers.mjs';
import { chapterRow, editor, editorText, openWorkspace, seedWork, typeAt } from './workspace.mjs';

describe('workspace: frame, chapter tree and editor', () => {
  const w = pageWalks();

  it('without a work: the empty state leads to the switcher and the library', async () => {
    await w.serve.invoke('delete_config', { key: 'last_project_id' });
    await call(w.serve, 'create_project', { input: { title: '别的书', genre: '' } });
    const page = await openWorkspace(w);
    await page.getByText('尚未选择作品').waitFor();
    await page.getByRole('button', { name: '选择作品' }).click();
    await page.getByPlaceholder('搜索作品').waitFor();
    await page.getByText('未分类 · 0 字').waitFor();
    await page.getByText('别的书').click();
    await page.getByText('还没有章节 · 先生成章节大纲').waitFor();
    await page.getByRole('button', { name: 'AI 生成章节大纲' }).waitFor();
    await page.getByRole('button', { name: '或手动新建第一章' }).waitFor();
    // No chapters: neither job can start.
    assert.equal(await page.getByRole('button', { name: '一键生成全本（只补「有章纲、正文为空」的章节）' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: '批量生成摘要（只补「有正文、缺摘要」的章节，供 AI 前文索引）' }).isDisabled(), true);
    await page.getByText('从左侧选择或新建章节开始写作').waitFor();
    await w.end(page);
  });

  it('chapters grouped by volume; typing is stored; a chapter left at once is stored before the next opens', async () => {
    const { ids } = await seedWork(w.serve, { title: '长夜', genre: '玄幻' }, [
      { title: '序', content: '' },
      { title: '第一章 夜行', volume: '第一卷', content: '旧文。' },
      { title: '第二章 风起', volume: '第一卷', content: '风。' },
      { title: '外传', volume: '番外', content: '' },
    ]);
    const page = await openWorkspace(w);
    await page.getByText('玄幻 · 5 字').waitFor();
    // Volumes in the order of their first chapter; the first chapter is open.
    assert.deepEqual(await page.locator('.ws-volume-name').allInnerTexts(), ['未分卷', '第一卷', '番外']);
    await chapterRow(page, '序').getByText('写作中').waitFor();
    await page.locator('.ws-volume', { hasText: '第一卷' }).click();
    await chapterRow(page, '第一章 夜行').waitFor({ state: 'detached' });
    await page.locator('.ws-volume', { hasText: '第一卷' }).click();

    await chapterRow(page, '第一章 夜行').click();
    await chapterRow(page, '第一章 夜行').getByText('写作中').waitFor();
    assert.equal(await editorText(page), '旧文。');
    await typeAt(page, 'end', '新的一段');
    await page.getByText('未保存').waitFor();
    await page.getByText('已自动保存').waitFor({ timeout: 5000 });
    assert.equal((await call(w.serve, 'get_chapter', { id: ids[1] })).content, '旧文。新的一段');
    await page.getByText('本章 7 字').waitFor();

    // Typed, then another chapter at once: the left one is stored by the time the next one shows.
    await typeAt(page, 'end', '末');
    await chapterRow(page, '第二章 风起').click();
    await waitFor(async () => (await editorText(page)) === '风。');
    assert.equal((await call(w.serve, 'get_chapter', { id: ids[1] })).content, '旧文。新的一段末');

    // Footer neighbours.
    await page.getByRole('button', { name: '上一章' }).click();
    await waitFor(async () => (await editorText(page)) === '旧文。新的一段末');
    await page.getByRole('button', { name: '下一章' }).click();
    await waitFor(async () => (await editorText(page)) === '风。');

    // The storyboard view: no tree, no assistant; the open chapter's storyboard in the chosen layout, and a
    // chapter select that keeps the left chapter's edits.
    await typeAt(page, 'end', '！');
    await page.getByText('分镜', { exact: true }).click();
    await page.locator(`.ws-storyboard[data-layout="studio"][data-chapter="${ids[2]}"]`).waitFor({ state: 'attached' });
    assert.equal(await page.locator('.ws-sidebar, .ws-ai').count(), 0);
    await page.getByText('列表', { exact: true }).click();
    await page.locator(`.ws-storyboard[data-layout="list"][data-chapter="${ids[2]}"]`).waitFor({ state: 'attached' });
    await pickOption(page, page.locator('.ant-select', { has: page.getByLabel('切换章节') }), '外传');
    await page.locator(`.ws-storyboard[data-layout="list"][data-chapter="${ids[3]}"]`).waitFor({ state: 'attached' });
    assert.equal((await call(w.serve, 'get_chapter', { id: ids[2] })).content, '风。！');
    await page.getByText('编排', { exact: true }).click();
    await page.getByText('正文', { exact: true }).click();
    await chapterRow(page, '第二章 风起').click();
    await waitFor(async () => (await editorText(page)) === '风。！');

    // A title of blanks is stored as the untitled name.
    await page.getByLabel('章节标题').fill('   ');
    await editor(page).click();
    await waitFor(async () => (await call(w.serve, 'get_chapter', { id: ids[2] })).title === '未命名章节');
    await chapterRow(page, '未命名章节').waitFor();
    await w.end(page);
  });

  it('edits are stored when the page is left before the timer fires, and the chapter stays open on return', async () => {
    const { ids } = await seedWork(w.serve, { title: '离开' }, [{ title: '甲' }, { title: '乙', content: '乙文' }]);
    const page = await openWorkspace(w);
    await chapterRow(page, '乙').click();
    await waitFor(async () => (await editorText(page)) === '乙文');
    await typeAt(page, 'end', '续');
    await page.locator('.rail-item, a, [role="link"], button', { hasText: '书架' }).first().click();
    await page.waitForURL(/#\/library$/);
    await waitFor(async () => (await call(w.serve, 'get_chapter', { id: ids[1] })).content === '乙文续');
    await page.goto(`${w.serve.url}#/workspace`);
    await chapterRow(page, '乙').getByText('写作中').waitFor();
    await waitFor(async () => (await editorText(page)) === '乙文续');
    await w.end(page);
  });
});
