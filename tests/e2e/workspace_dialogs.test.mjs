// The writing page's chapter menu and dialogs, the writing-style dialog, and the Markdown preview of untrusted
// chapter text, against the real back end.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, clickUntil, clickUntilGone, pageWalks, pickMenuItem, toast, waitFor } from './helpers.mjs';
import { chapterRow, editorText, openWorkspace, seedWork } from './workspace.mjs';

describe('workspace: chapter dialogs, writing style, preview', () => {
  const w = pageWalks();

  it('new, renamed, moved and deleted chapters', async () => {
    const { projectId, ids } = await seedWork(w.serve, { title: '章节书' }, [
      { title: '一', volume: '第一卷', content: '一文' },
      { title: '二', volume: '第一卷' },
    ]);
    const page = await openWorkspace(w);
    await chapterRow(page, '一').getByText('写作中').waitFor();

    // A new chapter starts numbered after the list, in the open chapter's volume.
    await page.getByRole('button', { name: '新建章节', exact: true }).click();
    const dialog = page.locator('.ant-modal', { hasText: '新建章节' });
    assert.equal(await dialog.getByLabel('章节标题').inputValue(), '第 3 章');
    await dialog.getByText('第一卷').first().waitFor();
    await dialog.getByLabel('所属卷 / 部').fill('第二卷');
    await dialog.getByLabel('章节标题').press('Enter');
    await chapterRow(page, '第 3 章').getByText('写作中').waitFor();
    assert.deepEqual(await page.locator('.ws-volume-name').allInnerTexts(), ['第一卷', '第二卷']);

    // "+" of a volume: a new chapter in that volume.
    await page.locator('.ws-volume', { hasText: '第一卷' }).getByRole('button', { name: '在此卷新建章节' }).click();
    const again = page.locator('.ant-modal', { hasText: '新建章节' });
    assert.equal(await again.getByLabel('所属卷 / 部').inputValue(), '第一卷');
    await clickUntilGone(again, '创建');
    await chapterRow(page, '第 4 章').waitFor();
    let list = await call(w.serve, 'list_chapters', { projectId });
    assert.deepEqual(list.map((c) => [c.title, c.volume]), [['一', '第一卷'], ['二', '第一卷'], ['第 3 章', '第二卷'], ['第 4 章', '第一卷']]);

    // The row menu (right-click): rename and move chapter "一" while it is not open keeps its text.
    await pickMenuItem(page, () => chapterRow(page, '一').click({ button: 'right' }), '重命名 / 改卷');
    const settings = page.locator('.ant-modal', { hasText: '章节设置' });
    await settings.getByLabel('章节标题').fill('  ');
    await settings.getByLabel('所属卷 / 部').fill(' 第二卷 ');
    await settings.locator('.ant-modal-title').click();
    await clickUntilGone(settings, '保存');
    await waitFor(async () => (await call(w.serve, 'get_chapter', { id: ids[0] })).volume === '第二卷');
    const renamed = await call(w.serve, 'get_chapter', { id: ids[0] });
    assert.deepEqual([renamed.title, renamed.content], ['一', '一文']);

    // The hover menu: delete the open chapter; the first one opens.
    await chapterRow(page, '第 4 章').click();
    await chapterRow(page, '第 4 章').getByText('写作中').waitFor();
    await chapterRow(page, '第 4 章').hover();
    await pickMenuItem(page, chapterRow(page, '第 4 章').getByRole('button', { name: '章节操作' }), '删除');
    await page.locator('.ant-modal-confirm-title', { hasText: '删除章节「第 4 章」？' }).waitFor();
    await page.getByText('将移入回收站（软删除）。').waitFor();
    await clickUntilGone(page.locator('.ant-modal-confirm'), '删除');
    await toast(page, '已删除');
    await chapterRow(page, '第 4 章').waitFor({ state: 'detached' });
    list = await call(w.serve, 'list_chapters', { projectId });
    assert.equal(list.length, 3);
    await chapterRow(page, list[0].title).getByText('写作中').waitFor();
    await w.end(page);
  });

  it('the writing style is stored for the work and, when asked, as the default of new works', async () => {
    const { projectId } = await seedWork(w.serve, { title: '文风书', style_prompt: '冷峻' }, [{ title: '一', content: '文' }]);
    const page = await openWorkspace(w);
    await chapterRow(page, '一').getByText('写作中').waitFor();
    await page.getByRole('button', { name: '作品写作风格（注入续写/整章，统一文风）' }).click();
    const dialog = page.locator('.ant-modal', { hasText: '作品写作风格' });
    assert.equal(await dialog.getByLabel('风格描述').inputValue(), '冷峻');
    await dialog.getByLabel('风格描述').fill(' 第一人称，短句 ');
    await dialog.getByLabel('文风样本').fill('夜很深。');
    const asDefault = dialog.getByRole('checkbox', { name: '同时设为新作品的默认文风' });
    await clickUntil(dialog.getByText('同时设为新作品的默认文风'), () => asDefault.isChecked());
    await clickUntilGone(dialog, '保存');
    await toast(page, '已保存，并设为新作品默认文风');
    const work = await call(w.serve, 'get_project', { id: projectId });
    assert.deepEqual([work.style_prompt, work.style_sample], ['第一人称，短句', '夜很深。']);
    assert.equal(await call(w.serve, 'get_config', { key: 'default_style_prompt' }), '第一人称，短句');
    assert.equal(await call(w.serve, 'get_config', { key: 'default_style_sample' }), '夜很深。');
    await w.end(page);
  });

  it('the preview draws Markdown but no HTML, script or javascript: link from the text', async () => {
    // An HTML line opens a block that runs to the next blank line.
    const text = [
      '<img src=x onerror="window.__pwned = 1">',
      '<script>window.__pwned = 2</script>',
      '正文里的 <img src=y onerror="window.__pwned = 4"> 图',
      '[点我](javascript:window.__pwned=3) [网站](https://example.com/a) [图](data:text/html,x)',
      '**粗体** 与 *斜体*\n第一行\n第二行',
    ].join('\n\n');
    await seedWork(w.serve, { title: '预览书' }, [{ title: '一', content: text }]);
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)).startsWith('<img'));
    await page.getByText('预览', { exact: true }).click();
    const body = page.locator('.ws-preview-body');
    await body.locator('strong', { hasText: '粗体' }).waitFor();
    await body.locator('em', { hasText: '斜体' }).waitFor();
    assert.equal(await body.locator('img, script, iframe, object').count(), 0);
    const hrefs = await body.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
    assert.ok(hrefs.includes('https://example.com/a'));
    assert.ok(hrefs.every((h) => h === null || /^(https?:|mailto:)/.test(h)), JSON.stringify(hrefs));
    // A single line break is a line break.
    assert.equal(await body.locator('br').count() > 0, true);
    await body.getByText('点我').click();
    await page.locator('.cm-content').waitFor();
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await w.end(page);
  });
});
