// The chapter buttons follow what runs in the back end, and a chapter runs one batch of each kind: a clip
// running for a shot keeps the chapter's clip batch off in both layouts; a picture batch started in the list
// layout keeps the studio's off (and the back end refuses a second one: one batch of provider requests); a clip
// failing in the background is told once; the chapter's voice-over batch (saying so with its count) and the AI
// storyboard can be stopped; a long clip shows its segments.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { call, chatAnswer, clickUntilGone, pageWalks, sqlValue, toast, toastsShown, waitFor } from './helpers.mjs';
import { makeClip, openList, openStudio, shotDraft, storyboardWork } from './storyboard.mjs';

// test time limit: 600

const rows = (serve, chapterId, kind, status) =>
  Number(
    sqlValue(
      serve,
      `SELECT count(*) FROM media_task t JOIN storyboard_shot s ON s.id=t.shot_id WHERE s.chapter_id=${chapterId} AND t.kind='${kind}'` +
        (status ? ` AND t.status='${status}'` : ''),
    ),
  );

const toLayout = async (page, name) => page.getByText(name, { exact: true }).first().click();

describe('storyboard: chapter batches follow the back end', () => {
  const w = pageWalks({
    providers: ['image', 'video', 'tts', 'chat'],
    // Clip polls a quarter second apart: a clip left running stays so for 45 s (180 polls).
    serve: { env: { TZ_DEV_PAUSE_MS: '250' } },
    fake: () => {
      const dir = mkdtempSync(join(tmpdir(), 'tz-e2e-clip-'));
      return { args: ['--clip', makeClip(dir, 'clip.mp4', 2)] };
    },
  });

  it('a clip running in the back end keeps the chapter clip batch off in both layouts until it ends', async () => {
    const { serve } = w;
    const { shots, chapterId } = await storyboardWork(serve, {
      shots: [shotDraft(1, { action: '林远回头 fake:polls=100000' }), shotDraft(2)],
    });
    await call(serve, 'generate_chapter_images', { chapterId });

    const page = await w.open();
    const list = await openList(w, page);
    await list.getByText('共 2 镜').waitFor();
    const batch = list.getByRole('button', { name: '全章生成视频' });
    assert.equal(await batch.isDisabled(), false);
    // A clip started outside the page (an AI client): its submit answered, it runs on in the back end.
    await call(serve, 'generate_shot_video', { shotId: shots[0].id });
    await waitFor(async () => await batch.isDisabled());
    await toLayout(page, '编排');
    const studio = page.locator('.storyboard-studio');
    await studio.waitFor();
    await waitFor(async () => await studio.getByRole('button', { name: '全章视频' }).isDisabled());

    await call(serve, 'cancel_shot_video', { shotId: shots[0].id });
    await waitFor(async () => !(await studio.getByRole('button', { name: '全章视频' }).isDisabled()), { timeout: 30000 });
    await w.end(page);
  });

  it('a picture batch of the list keeps the studio batch off, a second start is refused, one request a shot', async () => {
    const { serve, fake } = w;
    const { chapterId } = await storyboardWork(serve, {
      // Slow enough pictures that the batch still runs when a busy machine has drawn the studio.
      shots: [1, 2, 3].map((i) => shotDraft(i, { image_prompt: `雨夜书店第${i}镜 fake:delay=5000` })),
    });
    const before = (await fake.requests()).filter((r) => r.path.endsWith('/images/generations')).length;
    const page = await w.open();
    const list = await openList(w, page);
    await list.getByRole('button', { name: '全章出图' }).click();
    await clickUntilGone(page.locator('.ant-modal-confirm', { has: page.getByRole('button', { name: '开始出图' }) }), '开始出图');
    await list.getByRole('button', { name: /^出图中 / }).waitFor();

    await toLayout(page, '编排');
    const studio = page.locator('.storyboard-studio');
    await studio.waitFor();
    await studio.locator('.studio-toolbar').getByRole('button', { name: '后台出图中…', disabled: true }).waitFor();
    await studio.locator('.studio-toolbar').getByRole('button', { name: '停止' }).waitFor();

    // The back end answers a second start that the chapter's batch runs.
    const second = await serve.invoke('generate_chapter_images', { chapterId });
    assert.equal(second.ok, false);
    assert.match(second.error.message, /本章的全章出图正在进行中/);

    await waitFor(() => rows(serve, chapterId, 'image', 'done') === 3, { timeout: 60000 });
    await studio.locator('.studio-toolbar').getByRole('button', { name: '全章出图' }).waitFor({ timeout: 30000 });
    const after = (await fake.requests()).filter((r) => r.path.endsWith('/images/generations')).length;
    assert.equal(after - before, 3);
    await w.end(page);
  });

  it('the chapter voice-over batch can be stopped and says so with its count', async () => {
    const { serve } = w;
    const { chapterId } = await storyboardWork(serve, {
      shots: [1, 2, 3].map((i) => shotDraft(i, { narration: `雨声第${i}段${i > 1 ? ' fake:delay=5000' : ''}` })),
    });
    const page = await w.open();
    const list = await openList(w, page);
    await list.getByRole('button', { name: '全章配音' }).click();
    await clickUntilGone(page.locator('.ant-modal-confirm', { has: page.getByRole('button', { name: '开始配音' }) }), '开始配音');
    await list.getByRole('button', { name: '配音 1/3' }).waitFor({ timeout: 30000 });
    await list.locator('.storyboard-toolbar').getByRole('button', { name: '停止' }).click();
    await toast(page, /全章配音已停止：完成 [12]\/3 镜/);
    assert.ok(rows(serve, chapterId, 'tts') < 3);
    await w.end(page);
  });

  it('the AI storyboard can be stopped and leaves the chapter as it was', async () => {
    const { serve, fake } = w;
    await storyboardWork(serve);
    await fake.script('/v1/chat/completions', [{ ...chatAnswer('```json\n[]\n```'), gap_ms: 20000 }]);
    const page = await w.open();
    const list = await openList(w, page);
    await list.getByRole('button', { name: 'AI 生成分镜' }).click();
    await list.getByRole('button', { name: '拆分镜中…' }).waitFor();
    await list.locator('.storyboard-toolbar').getByRole('button', { name: '停止' }).click();
    await toast(page, '已停止拆分镜，本章分镜未改动');
    await list.getByRole('button', { name: 'AI 生成分镜' }).waitFor();
    await list.getByText('本章还没有分镜，点「AI 生成分镜」从正文拆解').waitFor();
    await w.end(page);
  });

  it('a clip failing in the background is told once', async () => {
    const { serve } = w;
    const { shots, chapterId } = await storyboardWork(serve, { shots: [shotDraft(1, { action: '林远倒下 fake:taskfail' })] });
    await call(serve, 'generate_chapter_images', { chapterId });
    const page = await w.open();
    const list = await openList(w, page);
    await list.getByText('共 1 镜').waitFor();
    await call(serve, 'generate_shot_video', { shotId: shots[0].id });
    await toast(page, '镜 1 视频生成失败');
    await waitFor(() => rows(serve, chapterId, 'video', 'failed') === 1);
    assert.equal((await toastsShown(page)).filter((t) => t.includes('镜 1 视频生成失败')).length, 1);
    await w.end(page);
  });

  it('a long clip shows the segment it makes', async () => {
    const { serve } = w;
    const { shots, chapterId } = await storyboardWork(serve, { shots: [shotDraft(1, { action: '林远奔跑 fake:polls=8' })] });
    await call(serve, 'generate_chapter_images', { chapterId });
    const page = await w.open();
    const list = await openList(w, page);
    await list.getByText('共 1 镜').waitFor();
    const long = serve.invoke('generate_shot_video_long', { shotId: shots[0].id, targetSecs: 15 });
    await list.getByText(/续写第 \d+\/\d+ 段/).first().waitFor({ timeout: 60000 });
    const done = await long;
    assert.equal(done.ok, true, JSON.stringify(done.error));
    await w.end(page);
  });
});
