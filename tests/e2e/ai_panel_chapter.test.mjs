// The AI assistant's whole chapter, review and consistency check with repair against the real back end and the
// fake chat provider; a work without a story bible shows none of the checks.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, chatRequests, pageWalks, toast, waitFor } from './helpers.mjs';
import { editorText, openWorkspace, seedWork } from './workspace.mjs';

describe('AI assistant: whole chapter, review, consistency', () => {
  const w = pageWalks({ providers: ['chat'] });
  // Each walk's answers alone: a walk that fails leaves none behind for the next one.
  const chat = async (replies) => {
    await fetch(`${w.fake.base}/__fake/reset`, { method: 'POST' });
    await w.fake.script('/v1/chat/completions', replies);
  };
  const output = (page) => page.getByTestId('ai-output');

  it('生成整章 streams a chapter that 采纳为整章 stores in place of the old text', async () => {
    const { ids } = await seedWork(w.serve, { title: '整章书' }, [{ title: '一', content: '旧的正文', outline: '少年出山' }]);
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === '旧的正文');
    // Automatic revision off: the chapter is taken as streamed.
    await page.getByText('生成后自动校对回炉（开）').waitFor();
    await page.getByRole('switch', { name: '生成后自动校对回炉' }).click();
    await page.getByText('生成后自动校对回炉（关）').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('tessalycomic.autoRevise')), '0');
    await chat([{ pieces: ['新的', '整章', '正文'], gap_ms: 1000 }, { text: '本章摘要' }]);
    await page.getByRole('button', { name: '生成整章' }).click();
    await page.getByText('正在生成 · 整章').waitFor();
    await waitFor(async () => (await output(page).innerText()).trim() === '新的整章正文', { timeout: 15000 });
    await page.getByRole('button', { name: '采纳为整章' }).click();
    await toast(page, '已写入本章正文（原内容已替换）');
    await waitFor(async () => (await editorText(page)) === '新的整章正文');
    assert.equal((await call(w.serve, 'get_chapter', { id: ids[0] })).content, '新的整章正文');
    // The adopted chapter is summarised in the background.
    await waitFor(async () => (await call(w.serve, 'get_chapter', { id: ids[0] })).summary === '本章摘要', { timeout: 15000 });
    await page.getByText('摘要：本章摘要').waitFor();
    await w.end(page);
  });

  it('AI 审校 lists findings, keeps a version, and 一键修复 produces a repair draft to adopt', async () => {
    const { projectId, ids } = await seedWork(w.serve, { title: '审校书' }, [{ title: '一', content: '林夜拔出了断剑。' }]);
    await call(w.serve, 'create_character', { input: { project_id: projectId, name: '林夜' } });
    const page = await openWorkspace(w);
    await page.locator('.ant-tag', { hasText: '林夜' }).waitFor();
    await page.getByText('自动', { exact: true }).waitFor();
    const items = [
      { level: '设定冲突', location: '第一段', issue: '断剑已毁', suggestion: '改为木剑' },
      { level: '', location: '', issue: '节奏略慢', suggestion: '' },
    ];
    await chat([{ text: JSON.stringify(items) }, { text: '林夜拔出了木剑。' }]);
    const before = (await chatRequests(w.fake)).length;
    await page.getByRole('button', { name: 'AI 审校' }).click();
    const dialog = page.locator('.ant-modal', { hasText: 'AI 审校' });
    await dialog.getByText('共 2 条建议（仅供参考，不会自动改动正文）').waitFor();
    await dialog.getByText('建议：改为木剑').waitFor();
    await dialog.locator('.ant-tag', { hasText: '建议' }).waitFor();
    await dialog.getByRole('button', { name: '修改前存为版本' }).click();
    await toast(page, '已存为版本，可放心据建议修改（历史版本里可回滚）');
    const versions = await call(w.serve, 'list_chapter_versions', { chapterId: ids[0] });
    assert.equal(versions[0].source, 'ai_revise');
    await dialog.getByRole('button', { name: '一键修复' }).click();
    await toast(page, '修复稿已生成，请在下方查看，确认后点「采纳为整章」替换正文');
    assert.equal((await output(page).innerText()).trim(), '林夜拔出了木剑。');
    // The review items went to the repair as findings.
    const repair = (await chatRequests(w.fake)).slice(before)[1].messages.at(-1).content;
    assert.ok(repair.includes('断剑已毁') && repair.includes('节奏略慢'));
    await page.getByRole('button', { name: '采纳为整章' }).click();
    await waitFor(async () => (await call(w.serve, 'get_chapter', { id: ids[0] })).content === '林夜拔出了木剑。');
    await w.end(page);
  });

  it('一致性检查 shows its conflicts, or none; a blank chapter only warns', async () => {
    const { projectId } = await seedWork(w.serve, { title: '一致书' }, [{ title: '一', content: '她的眼睛是蓝色的。' }, { title: '二' }]);
    await call(w.serve, 'create_worldbuilding', { input: { project_id: projectId, term: '引魂宗', category: '势力' } });
    const page = await openWorkspace(w);
    await page.locator('.ant-tag', { hasText: '引魂宗' }).waitFor();
    const conflicts = [{ setting: '苏雪：黑色眼睛', category: '外貌', location: '第一句', issue: '眼睛颜色不符', suggestion: '改为黑色' }];
    await chat([{ text: JSON.stringify(conflicts) }, { text: '[]' }]);
    await page.getByRole('button', { name: '一致性检查' }).click();
    const dialog = page.locator('.ant-modal', { hasText: '一致性检查（设定冲突）' });
    await dialog.getByText('共 1 处冲突（仅提示，不会自动改动正文）').waitFor();
    await dialog.getByText('苏雪：黑色眼睛').waitFor();
    await dialog.getByRole('button', { name: '知道了' }).click();
    await page.getByRole('button', { name: '一致性检查' }).click();
    await dialog.getByText('未发现设定冲突，前后一致 👍').waitFor();
    await dialog.getByRole('button', { name: '知道了' }).click();
    await page.locator('.ws-chapter', { hasText: '二' }).click();
    await page.getByRole('button', { name: '一致性检查' }).click();
    await page.getByText('本章还没有正文').waitFor();
    await w.end(page);
  });

  it('a work without a story bible shows no review, check or revision switch', async () => {
    await seedWork(w.serve, { title: '带货', content_type: 'product' }, [{ title: '一', content: '卖点' }]);
    const page = await openWorkspace(w);
    await page.getByRole('button', { name: '生成整章' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'AI 审校' }).count(), 0);
    assert.equal(await page.getByRole('button', { name: '一致性检查' }).count(), 0);
    assert.equal(await page.getByText('生成后自动校对回炉').count(), 0);
    await w.end(page);
  });
});
