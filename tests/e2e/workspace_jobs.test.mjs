// The whole-book and batch-summary jobs from the writing page against the real back end and the fake chat
// provider: the confirmation, the progress row with its stop, the chapters written, and the end message; the
// page reads the chapters' heads and the open chapter's text alone, and a job's announcements update its rows.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { send } from './harness.mjs';
import { call, clickUntilGone, pageWalks, setChecked, toast, waitFor } from './helpers.mjs';
import { chapterRow, editorText, openWorkspace, seedWork } from './workspace.mjs';

describe('workspace: background jobs', () => {
  const w = pageWalks({ providers: ['chat'] });
  const chat = (replies) => w.fake.script('/v1/chat/completions', replies);

  it('一键生成全本 with automatic revision off writes both outlined empty chapters', async () => {
    const { ids } = await seedWork(w.serve, { title: '全本' }, [
      { title: '第一章', outline: '出山' },
      { title: '第二章', outline: '下山' },
    ]);
    const page = await openWorkspace(w);
    await page.locator('.ws-chapter', { hasText: '第一章' }).getByText('写作中').waitFor();
    // Each chapter written is summarised for the next one's context. The texts arrive slowly enough that the
    // job's row is still there to be seen on a busy machine.
    await chat([
      { pieces: ['第一章', '的正文'], gap_ms: 1500 },
      { text: '摘要一' },
      { pieces: ['第二章', '的正文'], gap_ms: 1500 },
      { text: '摘要二' },
    ]);
    await page.getByRole('button', { name: '一键生成全本（只补「有章纲、正文为空」的章节）' }).click();
    const dialog = page.locator('.ant-modal', { hasText: '一键生成全本' });
    await dialog.getByText('失败 / 中断的章再次点此会自动从断点续写。', { exact: false }).waitFor();
    const revise = dialog.getByRole('checkbox', { name: '生成后自动校对回炉（每章检出与设定集的硬冲突就自动修订一次，更稳但更慢、更费 token）' });
    assert.equal(await revise.isChecked(), true);
    await setChecked(revise, false);
    await clickUntilGone(dialog, '开始生成');
    await toast(page, '已开始后台生成全本，可继续其他操作');
    await page.locator('[data-job="book"]').getByText(/后台生成中 \d\/2/).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('tessalycomic.autoRevise')), '0');
    await toast(page, '全本生成完成：共 2 章');
    await page.locator('[data-job="book"]').waitFor({ state: 'detached' });
    const stored = await Promise.all(ids.map((id) => call(w.serve, 'get_chapter', { id })));
    assert.deepEqual(stored.map((c) => c.content), ['第一章的正文', '第二章的正文']);
    // The list was reloaded: the editor shows the first chapter's new text.
    await waitFor(async () => (await editorText(page)) === '第一章的正文');
    await w.end(page);
  });

  it('批量生成摘要 runs with its row and 停止 stops it', async () => {
    await seedWork(w.serve, { title: '摘要' }, [
      { title: '一', content: '一的正文' },
      { title: '二', content: '二的正文' },
      { title: '三', content: '三的正文' },
    ]);
    const page = await openWorkspace(w);
    await page.locator('.ws-chapter', { hasText: '一' }).first().getByText('写作中').waitFor();
    await chat([
      { pieces: ['摘要一'], gap_ms: 1500 },
      { pieces: ['摘要二'], gap_ms: 3000 },
      { pieces: ['摘要三'], gap_ms: 3000 },
    ]);
    await page.getByRole('button', { name: '批量生成摘要（只补「有正文、缺摘要」的章节，供 AI 前文索引）' }).click();
    await page.getByText('将为所有「有正文、还没摘要」的章节逐章生成 1-2 句摘要', { exact: false }).waitFor();
    await clickUntilGone(page.locator('.ant-modal-confirm'), '开始生成');
    await toast(page, '已开始后台批量生成摘要，可继续其他操作');
    const row = page.locator('[data-job="summary"]');
    await row.getByText(/批量摘要中 \d\/3/).waitFor();
    await row.getByRole('button', { name: '停止' }).click();
    await toast(page, /已停止批量摘要（已完成 \d 章）|批量摘要完成/);
    await row.waitFor({ state: 'detached' });
    await w.end(page);
  });

  it('the page lists chapter heads only, reads the open chapter alone, and a job updates the rows it names', async () => {
    const { ids } = await seedWork(w.serve, { title: '只读章头' }, [
      { title: '一', content: '一的正文' },
      { title: '二', content: '二的正文' },
    ]);
    const page = await w.open();
    // Every command the page sends, with its arguments, as the page hands them to fetch.
    await page.addInitScript(() => {
      const send = window.fetch.bind(window);
      window.__sent = [];
      window.fetch = async (url, init) => {
        const m = String(url).match(/\/__ipc\/(\w+)/);
        if (m) {
          const body = init?.body instanceof Blob ? await init.body.text() : init?.body;
          window.__sent.push({ cmd: m[1], args: JSON.parse(body || '{}') });
        }
        return send(url, init);
      };
    });
    await page.goto(`${w.serve.url}#/workspace`);
    await waitFor(async () => (await editorText(page)) === '一的正文');
    let sent = await page.evaluate(() => window.__sent);
    const lists = () => sent.filter((s) => s.cmd === 'list_chapters');
    assert.ok(lists().length > 0);
    assert.ok(lists().every((s) => s.args.heads === true), JSON.stringify(lists()));
    assert.deepEqual(sent.filter((s) => s.cmd === 'get_chapter').map((s) => s.args.id), [ids[0]]);

    const listedBefore = lists().length;
    await send(`${w.fake.base}/__fake/reset`, { method: 'POST' });
    await chat([{ text: '摘要一' }, { text: '摘要二' }]);
    await page.getByRole('button', { name: '批量生成摘要（只补「有正文、缺摘要」的章节，供 AI 前文索引）' }).click();
    await clickUntilGone(page.locator('.ant-modal-confirm'), '开始生成');
    await toast(page, '批量摘要完成');
    // The open chapter's row took its summary from the job's announcement: no list was read again, and the
    // editor kept its chapter.
    await page.locator('.ws-summary').getByText('摘要：摘要一').waitFor();
    sent = await page.evaluate(() => window.__sent);
    assert.equal(lists().length, listedBefore);
    assert.equal(await editorText(page), '一的正文');
    // Another chapter's text is read when it opens, and only then.
    await chapterRow(page, '二').click();
    await waitFor(async () => (await editorText(page)) === '二的正文');
    sent = await page.evaluate(() => window.__sent);
    assert.deepEqual(sent.filter((s) => s.cmd === 'get_chapter').map((s) => s.args.id), [ids[0], ids[1]]);
    await page.locator('.ws-summary').getByText('摘要：摘要二').waitFor();
    await w.end(page);
  });
});
