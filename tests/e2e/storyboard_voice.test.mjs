// The storyboard's list layout, voice-overs: the voice a shot will be read with, a shot's voice-over run from its
// panel and played from the data folder with byte ranges, and the chapter's voice-overs in one batch.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pageWalks, sqlValue, toast, waitFor } from './helpers.mjs';
import { card, makeVoice, openList, shotDraft, storyboardWork, watchAssets } from './storyboard.mjs';

describe('storyboard list: voice-overs', () => {
  const w = pageWalks({ providers: ['tts'], fake: () => ({ args: ['--audio', makeVoice(w.files, 'fake.mp3', 2)] }) });

  it('配音 ends done and plays; 全章配音 voices every shot with a line', async () => {
    const { serve } = w;
    const { shots } = await storyboardWork(serve, {
      shots: [shotDraft(1, { dialogue: '你终于来了。', characters: [], speaker: '' }), shotDraft(2, { narration: '雷声滚过。' }), shotDraft(3)],
    });

    const page = await w.open();
    const assets = watchAssets(page);
    await openList(w, page);
    const panel = card(page, shots[0]).locator('.shot-voice-panel');
    await panel.getByText('关联音色：⚠ 未设音色（将用供应商默认）').waitFor();
    await panel.getByRole('button', { name: '去 设置→配音' }).waitFor();
    assert.equal(await card(page, shots[2]).locator('.shot-voice-panel').count(), 0);
    await panel.getByRole('button', { name: '配音', exact: true }).click();
    await toast(page, '配音完成');
    await panel.getByRole('button', { name: '重新配音' }).waitFor();
    assert.equal(sqlValue(serve, `SELECT status FROM media_task WHERE shot_id=${shots[0].id} AND kind='tts'`), 'done');
    const rel = sqlValue(serve, `SELECT result_path FROM media_task WHERE shot_id=${shots[0].id} AND kind='tts'`);
    const audio = panel.locator('audio');
    await waitFor(() => audio.evaluate((a) => a.readyState >= 1 && a.duration > 1), { timeout: 30000 });
    assert.ok(assets.some((a) => a.url.endsWith(rel) && a.status === 206), JSON.stringify(assets));

    await page.getByRole('button', { name: '全章配音' }).click();
    await page.getByText('将为 2 个有对白/旁白的分镜调用配音 API（TTS 按字符计费），确定继续？').waitFor();
    await page.getByRole('button', { name: '开始配音' }).click();
    await toast(page, '全章配音完成（失败镜可单独重试）');
    await page.getByRole('button', { name: '全章配音' }).waitFor();
    await waitFor(() => sqlValue(serve, `SELECT count(*) FROM media_task WHERE shot_id=${shots[1].id} AND kind='tts' AND status='done'`) === '1');
    await card(page, shots[1]).locator('.shot-voice-panel audio').waitFor();
    await w.end(page);
  });
});
