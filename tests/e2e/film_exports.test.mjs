// The storyboard's list layout finishing a chapter without a film: the Jianying draft with its folder, the comic
// strip and script exports, and the material library with its fills.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { answerDialogs, call, clickUntil, clickUntilGone, pageWalks, pickMenuItem, sqlValue, toast, toastsShown, waitFor } from './helpers.mjs';
import { clipsOf, lastSaveDialog, makeClip, openList, shotDraft, storyboardWork } from './storyboard.mjs';

// test time limit: 600

// A picture made by ffmpeg.
function makePicture(dir, name, colour) {
  const out = join(dir, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=360x640:d=1`, '-frames:v', '1', out], { stdio: 'ignore' });
  return out;
}

const pickExport = (page, list, item) => pickMenuItem(page, list.locator('.film-export-menu'), item);

describe('storyboard list: the Jianying draft, exports and the material library', () => {
  // The fake's clip is made before the program starts (see clipsOf).
  const fakeFiles = mkdtempSync(join(tmpdir(), 'tz-e2e-film-'));
  const fakeClip = makeClip(fakeFiles, 'fake.mp4', 2);
  after(() => rmSync(fakeFiles, { recursive: true, force: true }));
  const w = pageWalks({ providers: ['image', 'video'], fake: { args: ['--clip', fakeClip] } });

  it('导出剪映草稿 into the chosen draft folder, and the comic strip and script exports', async () => {
    const { serve } = w;
    const clips = await clipsOf(['d', 'e', 'f'], (n) => makeClip(w.files, `draft-${n}.mp4`, 1));
    const { chapterId, shots } = await storyboardWork(serve, { shots: [shotDraft(1), shotDraft(2), shotDraft(3)], title: '草稿书' });
    await call(serve, 'import_chapter_videos', { chapterId, srcPaths: clips });
    // A shot goes into the draft once it has its picture: two of three first.
    for (const s of shots.slice(0, 2)) await call(serve, 'generate_shot_image', { shotId: s.id });
    const drafts = join(w.files, 'jianying-drafts');
    mkdirSync(drafts);

    const page = await w.open();
    const list = await openList(w, page);
    await answerDialogs(serve, drafts);
    await pickExport(page, list, '设置剪映草稿目录…');
    await toast(page, '已设置剪映草稿目录，下次导出剪映草稿将写入这里');
    const asked = (await serve.windowRequests()).filter((r) => r.service === 'dialog' && r.op === 'open').at(-1).args;
    assert.equal(asked.title, '选择剪映草稿目录（剪映『设置 → 草稿位置』里的那个路径）');
    assert.equal(asked.directory, true);
    assert.equal(await call(serve, 'get_config', { key: 'jianying_drafts_dir' }), drafts);

    const draftDialog = page.locator('.ant-modal', { hasText: '剪映草稿已生成' });
    await pickExport(page, list, '导出剪映草稿（可继续编辑）');
    await draftDialog.waitFor();
    assert.match((await draftDialog.innerText()).replace(/\s+/g, ' '), /已纳入 2\/3 个分镜（未出图的已跳过，出完再导会覆盖更新）/);
    await clickUntilGone(draftDialog, draftDialog.getByRole('button').last());

    await call(serve, 'generate_shot_image', { shotId: shots[2].id });
    await pickExport(page, list, '导出剪映草稿（可继续编辑）');
    const done = draftDialog;
    await Promise.race([done.waitFor(), page.locator('.ant-message-error').waitFor().then(async () => assert.fail(await page.locator('.ant-message-error').innerText()))]);
    const text = (await done.innerText()).replace(/\s+/g, ' ');
    assert.match(text, /已纳入 3\/3 个分镜/);
    assert.doesNotMatch(text, /未出图的已跳过/);
    assert.match(text, /打开剪映即可在草稿箱看到/);
    const name = (await done.locator('b').first().innerText()).trim();
    assert.match(text, new RegExp(`位置：${join(drafts, name).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
    const content = JSON.parse(readFileSync(join(drafts, name, 'draft_content.json'), 'utf8'));
    assert.equal(typeof content, 'object');
    await clickUntilGone(done, done.getByRole('button').last());

    const strip = join(w.files, 'strip.png');
    await answerDialogs(serve, strip);
    await pickExport(page, list, '导出条漫长图 (.png)');
    await toast(page, '条漫长图已导出');
    assert.equal((await lastSaveDialog(serve)).defaultPath, '条漫.png');
    assert.ok(existsSync(strip));

    const script = join(w.files, 'script.json');
    await answerDialogs(serve, script);
    await pickExport(page, list, '导出脚本 JSON (.json)');
    await toast(page, '分镜已导出');
    const asScript = await lastSaveDialog(serve);
    assert.equal(asScript.defaultPath, '分镜脚本.json');
    assert.deepEqual(asScript.filters, [{ name: 'JSON', extensions: ['json'] }]);
    JSON.parse(readFileSync(script, 'utf8'));

    // A cancelled save writes nothing and says nothing (the page's answer to the dialog is in before the next
    // export's toast).
    const before = await toastsShown(page);
    await answerDialogs(serve, null);
    await pickExport(page, list, '导出脚本 Markdown (.md)');
    await waitFor(async () => (await lastSaveDialog(serve)).defaultPath === '分镜脚本.md');
    await answerDialogs(serve, join(w.files, 'script.md'));
    await pickExport(page, list, '导出脚本 Markdown (.md)');
    await toast(page, '分镜已导出');
    assert.deepEqual((await toastsShown(page)).slice(before.length), ['分镜已导出']);
    assert.ok(existsSync(join(w.files, 'script.md')));
    await w.end(page);
  });

  it('the draft folder can be set without shots; the draft itself needs them', async () => {
    const { serve } = w;
    await storyboardWork(serve, { title: '空章书' });
    const drafts = join(w.files, 'drafts-empty');
    mkdirSync(drafts);
    const page = await w.open();
    const list = await openList(w, page);
    await answerDialogs(serve, drafts);
    await pickExport(page, list, '设置剪映草稿目录…');
    await toast(page, '已设置剪映草稿目录，下次导出剪映草稿将写入这里');
    await pickExport(page, list, '导出剪映草稿（可继续编辑）');
    await toast(page, '本章还没有分镜');
    assert.equal(await list.getByRole('button', { name: '生成本章成片' }).isDisabled(), true);
    assert.equal(await list.getByRole('button', { name: '任务中心' }).isDisabled(), true);
    await w.end(page);
  });

  it('the material library: two pictures and a clip imported, tagged, found by their tags; 一键铺满 and 一键成画', async () => {
    const { serve } = w;
    const shots = [
      shotDraft(1, { visual_kind: '实拍', image_prompt: '城市夜景' }),
      shotDraft(2, { visual_kind: '实拍', image_prompt: '森林溪流' }),
      shotDraft(3, { visual_kind: '实拍', image_prompt: '海浪沙滩' }),
    ];
    const { projectId, chapterId } = await storyboardWork(serve, { shots, title: '素材书', contentType: 'science_video' });
    const files = await clipsOf(['pic-a.png', 'pic-b.png', 'mat-c.mp4'], (n, i) =>
      n.endsWith('.png') ? makePicture(w.files, n, ['gray', 'green'][i]) : makeClip(w.files, n, 2, 'blue'),
    );

    const page = await w.open();
    const list = await openList(w, page);
    await list.getByRole('button', { name: '素材库' }).click();
    const drawer = page.locator('.ant-drawer', { hasText: '科普素材库' });
    await drawer.getByText('素材库为空，先点右上角「导入素材」').waitFor();
    await answerDialogs(serve, files);
    await drawer.getByRole('button', { name: '导入素材' }).click();
    await toast(page, '已导入 3/3 个素材');
    const rows = drawer.locator('.ant-table-tbody tr');
    await waitFor(async () => (await rows.count()) === 3);
    assert.equal(await rows.filter({ hasText: '视频' }).count(), 1);
    assert.equal(await rows.filter({ hasText: '图片' }).count(), 2);

    // Tags typed with full-width and ASCII commas and a blank entry.
    const tagsOf = { 'mat-c': '海浪，沙滩, ,大海', 'pic-b': '森林，溪流', 'pic-a': '城市, 夜景' };
    for (const [key, tags] of Object.entries(tagsOf)) {
      const row = rows.filter({ has: page.locator('.material-title', { hasText: key }) });
      const edit = page.locator('.ant-modal', { hasText: '编辑素材' });
      await clickUntil(row.getByRole('button', { name: '编辑标签/关键词' }), () => edit.isVisible());
      await edit.getByText('画面类型（一键铺满按此优先匹配同类型素材）').waitFor();
      await edit.getByPlaceholder('如：空镜, 城市, 现代').fill(tags);
      await edit.getByPlaceholder('如：城市 车流 延时 夜景').fill(`  ${key} 关键词  `);
      await clickUntilGone(edit, '保存');
    }
    await rows.filter({ hasText: '大海' }).waitFor();
    const stored = JSON.parse(sqlValue(serve, `SELECT tags FROM material_library WHERE file_path LIKE '%.mp4'`));
    assert.deepEqual(stored, ['海浪', '沙滩', '大海']);
    assert.equal(sqlValue(serve, `SELECT keywords FROM material_library WHERE file_path LIKE '%.mp4'`), 'mat-c 关键词');
    await clickUntilGone(drawer, drawer.locator('.ant-drawer-close'));

    await list.getByRole('button', { name: '一键铺满' }).click();
    const result = page.locator('.ant-modal', { hasText: '一键铺满完成' });
    await result.waitFor();
    const filled = sqlValue(
      serve,
      `SELECT count(*) FROM media_task t JOIN storyboard_shot s ON s.id=t.shot_id WHERE s.chapter_id=${chapterId} AND t.kind='video' AND t.status='done'`,
    );
    assert.equal(filled, '3');
    assert.match((await result.innerText()).replace(/\s+/g, ' '), /本次铺上 3 镜 · 已有视频跳过 0 镜/);
    await clickUntilGone(result, result.getByRole('button').last());

    // Removing an item leaves the files alone.
    await list.getByRole('button', { name: '素材库' }).click();
    const ask = page.locator('.ant-modal', { hasText: '从素材库移除' });
    await clickUntil(rows.filter({ hasText: '大海' }).getByRole('button', { name: '从库移除' }), () => ask.isVisible());
    await ask.getByText('只从库中移除该素材（不删除源文件）。已铺到分镜的画面不受影响。').waitFor();
    await clickUntilGone(ask, '移除');
    await waitFor(async () => (await rows.count()) === 2);
    assert.ok(existsSync(files[2]));
    await clickUntilGone(drawer, drawer.locator('.ant-drawer-close'));

    // 一键成画: a chart shot gets its AI picture first, then the fill skips the shots that have clips.
    const chart = await call(serve, 'create_storyboard_shot', {
      input: { project_id: projectId, chapter_id: chapterId, shot_no: 4, visual_kind: '图表', image_prompt: '柱状图 增长' },
    });
    await page.reload();
    const again4 = await openList(w, page);
    await again4.getByText('共 4 镜').waitFor();
    await again4.getByRole('button', { name: '一键成画' }).click();
    const again = page.locator('.ant-modal', { hasText: '一键铺满完成' });
    await again.waitFor({ timeout: 60000 });
    assert.match((await again.innerText()).replace(/\s+/g, ' '), /已有视频跳过 3 镜/);
    assert.equal(sqlValue(serve, `SELECT status FROM storyboard_shot WHERE id=${chart}`), 'done');
    await w.end(page);
  });
});
