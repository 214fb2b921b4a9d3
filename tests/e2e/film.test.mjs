// The storyboard's list layout finishing a chapter: the chapter film from ffmpeg clips (its box, preview and
// export), the task centre with a retry, and the stale mark of a film that misses a newer clip.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { answerDialogs, call, clickUntilGone, expectValue, pageWalks, sqlValue, toast, waitFor } from './helpers.mjs';
import { clipsOf, lastSaveDialog, makeClip, openList, shotDraft, storyboardWork } from './storyboard.mjs';

// test time limit: 900

// Codec and length of a film file as ffprobe reads them.
function probe(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=codec_name:format=duration', '-of', 'json', file], {
    encoding: 'utf8',
  });
  const j = JSON.parse(out);
  return { codec: j.streams[0]?.codec_name, seconds: Number(j.format.duration) };
}

// A film run takes a while: ffmpeg renders every segment.
const filmDone = (page) => toast(page, '本章成片完成', { timeout: 180000 });

const shotInput = (shot, over) => {
  const { id: _id, order_index: _o, image_path: _i, status: _s, created_at: _c, updated_at: _u, ...rest } = shot;
  return { ...rest, ...over };
};

describe('storyboard list: the chapter film, its task centre and its stale mark', () => {
  // The fake's clip is made before the program starts (see clipsOf).
  const fakeFiles = mkdtempSync(join(tmpdir(), 'tz-e2e-film-'));
  const fakeClip = makeClip(fakeFiles, 'fake.mp4', 2);
  after(() => rmSync(fakeFiles, { recursive: true, force: true }));
  const w = pageWalks({ providers: ['image', 'video'], fake: { args: ['--clip', fakeClip] } });

  it('生成本章成片 over three clips, the film box, its export as H.264, and a retry from the task centre', async () => {
    const { serve } = w;
    // Clips first: a call after a long pause may meet a connection the program has closed.
    const clips = await clipsOf(['a', 'b', 'c'], (n, i) => makeClip(w.files, `film-${n}.mp4`, 1 + i, ['teal', 'navy', 'olive'][i]));
    const { chapterId, shots } = await storyboardWork(serve, {
      shots: [shotDraft(1), shotDraft(2), shotDraft(3, { action: '林远回头 fake:taskfail' })],
    });
    await call(serve, 'import_chapter_videos', { chapterId, srcPaths: clips });
    // The third shot's own clip job fails at the provider.
    await call(serve, 'generate_shot_image', { shotId: shots[2].id });
    await call(serve, 'generate_shot_video', { shotId: shots[2].id });
    const failed = `SELECT count(*) FROM media_task WHERE shot_id=${shots[2].id} AND kind='video' AND status='failed'`;
    await waitFor(() => sqlValue(serve, failed) === '1', { timeout: 60000 });

    const page = await w.open();
    const list = await openList(w, page);
    await list.getByRole('button', { name: '生成本章成片' }).click();
    const confirm = page.locator('.ant-modal', { hasText: '生成本章成片' });
    await confirm.getByText('将把本章已出视频的分镜（含配音）用 ffmpeg 拼成竖屏成片 mp4。首次会自动下载 ffmpeg（约 80MB，需联网），合成按镜耗时。').waitFor();
    await confirm.getByText('镜头转场').waitFor();
    await confirm.getByText('叠化（推荐）').waitFor();
    // Clicked until the confirmation goes: a click that landed while it zoomed in was lost on a busy machine.
    await clickUntilGone(confirm, '开始生成');
    // While it runs the button reads the run's progress and stays off.
    const running = list.locator('.storyboard-toolbar button', { hasText: /准备中…|合成分镜 \d+\/3|拼接成片中…|即将完成…|成片中…/ });
    await running.first().waitFor();
    await filmDone(page);
    const box = page.locator('.film-box');
    await box.getByText('本章成片').waitFor();
    await box.getByText('已完成').waitFor();
    assert.equal(sqlValue(serve, `SELECT status FROM film_task WHERE chapter_id=${chapterId}`), 'done');

    await box.getByRole('button', { name: '预览' }).click();
    await waitFor(() => box.locator('video').evaluate((v) => v.readyState >= 1 && v.duration > 2), { timeout: 30000 });
    await box.getByRole('button', { name: '收起预览' }).click();
    await expectValue(() => box.locator('video').count(), 0);

    const dest = join(w.files, 'out-film.mp4');
    await answerDialogs(serve, dest);
    await box.getByRole('button', { name: '导出', exact: true }).click();
    await toast(page, '成片已导出');
    const saved = await lastSaveDialog(serve);
    assert.equal(saved.defaultPath, '本章成片.mp4');
    assert.deepEqual(saved.filters, [{ name: 'MP4', extensions: ['mp4'] }]);
    const film = probe(dest);
    assert.equal(film.codec, 'h264');
    assert.ok(film.seconds > 2, `film of ${film.seconds} s`);

    // The task centre: the film row and the clip rows; the failed one is retried with its directive gone.
    await call(serve, 'update_storyboard_shot', { id: shots[2].id, input: shotInput(shots[2], { action: '林远回头' }) });
    await list.getByRole('button', { name: '任务中心' }).click();
    const drawer = page.locator('.ant-drawer', { hasText: '任务中心 · 本章' });
    const rows = drawer.locator('.ant-table-tbody tr');
    await rows.filter({ hasText: '成片' }).filter({ hasText: '本章' }).filter({ hasText: '已完成' }).waitFor();
    const failedRow = rows.filter({ hasText: '视频' }).filter({ hasText: '镜3' }).filter({ hasText: '失败' });
    await failedRow.waitFor();
    assert.equal(await rows.filter({ hasText: '视频' }).count(), 4);
    assert.equal(await rows.getByRole('button', { name: '重试' }).count(), 1);
    await failedRow.getByRole('button', { name: '重试' }).click();
    await toast(page, '已重试');
    const all = `SELECT count(*) FROM media_task WHERE shot_id=${shots[2].id} AND kind='video'`;
    assert.equal(sqlValue(serve, all), '3');
    await waitFor(() => sqlValue(serve, `SELECT status FROM media_task WHERE shot_id=${shots[2].id} AND kind='video' ORDER BY id DESC LIMIT 1`) === 'done', {
      timeout: 60000,
    });
    await drawer.getByRole('button', { name: '刷新' }).click();
    await waitFor(async () => (await rows.filter({ hasText: '视频' }).count()) === 5);
    await w.end(page);
  });

  it('a film made, then a shot clip replaced: the film box marks it stale until the film is made again', async () => {
    const { serve } = w;
    const [replacement, ...clips] = await clipsOf(['new', 'g', 'h'], (n) => makeClip(w.files, `stale-${n}.mp4`, n === 'new' ? 2 : 1, n === 'new' ? 'maroon' : 'teal'));
    const { projectId, chapterId } = await storyboardWork(serve, { shots: [shotDraft(1), shotDraft(2)], title: '过期书' });
    await call(serve, 'import_chapter_videos', { chapterId, srcPaths: clips });
    await call(serve, 'generate_chapter_film', { projectId, chapterId });

    const page = await w.open();
    const list = await openList(w, page);
    const box = page.locator('.film-box');
    await box.getByText('已完成').waitFor();
    assert.equal(await box.locator('.film-stale').count(), 0);

    // Times are kept to the second: the new clip lands in a later one.
    await page.waitForTimeout(1100);
    await answerDialogs(serve, [replacement]);
    await list.getByRole('button', { name: '导入视频' }).click();
    await toast(page, '已导入 1 个视频（按顺序对应分镜），可预览 / 纳入成片');
    const mark = box.locator('.film-stale');
    await mark.waitFor();
    await mark.hover();
    await page.getByRole('tooltip', { name: '有分镜在当前成片生成之后才完成，成片未包含它们，建议重新生成成片' }).waitFor();

    await page.waitForTimeout(1100);
    await list.getByRole('button', { name: '生成本章成片' }).click();
    await clickUntilGone(page.locator('.ant-modal', { hasText: '镜头转场' }), '开始生成');
    await filmDone(page);
    await waitFor(async () => (await box.locator('.film-stale').count()) === 0);
    await w.end(page);
  });
});
