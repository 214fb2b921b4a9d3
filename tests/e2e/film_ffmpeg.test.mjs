// The chapter film where ffmpeg is missing or slow: without ffmpeg on PATH the confirmation promises no
// download and the failure names the package that brings it; a film under way is stopped from the film box.
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { call, pageWalks, sqlValue, toast } from './helpers.mjs';
import { makeClip, openList, shotDraft, storyboardWork } from './storyboard.mjs';

// test time limit: 600

const MISSING_IN_CONFIRM = '本机未找到 ffmpeg：请先安装 ffmpeg 软件包（Debian/Ubuntu：sudo apt install ffmpeg），装好后再生成。';
const MISSING_ERROR = '未找到 ffmpeg：请先安装系统的 ffmpeg 软件包（Debian/Ubuntu：sudo apt install ffmpeg），装好后重试';

// Clips made before the program starts: a call after the pause of making them may meet a connection the
// program has closed meanwhile.
const clipDir = mkdtempSync(join(tmpdir(), 'tz-e2e-film-ffmpeg-'));
const clips = [0, 1].map((i) => makeClip(clipDir, `clip-${i}.mp4`, 1));
after(() => rmSync(clipDir, { recursive: true, force: true }));

// A chapter of `count` shots, each with an imported clip, on the list layout.
async function chapterWithClips(w, title, count) {
  const work = await storyboardWork(w.serve, { shots: clips.slice(0, count).map((_, i) => shotDraft(i + 1)), title });
  await call(w.serve, 'import_chapter_videos', { chapterId: work.chapterId, srcPaths: clips.slice(0, count) });
  return work;
}

describe('storyboard list: a chapter film without ffmpeg on PATH', () => {
  // The program's PATH holds nothing; the walk's own ffmpeg makes the clips.
  const empty = mkdtempSync(join(tmpdir(), 'tz-e2e-nobin-'));
  after(() => rmSync(empty, { recursive: true, force: true }));
  const w = pageWalks({ serve: { env: { PATH: empty } } });

  it('the confirmation promises no download and the failure names the ffmpeg package', async () => {
    const { serve } = w;
    const { chapterId } = await chapterWithClips(w, '无ffmpeg', 1);
    assert.deepEqual(await call(serve, 'ffmpeg_status'), { installed: false, path: '', source: 'none' });

    const page = await w.open();
    const list = await openList(w, page);
    await list.getByRole('button', { name: '生成本章成片' }).click();
    const confirm = page.locator('.ant-modal', { hasText: '生成本章成片' });
    await confirm.getByText(MISSING_IN_CONFIRM).waitFor();
    assert.equal(await confirm.getByText(/首次会自动下载/).count(), 0);
    await confirm.getByText('镜头转场').waitFor();
    await confirm.getByRole('button', { name: '开始生成' }).click();

    await toast(page, MISSING_ERROR);
    const box = page.locator('.film-box');
    await box.getByText('失败').waitFor();
    await box.getByText(MISSING_ERROR).waitFor();
    assert.equal(sqlValue(serve, `SELECT status FROM film_task WHERE chapter_id=${chapterId}`), 'failed');
    assert.equal(sqlValue(serve, `SELECT error FROM film_task WHERE chapter_id=${chapterId}`), MISSING_ERROR);
    await w.end(page);
  });
});

describe('storyboard list: stopping a chapter film', () => {
  // Every ffmpeg run but the version probe waits a minute before it starts, so the film is surely under way
  // when 停止 is clicked; the wait is short sleeps, so a stopped run ends at once.
  const slow = mkdtempSync(join(tmpdir(), 'tz-e2e-slowbin-'));
  const wrapper = join(slow, 'ffmpeg');
  writeFileSync(
    wrapper,
    '#!/bin/sh\n[ "$1" = "-version" ] && exec ffmpeg_real "$@"\ni=0\nwhile [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\nexec ffmpeg_real "$@"\n'.replaceAll(
      'ffmpeg_real',
      '/usr/bin/ffmpeg',
    ),
  );
  chmodSync(wrapper, 0o755);
  after(() => rmSync(slow, { recursive: true, force: true }));
  const w = pageWalks({ serve: { env: { PATH: `${slow}:${process.env.PATH}` } } });

  it('停止 in the film box ends the run under way: the row reads cancelled and no film is written', async () => {
    const { serve } = w;
    const { chapterId } = await chapterWithClips(w, '停止成片', 2);
    const page = await w.open();
    const list = await openList(w, page);
    await list.getByRole('button', { name: '生成本章成片' }).click();
    const confirm = page.locator('.ant-modal', { hasText: '生成本章成片' });
    await confirm.getByRole('button', { name: '开始生成' }).click();

    // The running row shows as soon as the first piece starts, with its stop.
    const box = page.locator('.film-box');
    await box.getByText('生成中').waitFor();
    await box.getByRole('button', { name: '停止' }).click();
    await toast(page, '已停止成片');
    await box.getByText('已取消').waitFor();
    assert.equal(await box.getByRole('button', { name: '停止' }).count(), 0);
    assert.equal(sqlValue(serve, `SELECT status || '|' || error FROM film_task WHERE chapter_id=${chapterId}`), 'cancelled|已取消');
    assert.equal(sqlValue(serve, `SELECT count(*) FROM film_task WHERE chapter_id=${chapterId} AND result_path IS NOT NULL`), '0');
    // The chapter is free for the next film.
    await list.getByRole('button', { name: '生成本章成片' }).waitFor();
    assert.equal(await list.getByRole('button', { name: '生成本章成片' }).isEnabled(), true);
    await w.end(page);
  });
});
