// No typed word is lost on the writing page: typing during a generation and then adopting, typing through a
// whole-book job, a chapter written elsewhere while it is open, an exit or a reload right after typing, a stop
// during the automatic revision, an input method composing, Enter after an indented line; and the chapter
// list's places: a chapter made below another, the neighbours as the sidebar shows them, a deleted chapter
// brought back.
// test time limit: 600
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { send } from './harness.mjs';
import { call, chatRequests, clickUntil, clickUntilGone, expectValue, pageWalks, pickMenuItem, setChecked, shown, toast, waitFor } from './helpers.mjs';
import { chapterRow, editorText, openWorkspace, seedWork, typeAt } from './workspace.mjs';

describe('workspace: every typed word is kept', () => {
  const w = pageWalks({ providers: ['chat'] });
  // Each walk's answers alone: a walk that fails leaves none behind for the next one.
  const chat = async (replies) => {
    await send(`${w.fake.base}/__fake/reset`, { method: 'POST' });
    await w.fake.script('/v1/chat/completions', replies);
  };
  const content = async (id) => (await call(w.serve, 'get_chapter', { id })).content;
  const versionTexts = async (id) => {
    const metas = await call(w.serve, 'list_chapter_versions', { chapterId: id });
    return Promise.all(metas.map(async (m) => (await call(w.serve, 'get_chapter_version', { versionId: m.id })).content));
  };
  const output = (page) => page.getByTestId('ai-output');
  const revisionOff = async (page) => {
    await page.getByRole('switch', { name: '生成后自动校对回炉' }).click();
    await page.getByText('生成后自动校对回炉（关）').waitFor();
  };

  it('typing while 生成整章 streams, then 采纳为整章: the typed text is kept as a version', async () => {
    const { ids } = await seedWork(w.serve, { title: '边写边生成' }, [{ title: '一', content: '旧的正文', outline: '出山' }]);
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === '旧的正文');
    await revisionOff(page);
    await chat([{ pieces: ['新的', '整章'], gap_ms: 1500 }, { text: '摘要' }]);
    await page.getByRole('button', { name: '生成整章' }).click();
    await page.getByText('正在生成 · 整章').waitFor();
    await typeAt(page, 'end', '，生成时打的字');
    await waitFor(async () => (await output(page).innerText()).trim() === '新的整章', { timeout: 20000 });
    await page.getByRole('button', { name: '采纳为整章' }).click();
    await toast(page, '已写入本章正文（原内容已替换）');
    await waitFor(async () => (await content(ids[0])) === '新的整章');
    assert.ok((await versionTexts(ids[0])).includes('旧的正文，生成时打的字'));
    await w.end(page);
  });

  it('typing while 一键修复 runs, then adopting the repair: the typed text is kept as a version', async () => {
    const { projectId, ids } = await seedWork(w.serve, { title: '边写边修' }, [{ title: '一', content: '林夜拔出了断剑。' }]);
    await call(w.serve, 'create_worldbuilding', { input: { project_id: projectId, term: '断剑', category: '物品' } });
    const page = await openWorkspace(w);
    await page.locator('.ant-tag', { hasText: '断剑' }).waitFor();
    const conflicts = [{ setting: '断剑已毁', category: '物品', location: '首句', issue: '断剑已毁', suggestion: '改为木剑' }];
    await chat([{ text: JSON.stringify(conflicts) }, { pieces: ['林夜拔出了木剑。'], gap_ms: 1500 }]);
    await page.getByRole('button', { name: '一致性检查' }).click();
    const dialog = page.locator('.ant-modal', { hasText: '一致性检查（设定冲突）' });
    await dialog.getByText('共 1 处冲突（仅提示，不会自动改动正文）').waitFor();
    await clickUntilGone(dialog, '一键修复');
    await typeAt(page, 'end', '他笑了。');
    await toast(page, '修复稿已生成，请在下方查看，确认后点「采纳为整章」替换正文');
    await page.getByRole('button', { name: '采纳为整章' }).click();
    await waitFor(async () => (await content(ids[0])) === '林夜拔出了木剑。');
    assert.ok((await versionTexts(ids[0])).includes('林夜拔出了断剑。他笑了。'));
    await w.end(page);
  });

  it('typing through 一键生成全本: every key lands in the chapter it was typed in', async () => {
    const { ids } = await seedWork(w.serve, { title: '全本边写' }, [
      { title: '一', outline: '纲一' },
      { title: '二', outline: '纲二' },
      { title: '三', content: '第三章原文' },
    ]);
    const page = await openWorkspace(w);
    await chapterRow(page, '三').click();
    await waitFor(async () => (await editorText(page)) === '第三章原文');
    await chat([
      { pieces: ['一的', '正文'], gap_ms: 700 },
      { text: '摘要一' },
      { pieces: ['二的', '正文'], gap_ms: 700 },
      { text: '摘要二' },
    ]);
    await page.getByRole('button', { name: '一键生成全本（只补「有章纲、正文为空」的章节）' }).click();
    const dialog = page.locator('.ant-modal', { hasText: '一键生成全本' });
    await setChecked(dialog.getByRole('checkbox', { name: /生成后自动校对回炉/ }), false);
    await clickUntilGone(dialog, '开始生成');
    await page.locator('[data-job="book"]').waitFor();
    await typeAt(page, 'end', '');
    // One key at a time across the job's progress.
    const typed = '甲乙丙丁戊己庚辛壬癸';
    for (const ch of typed) {
      await page.keyboard.type(ch);
      await page.waitForTimeout(250);
    }
    // The job's row goes once it has ended (its message may come and go while the keys are typed).
    await page.locator('[data-job="book"]').waitFor({ state: 'detached', timeout: 60000 });
    await waitFor(async () => (await content(ids[2])) === `第三章原文${typed}`);
    assert.deepEqual([await content(ids[0]), await content(ids[1])], ['一的正文', '二的正文']);
    await chapterRow(page, '三').getByText('写作中').waitFor();
    await w.end(page);
  });

  it('a chapter written elsewhere while open: shown when nothing is unsaved; else both texts are kept', async () => {
    const { ids } = await seedWork(w.serve, { title: '两个作者' }, [{ title: '一', content: '原文' }]);
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === '原文');
    // Another writer (an AI client, another page) stores a new text: the editor shows it.
    await call(w.serve, 'save_chapter_content', { id: ids[0], content: '客户端的文字' });
    await waitFor(async () => (await editorText(page)) === '客户端的文字');
    await typeAt(page, 'end', '，然后我写');
    await waitFor(async () => (await content(ids[0])) === '客户端的文字，然后我写');

    // Edits not yet stored when the other text arrives: the writer's text is saved, the other kept.
    await typeAt(page, 'end', '。');
    await call(w.serve, 'save_chapter_content', { id: ids[0], content: '客户端又改了' });
    await page.getByText('已自动保存').waitFor();
    await waitFor(async () => (await content(ids[0])) === '客户端的文字，然后我写。');
    assert.ok((await versionTexts(ids[0])).includes('客户端又改了'));
    await w.end(page);
  });

  it('closing with "exit" 200 ms after typing stores the text before the program ends', async () => {
    const { ids } = await seedWork(w.serve, { title: '快退' }, [{ title: '一', content: '开头' }]);
    const page = await w.open();
    await page.addInitScript(() => localStorage.setItem('tessalycomic.closeBehavior', 'exit'));
    await page.goto(`${w.serve.url}#/workspace`);
    await waitFor(async () => (await editorText(page)) === '开头');
    const exits = async () => (await w.serve.windowRequests()).filter((r) => r.service === 'process' && r.op === 'exit').length;
    const before = await exits();
    await typeAt(page, 'end', '，退出前打的字');
    await page.waitForTimeout(200);
    await w.serve.emit('close-requested');
    await waitFor(async () => (await exits()) > before, { timeout: 10000 });
    assert.equal(await content(ids[0]), '开头，退出前打的字');
    await w.end(page);
  });

  it('a reload 200 ms after typing keeps the text', async () => {
    const { ids } = await seedWork(w.serve, { title: '快刷新' }, [{ title: '一', content: '开头' }]);
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === '开头');
    await typeAt(page, 'end', '，刷新前打的字');
    await page.waitForTimeout(200);
    await page.reload();
    await waitFor(async () => (await content(ids[0])) === '开头，刷新前打的字', { timeout: 10000 });
    await waitFor(async () => (await editorText(page)) === '开头，刷新前打的字');
    await w.end(page);
  });

  it('停止 during the automatic revision ends it at once with the text before it, and asks nothing more', async () => {
    const { projectId } = await seedWork(w.serve, { title: '停回炉' }, [{ title: '一', outline: '出山' }]);
    await call(w.serve, 'create_character', { input: { project_id: projectId, name: '林夜' } });
    const page = await openWorkspace(w);
    await page.getByText('生成后自动校对回炉（开）').waitFor();
    // The check answers only after a long wait: the stop must not wait for it.
    const slowCheck = {
      status: 200,
      head_delay_ms: 30000,
      json: { choices: [{ index: 0, message: { role: 'assistant', content: '[]' }, finish_reason: 'stop' }] },
    };
    await chat([{ pieces: ['生成的', '正文'], gap_ms: 200 }, slowCheck, { text: '修订稿' }]);
    await page.getByRole('button', { name: '生成整章' }).click();
    await page.getByText('正在自动校对回炉（一致性检查 + 修订）…').waitFor({ timeout: 20000 });
    const asked = (await chatRequests(w.fake)).length;
    const started = Date.now();
    await page.getByText('停止', { exact: true }).click();
    await page.getByRole('button', { name: '采纳为整章' }).and(page.locator(':enabled')).waitFor({ timeout: 10000 });
    // Well before the check would have answered.
    assert.ok(Date.now() - started < 10000, `stopped after ${Date.now() - started} ms`);
    assert.equal((await output(page).innerText()).trim(), '生成的正文');
    assert.equal((await chatRequests(w.fake)).length, asked);
    await w.end(page);
  });

  it('an input method composing is not saved; its commit is', async () => {
    const { ids } = await seedWork(w.serve, { title: '拼音' }, [{ title: '一', content: '写的' }]);
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === '写的');
    const saves = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/__ipc/update_chapter')) saves.push(r.postData() ?? '');
    });
    await typeAt(page, 'end', '');
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { text: 'lin', selectionStart: 3, selectionEnd: 3 });
    // Longer than the save delay: a save started now would carry the letters being composed.
    await page.waitForTimeout(1500);
    await cdp.send('Input.insertText', { text: '林' });
    await waitFor(async () => (await content(ids[0])) === '写的林', { timeout: 10000 });
    assert.deepEqual(saves.filter((s) => s.includes('lin')), []);
    await w.end(page);
  });

  it('Enter after a line indented with full-width spaces stores exactly one line break', async () => {
    const { ids } = await seedWork(w.serve, { title: '缩进' }, [{ title: '一', content: '\u3000\u3000第一段' }]);
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === '\u3000\u3000第一段');
    await typeAt(page, 'end', '');
    await page.keyboard.press('Enter');
    await page.keyboard.type('第二段');
    await waitFor(async () => (await content(ids[0])).endsWith('第二段'));
    assert.equal(await content(ids[0]), '\u3000\u3000第一段\n第二段');
    await w.end(page);
  });

  it('the work line follows saves; 在下方新建 and the neighbours follow the sidebar', async () => {
    const { projectId } = await seedWork(w.serve, { title: '卷序', genre: '仙侠' }, [
      { title: '甲', volume: '第一卷', content: '一二' },
      { title: '乙', volume: '第二卷' },
      { title: '丙', volume: '第一卷' },
    ]);
    const page = await openWorkspace(w);
    await page.getByText('仙侠 · 2 字').waitFor();
    await waitFor(async () => (await editorText(page)) === '一二');
    await typeAt(page, 'end', '三四五');
    await page.getByText('仙侠 · 5 字').waitFor({ timeout: 10000 });

    // The sidebar shows 第一卷 (甲, 丙) before 第二卷 (乙): 下一章 of 甲 is 丙.
    await page.getByRole('button', { name: '下一章' }).click();
    await chapterRow(page, '丙').getByText('写作中').waitFor();
    await page.getByRole('button', { name: '下一章' }).click();
    await chapterRow(page, '乙').getByText('写作中').waitFor();
    await page.getByRole('button', { name: '上一章' }).click();
    await chapterRow(page, '丙').getByText('写作中').waitFor();

    await pickMenuItem(page, () => chapterRow(page, '甲').click({ button: 'right' }), '在下方新建');
    const dialog = page.locator('.ant-modal', { hasText: '新建章节' });
    await dialog.getByLabel('章节标题').fill('甲之下');
    await clickUntilGone(dialog, '创建');
    await chapterRow(page, '甲之下').getByText('写作中').waitFor();
    await expectValue(() => page.locator('.ws-chapter-title').allInnerTexts(), ['甲', '甲之下', '丙', '乙']);
    const stored = await call(w.serve, 'list_chapters', { projectId });
    assert.deepEqual(stored.map((c) => [c.title, c.volume]), [['甲', '第一卷'], ['甲之下', '第一卷'], ['乙', '第二卷'], ['丙', '第一卷']]);
    await w.end(page);
  });

  it('a deleted chapter is listed and comes back into its volume and place', async () => {
    const { ids } = await seedWork(w.serve, { title: '回收' }, [
      { title: '甲', volume: '第一卷' },
      { title: '乙', volume: '第一卷', content: '乙的正文' },
      { title: '丙', volume: '第一卷' },
    ]);
    const page = await openWorkspace(w);
    await pickMenuItem(page, () => chapterRow(page, '乙').click({ button: 'right' }), '删除');
    await page.getByText('将移入回收站（软删除）。').waitFor();
    await clickUntilGone(page.locator('.ant-modal-confirm'), '删除');
    await toast(page, '已删除');
    await chapterRow(page, '乙').waitFor({ state: 'detached' });
    await page.locator('.ws-deleted-link', { hasText: '已删除的章节' }).click();
    const dialog = page.locator('.ant-modal', { hasText: '已删除的章节' });
    const row = dialog.locator('.ws-deleted-row', { hasText: '乙' });
    await clickUntil(row.getByRole('button', { name: '恢复' }), async () => !(await shown(row)));
    await toast(page, '已恢复「乙」');
    await expectValue(() => page.locator('.ws-chapter-title').allInnerTexts(), ['甲', '乙', '丙']);
    assert.equal(await content(ids[1]), '乙的正文');
    await w.end(page);
  });
});
