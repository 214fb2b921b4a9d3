// The storyboard's studio layout, its inspector: a picture with extra reference shots, a moving clip followed to
// its end, a voice-over, and what a work without AI pictures (a product video) is offered instead.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, clickUntil, clickUntilGone, pageWalks, shown, sqlValue, toast, waitFor } from './helpers.mjs';
import { makeClip, makeVoice, openStudio, shotDraft, storyboardWork } from './storyboard.mjs';

// test time limit: 500
describe('storyboard studio: inspector', () => {
  const w = pageWalks({
    providers: ['image', 'video', 'tts'],
    fake: () => ({ args: ['--clip', makeClip(w.files, 'fake.mp4', 2), '--audio', makeVoice(w.files, 'fake.mp3', 1)] }),
  });

  it('出图 with three extra reference shots; a fourth is refused', async () => {
    const { serve, fake } = w;
    const { shots } = await storyboardWork(serve, { shots: [1, 2, 3, 4, 5].map((i) => shotDraft(i)) });
    for (const s of shots.slice(1)) await call(serve, 'generate_shot_image', { shotId: s.id });
    const before = (await fake.requests()).length;

    const page = await w.open();
    const studio = await openStudio(w, page);
    const inspector = studio.locator('.studio-inspector');
    await inspector.getByText('未出图').waitFor();
    await studio.getByText('已完成 4 / 5').waitFor();
    await inspector.getByRole('button', { name: '出图', exact: true }).click();
    const dialog = page.locator('.ant-modal', { hasText: '出图 · 确认提交参数' });
    await dialog.getByText('额外参考镜（可选 · 点图勾选，最多 3 个 · 锁姿势/服装/道具/光线）').waitFor();
    await dialog.getByText('自定义参考图（可选 · 上传本机图片，最多 3 张）').waitFor();
    await dialog.getByText('负向词（只读）：').waitFor();
    const refs = dialog.locator('button.studio-ref[aria-pressed]');
    await waitFor(async () => (await refs.count()) === 4);
    // Read one after another: all four pictures arrive.
    await waitFor(async () => (await dialog.locator('button.studio-ref img').count()) === 4);
    assert.equal(await refs.nth(0).getAttribute('aria-label'), '镜 2 · 旧书店2');
    for (let i = 0; i < 3; i++) await clickUntil(refs.nth(i), async () => (await refs.nth(i).getAttribute('aria-pressed')) === 'true');
    await clickUntil(refs.nth(3), () => toast(page, '额外参考镜最多选 3 个', { timeout: 500 }).catch(() => false));
    assert.equal(await dialog.locator('button.studio-ref[aria-pressed="true"]').count(), 3);
    await clickUntilGone(dialog, '开始出图');
    await toast(page, '已出图');
    await inspector.locator('.studio-frame img').waitFor();

    const drawn = (await fake.requests()).slice(before).filter((r) => r.path.endsWith('/images/generations'));
    assert.equal(drawn.length, 1);
    const sent = JSON.parse(drawn[0].body).image;
    assert.ok(Array.isArray(sent) && sent.length >= 3, `reference pictures sent: ${Array.isArray(sent) ? sent.length : typeof sent}`);
    assert.equal(sqlValue(serve, `SELECT status FROM storyboard_shot WHERE id=${shots[0].id}`), 'done');
    await studio.getByText('已完成 5 / 5').waitFor();
    await w.end(page);
  });

  it('a moving clip is followed to its end; a voice-over plays; the records list them', async () => {
    const { serve } = w;
    const { shots } = await storyboardWork(serve, { title: '视频', shots: [shotDraft(1, { dialogue: '你终于来了。' }), shotDraft(2)] });
    await call(serve, 'generate_shot_image', { shotId: shots[0].id });

    const page = await w.open();
    const studio = await openStudio(w, page);
    const inspector = studio.locator('.studio-inspector');
    await inspector.locator('.studio-frame img').waitFor();
    await inspector.getByRole('button', { name: '生成视频' }).click();
    const dialog = page.locator('.ant-modal', { hasText: '生成视频 · 确认提交参数' });
    await dialog.getByText('AI 图生视频·画面会动·更慢更贵').waitFor();
    await dialog.getByText('尾帧续写·同镜延长；更慢更贵，最多约 30 秒').waitFor();
    await dialog.getByText('下一镜还没出图，先给它出图才能作尾帧').waitFor();
    // The still choice keeps only the duration.
    await clickUntil(dialog.getByText('静图（省钱）'), () => shown(dialog.getByText('本地渲染·缓慢推近·免费快')));
    assert.equal(await dialog.getByText('运镜提示词（可改）').count(), 0);
    await clickUntil(dialog.getByText('图生视频（动）'), () => shown(dialog.getByText('运镜提示词（可改）')));
    await clickUntilGone(dialog, '开始生成');
    await toast(page, '已提交，后台生成中');
    await inspector.getByRole('tab', { name: '视频' }).click();
    const video = inspector.locator('.studio-frame video');
    await video.waitFor({ timeout: 120000 });
    await waitFor(() => video.evaluate((v) => v.readyState >= 1 && v.duration > 1), { timeout: 30000 });
    await inspector.locator('.studio-frame-busy').waitFor({ state: 'hidden' });
    assert.equal(sqlValue(serve, `SELECT status FROM media_task WHERE shot_id=${shots[0].id} AND kind='video'`), 'done');
    assert.equal(await inspector.getByRole('tab', { name: '视频' }).locator('.studio-dot.is-done').count(), 1);

    await inspector.getByRole('tab', { name: '配音' }).click();
    await inspector.getByText('未配音').waitFor();
    await inspector.getByText('角色未设音色：林远').waitFor();
    await inspector.getByRole('button', { name: '配音', exact: true }).click();
    await toast(page, '配音完成');
    await inspector.locator('.studio-frame audio').waitFor();
    await inspector.getByRole('button', { name: '任务记录' }).click();
    const records = page.locator('.ant-modal', { hasText: '任务记录' });
    await records.getByText('已完成').waitFor();
    await page.keyboard.press('Escape');
    await w.end(page);
  });

  it('a product video: no picture tab, footage instead of the clip, and only the shot export', async () => {
    const { serve } = w;
    await storyboardWork(serve, { title: '带货', contentType: 'product', shots: [shotDraft(1, { visual_kind: '产品实拍', narration: '这款洗面奶控油一整天' })] });
    const page = await w.open();
    const studio = await openStudio(w, page);
    const inspector = studio.locator('.studio-inspector');
    const tabs = inspector.getByRole('tab');
    await waitFor(async () => (await tabs.allTextContents()).join() === '画面素材,配音');
    await inspector.getByText('未生成视频').waitFor();
    await inspector.getByRole('button', { name: '填充素材' }).waitFor();
    assert.equal(await inspector.getByRole('button', { name: '出图' }).count(), 0);
    const links = await inspector.locator('.studio-links button').allTextContents();
    assert.deepEqual(links, ['导出本镜']);
    // The editor words the shot for footage.
    await studio.getByText('口播文案（本镜要念的话）').waitFor();
    await studio.getByText('画面描述 / 检索词').first().waitFor();
    await studio.locator('.studio-estimate').getByText(/^~\d/).waitFor();
    await studio.getByText(/^预估总时长 ~/).waitFor();
    await w.end(page);
  });
});
