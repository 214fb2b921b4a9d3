// The storyboard's studio layout, its toolbar: AI storyboard, the chapter's pictures with their count, the clip
// batch's confirmation, finished clips imported in shot order, and the chapter's film, task centre and exports.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { answerDialogs, chatAnswer, clickUntilGone, pageWalks, sqlValue, toast } from './helpers.mjs';
import { makeClip, openStudio, shotDraft, storyboardWork } from './storyboard.mjs';

// test time limit: 400
describe('storyboard studio: toolbar', () => {
  const w = pageWalks({ providers: ['chat', 'image'] });

  it('AI storyboard, the chapter pictures, the clip batch asked, clips imported in order', async () => {
    const { serve, fake } = w;
    const { chapterId } = await storyboardWork(serve);
    const drafts = [1, 2, 3].map((i) => shotDraft(i));
    await fake.script('/v1/chat/completions', [chatAnswer('```json\n' + JSON.stringify(drafts) + '\n```')]);

    const page = await w.open();
    const studio = await openStudio(w, page);
    const bar = studio.locator('.studio-toolbar');
    await studio.getByText('从下方时间线选一个镜开始编辑，或点「＋」加镜').waitFor();
    await bar.getByRole('button', { name: 'AI 生成分镜' }).click();
    await toast(page, '已生成 3 个分镜');
    await studio.getByText('已完成 0 / 3').waitFor();
    await studio.locator('.studio-editor-head').getByText('1 / 3').waitFor();

    await bar.getByRole('button', { name: '全章出图' }).click();
    await page.getByText('将为 3 个分镜调用生图 API 出图（按张计费），确定继续？').waitFor();
    await clickUntilGone(page.locator('.ant-modal-confirm', { hasText: '将为 3 个分镜调用生图 API 出图' }), '开始出图');
    await toast(page, '全章出图完成（失败镜可单独重试）');
    await studio.getByText('已完成 3 / 3').waitFor();
    await bar.getByRole('button', { name: '全章出图' }).waitFor();
    assert.equal(sqlValue(serve, `SELECT count(*) FROM storyboard_shot WHERE chapter_id=${chapterId} AND status='done'`), '3');

    await bar.getByRole('button', { name: '全章视频' }).click();
    await page.getByText('将为 3 个已出图分镜逐个图生视频（竖屏 9:16 · 约 5 秒/镜），按时长计费、串行较慢。').waitFor();
    await clickUntilGone(page.locator('.ant-modal', { hasText: '将为 3 个已出图分镜逐个图生视频' }), '取消');

    const clips = [makeClip(w.files, 'a.mp4', 1, 'red'), makeClip(w.files, 'b.mp4', 1, 'blue')];
    await answerDialogs(serve, clips);
    await bar.getByRole('button', { name: '导入视频' }).click();
    await toast(page, '已导入 2 个视频（按顺序对应分镜）');
    assert.equal(
      sqlValue(
        serve,
        `SELECT count(*) FROM media_task m JOIN storyboard_shot s ON s.id=m.shot_id WHERE s.chapter_id=${chapterId} AND m.kind='video' AND m.status='done'`,
      ),
      '2',
    );

    // The chapter's film, task centre and exports.
    await bar.getByRole('button', { name: '任务中心' }).click();
    const drawer = page.locator('.ant-drawer', { hasText: '任务中心 · 本章' });
    await drawer.getByText('完成').first().waitFor();
    await clickUntilGone(drawer, drawer.locator('.ant-drawer-close'));
    await page.locator('.ant-drawer-open').waitFor({ state: 'detached' });
    await bar.getByRole('button', { name: '生成成片' }).click();
    await page.getByText('镜头转场').waitFor();
    await clickUntilGone(page.locator('.ant-modal', { hasText: '镜头转场' }), '取消');
    await bar.getByRole('button', { name: '导出' }).click();
    await page.getByText('导出条漫长图 (.png)').waitFor();
    await page.keyboard.press('Escape');
    await studio.locator('.studio-inspector').getByText('完整片').click();
    await studio.getByText('本章还没有成片，去顶栏「生成成片」').waitFor();
    await studio.getByRole('button', { name: '导出剪映草稿' }).waitFor();
    await w.end(page);
  });
});
