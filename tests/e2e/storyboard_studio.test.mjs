// The storyboard's studio layout, its root, timeline, editor and character column: stepping, edits stored with
// only the changed fields, a shot dragged along the timeline, delete and add with the focus that follows, the focus kept
// across a layout switch, and the speaker's character picked out.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, clickUntil, clickUntilGone, expectValue, makeCurrentWork, pageWalks, pickOption, shown, sqlValue, waitFor } from './helpers.mjs';
import { openStudio, storyboardWork } from './storyboard.mjs';

// Shots numbered as given, in that order.
async function numberedShots(serve, projectId, chapterId, numbers) {
  for (const [i, n] of numbers.entries()) {
    await call(serve, 'create_storyboard_shot', { input: { project_id: projectId, chapter_id: chapterId, shot_no: n, order_index: i, scene: `场景${n}` } });
  }
}

const order = (serve, chapterId) =>
  sqlValue(serve, `SELECT group_concat(shot_no, ',') FROM (SELECT shot_no FROM storyboard_shot WHERE chapter_id=${chapterId} AND deleted_at IS NULL ORDER BY order_index, id)`);

// Drags the timeline's tile at position `from` onto the one at `to` with the mouse.
async function dragTile(page, from, to) {
  const tiles = page.locator('.studio-thumb[data-index]');
  const a = await tiles.nth(from).boundingBox();
  const b = await tiles.nth(to).boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 - 12, a.y + a.height / 2, { steps: 3 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 8 });
  await tiles.nth(to).and(page.locator('.is-target')).waitFor();
  await page.mouse.up();
}

// 删除本镜 and its confirmation.
async function deleteShot(page, studio) {
  const confirm = page.locator('.ant-popconfirm:visible', { hasText: '删除这个分镜？' });
  await clickUntil(studio.getByRole('button', { name: '删除本镜' }), () => shown(confirm));
  await clickUntilGone(confirm, '删除');
}

