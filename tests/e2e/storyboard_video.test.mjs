// The storyboard's list layout, a shot's clip: the dialog with the parameters the back end will use, the job
// followed to its end, and the clip played from the data folder with byte ranges.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, pageWalks, sqlValue, toast, waitFor } from './helpers.mjs';
import { card, makeClip, openList, shotDraft, storyboardWork, watchAssets } from './storyboard.mjs';

// test time limit: 400
describe('storyboard list: shot clip', () => {
  const w = pageWalks({ providers: ['image', 'video'], fake: () => ({ args: ['--clip', makeClip(w.files, 'fake.mp4', 2)] }) });

  it('生成视频 from a drawn picture ends done and plays', async () => {
    const { serve } = w;
    const { shots } = await storyboardWork(serve, { shots: [shotDraft(1), shotDraft(2)] });
    await call(serve, 'generate_shot_image', { shotId: shots[0].id });

    const page = await w.open();
    const assets = watchAssets(page);
    await openList(w, page);
    const panel = card(page, shots[0]).locator('.shot-video-panel');
    await panel.getByRole('button', { name: '生成视频', exact: true }).click();
    const dialog = page.locator('.ant-modal', { hasText: '生成视频 · 确认提交参数' });
    await dialog.getByText('首帧图（已出图作图生视频起点；如效果不佳可先重新出图再来）').waitFor();
    await dialog.locator('img[alt="首帧图"]').waitFor();
    await dialog.getByText('（Seedance 合法值；按时长计费）').waitFor();
    // The next shot has no picture yet: no link to it.
    await dialog.getByText('下一镜还没出图，先给它出图才能作尾帧').waitFor();
    assert.equal(await dialog.getByRole('checkbox').isDisabled(), true);
    await dialog.getByRole('button', { name: '开始生成' }).click();
    await toast(page, '已提交，正在后台生成（可继续其他操作）');

    await panel.locator('.shot-media-status', { hasText: '已完成' }).waitFor({ timeout: 120000 });
    await panel.getByRole('button', { name: '重新生成视频' }).waitFor();
    assert.equal(sqlValue(serve, `SELECT status FROM media_task WHERE shot_id=${shots[0].id} AND kind='video'`), 'done');
    const rel = sqlValue(serve, `SELECT result_path FROM media_task WHERE shot_id=${shots[0].id} AND kind='video'`);
    const video = panel.locator('video');
    await waitFor(() => video.evaluate((v) => v.readyState >= 1 && v.duration > 1), { timeout: 30000 });
    assert.ok(assets.some((a) => a.url.endsWith(rel) && a.status === 206), JSON.stringify(assets));
    await w.end(page);
  });
});
