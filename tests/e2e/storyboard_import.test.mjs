// The storyboard's list layout, clips made elsewhere: several imported at once in shot order, and one into a
// shot's panel.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { answerDialogs, call, pageWalks, sqlValue, toast } from './helpers.mjs';
import { card, makeClip, openList, shotDraft, storyboardWork } from './storyboard.mjs';

describe('storyboard list: clip imports', () => {
  const w = pageWalks({ providers: ['image'] });

  it('导入视频 takes three ffmpeg clips in shot order; 导入 on a panel replaces one shot clip', async () => {
    const { serve } = w;
    const { shots } = await storyboardWork(serve, { shots: [shotDraft(1), shotDraft(2), shotDraft(3)] });
    await call(serve, 'generate_shot_image', { shotId: shots[0].id });
    const clips = ['a', 'b', 'c'].map((n, i) => makeClip(w.files, `${n}.mp4`, 1 + i));

    const page = await w.open();
    const list = await openList(w, page);
    await answerDialogs(serve, clips);
    await list.getByRole('button', { name: '导入视频' }).click();
    await toast(page, '已导入 3 个视频（按顺序对应分镜），可预览 / 纳入成片');
    for (const s of shots) {
      assert.equal(sqlValue(serve, `SELECT count(*) FROM media_task WHERE shot_id=${s.id} AND kind='video' AND status='done'`), '1');
    }
    // The first shot has its picture: its panel shows the imported clip.
    const panel = card(page, shots[0]).locator('.shot-video-panel');
    await panel.locator('video').waitFor();

    await answerDialogs(serve, clips[2]);
    await panel.getByRole('button', { name: '导入', exact: true }).click();
    await toast(page, '视频已导入，可预览 / 纳入成片');
    await panel.getByRole('button', { name: '记录 (2)' }).waitFor();
    await w.end(page);
  });
});
