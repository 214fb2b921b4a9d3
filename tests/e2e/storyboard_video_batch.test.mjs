// The storyboard's list layout, the chapter's clips: the batch counts each shot whose clip is done, and stop ends
// it at the clip being made: the first is done, the second cancelled.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, pageWalks, sqlValue, waitFor } from './helpers.mjs';
import { openList, shotDraft, storyboardWork } from './storyboard.mjs';

// test time limit: 400
describe('storyboard list: chapter clips', () => {
  const w = pageWalks({ providers: ['image', 'video'] });

  it('全章生成视频 over two drawn shots, the second held by the provider, then stop', async () => {
    const { serve } = w;
    const { shots, chapterId } = await storyboardWork(serve, {
      shots: [shotDraft(1), shotDraft(2, { action: '林远回头 fake:polls=100000', image_prompt: '雨夜书店 fake:polls=100000' })],
    });
    await call(serve, 'generate_chapter_images', { chapterId });

    const page = await w.open();
    const list = await openList(w, page);
    await list.getByRole('button', { name: '全章生成视频' }).click();
    await page.getByText('将为 2 个已出图分镜逐个图生视频（竖屏 9:16 · 720p · 约 5 秒/镜），按时长计费、串行较慢（单镜数分钟）。').waitFor();
    assert.equal(await page.getByRole('checkbox', { name: '镜间自动衔接（首尾帧）' }).isChecked(), true);
    await page.getByRole('button', { name: '开始生成' }).click();
    await list.getByRole('button', { name: '生成视频 1/2' }).waitFor({ timeout: 120000 });
    const videoTask = (id) => sqlValue(serve, `SELECT group_concat(status) FROM media_task WHERE shot_id=${id} AND kind='video'`);
    await waitFor(() => ['running', 'pending'].includes(videoTask(shots[1].id)), { timeout: 60000 });
    await list.locator('.storyboard-toolbar').getByRole('button', { name: '停止' }).click();
    await list.getByRole('button', { name: '全章生成视频' }).waitFor({ timeout: 60000 });
    assert.equal(videoTask(shots[0].id), 'done');
    await waitFor(() => videoTask(shots[1].id) === 'cancelled', { timeout: 30000 });
    await w.end(page);
  });
});
