// The versions drawer against the real back end: a manual version, a comparison with the text being edited, a
// rollback that stores the version's text and keeps the replaced text as a version, and deleting a version.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, clickUntilGone, pageWalks, toast, waitFor } from './helpers.mjs';
import { editorText, openWorkspace, seedWork, typeAt } from './workspace.mjs';

describe('workspace: chapter versions', () => {
  const w = pageWalks();

  it('save a version, type on, compare, roll back, delete', async () => {
    const { ids } = await seedWork(w.serve, { title: '版本' }, [{ title: '一', content: '初稿' }]);
    const id = ids[0];
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === '初稿');
    await page.getByRole('button', { name: '历史版本' }).click();
    const drawer = page.locator('.ant-drawer');
    await drawer.getByText('还没有版本').waitFor();
    await drawer.getByText('选择左侧版本查看 / 对比 / 回滚').waitFor();
    await drawer.getByRole('button', { name: '存为版本' }).click();
    await toast(page, '已存为新版本');
    await drawer.getByText('手动').waitFor();
    const [manual] = await call(w.serve, 'list_chapter_versions', { chapterId: id });
    assert.equal(manual.source, 'manual');
    await drawer.locator('.ant-drawer-close').click();

    await typeAt(page, 'end', '，后来改了');
    await page.getByText('已自动保存').waitFor();
    await waitFor(async () => (await call(w.serve, 'get_chapter', { id })).content === '初稿，后来改了');

    await page.getByRole('button', { name: '历史版本' }).click();
    await drawer.locator('.ws-version').first().click();
    await drawer.getByText('左：选中版本（2 字）· 右：当前正文').waitFor();
    assert.equal(await drawer.locator('[data-pane="version"]').innerText(), '初稿');
    assert.equal(await drawer.locator('[data-pane="current"]').innerText(), '初稿，后来改了');
    await drawer.getByRole('button', { name: '回滚到此版本' }).click();
    await page.getByText('当前正文会先自动备份为一个新版本，再用此版本覆盖；可随时再回滚。').waitFor();
    await clickUntilGone(page.locator('.ant-modal-confirm'), '回滚');
    await toast(page, '已回滚（当前正文已自动备份）');
    await waitFor(async () => (await editorText(page)) === '初稿');
    assert.equal((await call(w.serve, 'get_chapter', { id })).content, '初稿');
    const versions = await call(w.serve, 'list_chapter_versions', { chapterId: id });
    assert.equal(versions.length, 2);
    const backups = await Promise.all(versions.map((v) => call(w.serve, 'get_chapter_version', { versionId: v.id })));
    assert.equal(backups.filter((v) => v.content === '初稿，后来改了').length, 1);
    await drawer.getByText('选择左侧版本查看 / 对比 / 回滚').waitFor();
    await page.getByText('已自动保存').waitFor();

    // Deleting the selected version clears the comparison.
    await drawer.locator('.ws-version').first().click();
    await drawer.getByRole('button', { name: '回滚到此版本' }).waitFor();
    await drawer.locator('.ws-version').first().getByRole('button', { name: '删除此版本' }).click();
    await page.getByText('该版本快照将永久删除，不可恢复。').waitFor();
    await clickUntilGone(page.locator('.ant-modal-confirm'), '删除');
    await drawer.getByText('选择左侧版本查看 / 对比 / 回滚').waitFor();
    await waitFor(async () => (await call(w.serve, 'list_chapter_versions', { chapterId: id })).length === 1);
    await w.end(page);
  });
});