describe('storyboard studio: root and timeline', () => {
  const w = pageWalks();

  it('steps, stores edits whole, reorders by dragging and deletes the focused first shot', async () => {
    const { serve } = w;
    const { projectId, chapterId } = await storyboardWork(serve);
    await numberedShots(serve, projectId, chapterId, [1, 2, 3, 4, 5]);
    const page = await w.open();
    const studio = await openStudio(w, page);
    const head = studio.locator('.studio-editor-head');
    await head.getByText('片段 1').waitFor();
    await head.getByText('1 / 5').waitFor();
    await studio.getByText('已完成 0 / 5').waitFor();

    await studio.getByRole('button', { name: '下一镜' }).click();
    await head.getByText('2 / 5').waitFor();
    await studio.getByRole('button', { name: '上一镜' }).click();
    await studio.getByRole('button', { name: '上一镜' }).click();
    await head.getByText('1 / 5').waitFor();

    // A choice is stored at once, a text when it is left; neither touches the other fields.
    const first = `SELECT %s FROM storyboard_shot WHERE chapter_id=${chapterId} AND shot_no=1`;
    await pickOption(page, studio.locator('.ant-select', { has: page.locator('[aria-label="景别"]') }), '特写');
    await waitFor(() => sqlValue(serve, first.replace('%s', 'shot_type')) === '特写');
    assert.equal(sqlValue(serve, first.replace('%s', 'scene')), '场景1');
    await studio.getByLabel('场景 / 地点').fill('天桥下');
    await studio.getByLabel('画面动作').click();
    await waitFor(() => sqlValue(serve, first.replace('%s', 'scene')) === '天桥下');
    assert.equal(sqlValue(serve, first.replace('%s', 'shot_type')), '特写');

    // The 5th tile dragged onto the 2nd.
    await dragTile(page, 4, 1);
    await waitFor(() => order(serve, chapterId) === '1,5,2,3,4');
    await expectValue(() => page.locator('.studio-thumb[data-index="1"]').getAttribute('aria-label'), '镜 5（可拖动排序）');
    await head.getByText('1 / 5').waitFor();

    // Deleting the focused first shot focuses the new first one.
    await deleteShot(page, studio);
    await head.getByText('片段 5').waitFor();
    await head.getByText('1 / 4').waitFor();
    assert.equal(order(serve, chapterId), '5,2,3,4');

    // The focus survives a switch to the list layout and back.
    await page.locator('.studio-thumb[data-index="1"]').click();
    await head.getByText('片段 2').waitFor();
    await page.getByText('列表', { exact: true }).first().click();
    await page.locator('.storyboard-list').waitFor();
    await page.getByText('编排', { exact: true }).first().click();
    await page.locator('.studio-editor-head').getByText('片段 2').waitFor();
    await page.locator('.studio-editor-head').getByText('2 / 4').waitFor();
    await w.end(page);
  });

  it('加镜 numbers the new shot one above the largest and focuses it; an empty chapter has no focus', async () => {
    const { serve } = w;
    const { projectId, chapterId } = await storyboardWork(serve, { title: '加镜' });
    await numberedShots(serve, projectId, chapterId, [1, 2, 3, 4, 7]);
    const page = await w.open();
    const studio = await openStudio(w, page);
    await studio.locator('.studio-editor-head').getByText('1 / 5').waitFor();
    await studio.getByRole('button', { name: '加镜' }).click();
    await studio.locator('.studio-editor-head').getByText('片段 8').waitFor();
    await studio.locator('.studio-editor-head').getByText('6 / 6').waitFor();
    assert.equal(order(serve, chapterId), '1,2,3,4,7,8');
    assert.equal(sqlValue(serve, `SELECT order_index FROM storyboard_shot WHERE chapter_id=${chapterId} AND shot_no=8`), '5');

    // Deleting every shot leaves none focused.
    await call(serve, 'clear_chapter_storyboard', { chapterId });
    await call(serve, 'create_storyboard_shot', { input: { project_id: projectId, chapter_id: chapterId } });
    await page.reload();
    await openStudio(w, page);
    await studio.locator('.studio-editor-head').getByText('1 / 1').waitFor();
    await deleteShot(page, studio);
    await studio.getByText('从下方时间线选一个镜开始编辑，或点「＋」加镜').waitFor();
    await w.end(page);
  });

  it('characters: portraits or name gradients, the speaker picked out; the cast stored at each change', async () => {
    const { serve } = w;
    const projectId = await makeCurrentWork(serve, { title: '角色' });
    const chapterId = await call(serve, 'create_chapter', { input: { project_id: projectId, title: '第一章', content: '' } });
    await call(serve, 'create_character', { input: { project_id: projectId, name: '林远', role: '主角' } });
    await call(serve, 'create_character', { input: { project_id: projectId, name: '老人', one_liner: '书店老板' } });
    await call(serve, 'create_character', { input: { project_id: projectId, name: '无名' } });
    await call(serve, 'create_storyboard_shot', { input: { project_id: projectId, chapter_id: chapterId, speaker: ' 林远 ', characters: ['林远'] } });

    const page = await w.open();
    const studio = await openStudio(w, page);
    const column = studio.locator('.studio-characters');
    await column.getByText('角色资产').waitFor();
    const rows = column.locator('.studio-character');
    await waitFor(async () => (await rows.count()) === 3);
    await expectValue(() => rows.evaluateAll((rs) => rs.slice(0, 2).map((r) => r.getAttribute('title'))), ['本镜说话人', '老人']);
    await rows.nth(1).getByText('书店老板').waitFor();
    await rows.nth(2).getByText('—').waitFor();
    // "老人" hashes to the fourth gradient, shown with its first letter.
    const letter = rows.nth(1).locator('.studio-portrait-letter');
    assert.equal(await letter.textContent(), '老');
    assert.match(await letter.evaluate((el) => el.style.background), /rgb\(16, 185, 129\)/);

    // The speaker choice offers the work's characters; the cast is stored at each change.
    await pickOption(page, studio.locator('.ant-select', { has: page.locator('[aria-label="出场角色"]') }), '老人');
    await waitFor(() => JSON.parse(sqlValue(serve, `SELECT characters FROM storyboard_shot WHERE chapter_id=${chapterId}`)).join() === '林远,老人');
    await page.keyboard.press('Escape');
    await column.getByRole('button', { name: '去设定集管理' }).click();
    await page.waitForURL(/#\/story-bible/);
    await w.end(page);
  });
});
