// The writing page while an outside AI client changes the work through the MCP endpoint of the same program:
// chapters it makes (one, or a whole outline), renames, moves and deletes show in the open list without a
// reload; a chapter it deletes while the writer types in it tells the writer, and the typed text comes back
// with the chapter when it is restored.
// test time limit: 300
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, clickUntil, clickUntilGone, mcpEndpoint, mcpTool, pageWalks, shown, toast, waitFor } from './helpers.mjs';
import { chapterRow, editorText, openWorkspace, seedWork, typeAt } from './workspace.mjs';

// The titles of the chapter rows, top to bottom.
const rowTitles = (page) => page.locator('.ws-chapter .ws-chapter-title').allInnerTexts();
const rowOf = (page, id) => page.locator(`.ws-chapter[data-chapter-id="${id}"]`);

describe('workspace: changes made by an AI client show in the open page', () => {
  const w = pageWalks({ serve: { args: ['--mcp-host'] } });

  it('chapters made, renamed, moved and deleted through the endpoint show in the list as they happen', async () => {
    const { projectId, ids } = await seedWork(w.serve, { title: '外部作者' }, [
      { title: '甲', content: '甲的正文' },
      { title: '乙', content: '乙的正文' },
    ]);
    const endpoint = await mcpEndpoint(w.serve);
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === '甲的正文');

    const made = await mcpTool(endpoint, 'create_chapter', { projectId, title: '丙', content: '客户端写的' });
    await rowOf(page, made.id).getByText('丙').waitFor();

    await mcpTool(endpoint, 'create_chapters_from_outline', { projectId, outline: '1. 丁|纲丁\n2. 戊|纲戊' });
    await waitFor(async () => JSON.stringify(await rowTitles(page)) === JSON.stringify(['甲', '乙', '丙', '丁', '戊']));

    // A rename of the open chapter reaches its row and the editor's title.
    await mcpTool(endpoint, 'update_chapter', { id: ids[0], title: '甲改' });
    await rowOf(page, ids[0]).getByText('甲改').waitFor();
    await waitFor(async () => (await page.getByPlaceholder('章节标题').inputValue()) === '甲改');

    // Moved to the end of the work.
    await mcpTool(endpoint, 'update_chapter', { id: ids[1], orderIndex: 99 });
    await waitFor(async () => (await rowTitles(page)).at(-1) === '乙');

    await mcpTool(endpoint, 'delete_chapter', { id: made.id });
    await rowOf(page, made.id).waitFor({ state: 'detached' });
    assert.equal(await editorText(page), '甲的正文');
    await w.end(page);
  });

  it('the open chapter deleted while the writer types: the writer is told and the text comes back with it', async () => {
    const { ids } = await seedWork(w.serve, { title: '删了正在写的' }, [
      { title: '一', content: '第一章' },
      { title: '二', content: '第二章' },
    ]);
    const endpoint = await mcpEndpoint(w.serve);
    const page = await openWorkspace(w);
    await chapterRow(page, '二').click();
    await waitFor(async () => (await editorText(page)) === '第二章');
    await typeAt(page, 'end', '，刚打的字');
    await mcpTool(endpoint, 'delete_chapter', { id: ids[1] });

    // Told as a warning; the list loses the chapter and the first one opens.
    await toast(page, '章节「二」已在别处被删除');
    await rowOf(page, ids[1]).waitFor({ state: 'detached' });
    await waitFor(async () => (await editorText(page)) === '第一章');
    assert.equal(await call(w.serve, 'get_chapter', { id: ids[0] }).then((c) => c.content), '第一章');

    // Restored from the deleted chapters and opened: the typed text is in the editor and gets stored.
    await page.locator('.ws-deleted-link', { hasText: '已删除的章节' }).click();
    const dialog = page.locator('.ant-modal', { hasText: '已删除的章节' });
    const row = dialog.locator(`.ws-deleted-row[data-chapter-id="${ids[1]}"]`);
    await clickUntil(row.getByRole('button', { name: '恢复' }), async () => !(await shown(row)));
    await toast(page, '已恢复「二」');
    await clickUntilGone(dialog, dialog.locator('.ant-modal-close'));
    await rowOf(page, ids[1]).click();
    await waitFor(async () => (await editorText(page)) === '第二章，刚打的字');
    await waitFor(async () => (await call(w.serve, 'get_chapter', { id: ids[1] })).content === '第二章，刚打的字');
    await w.end(page);
  });
});
