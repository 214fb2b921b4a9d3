// The import-and-export page against the real back end: a novel in through the open dialog with its split
// preview, works out as text, Markdown and zip through the save dialog, and complete project packages both ways.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, it } from 'node:test';
import { answerDialogs, call, chatAnswer, expectValue, pageWalks, pickOption, toast, waitFor } from './helpers.mjs';

// "第一章 风起 / 林轩站在城头，望着远方。 / 第二章 夜行 / 他走进长夜，没有回头。 / 第三章 归来 / 天亮了，城门打开。"
// in GBK, one blank line between the chapters.
const GBK_NOVEL = Buffer.from(
  'b5dad2bbd5c220b7e7c6f00ac1d6d0f9d5bed4dab3c7cdb7a3accdfbd7c5d4b6b7bda1a30a0ab5dab6fed5c220d2b9d0d00acbfbd7dfbdf8b3a4d2b9a3acc3bbd3d0bbd8cdb7a1a30a0ab5dac8fdd5c220b9e9c0b40accecc1c1c1cba3acb3c7c3c5b4f2bfaaa1a30a',
  'hex',
);

describe('import and export page', () => {
  const w = pageWalks({ providers: ['chat'], serve: { dialogAnswersFile: true } });
  let serve;
  let fake;
  let files;
  let page;

  beforeEach(async () => {
    ({ serve, fake, files } = w);
    writeFileSync(join(files, '长夜.txt'), GBK_NOVEL);
    page = await w.open('/import-export');
    await page.getByText('导入 / 导出', { exact: true }).waitFor();
  });

  const endWalk = () => w.end(page);
  const novelCard = () => page.locator('.io-card', { hasText: '导入小说' });

  it('a GBK novel chosen through the dialog is previewed, split again by rule, and imported as a new work', async () => {
    // A cancelled dialog changes nothing.
    await answerDialogs(serve, null);
    await page.getByText('点击选择 .txt / .md 文件').click();
    assert.equal(await page.getByText('章节切分').count(), 0);

    const path = join(files, '长夜.txt');
    await answerDialogs(serve, path);
    await page.getByText('点击选择 .txt / .md 文件').click();
    const card = novelCard();
    await card.getByText('✓ 长夜.txt · 识别到 3 章 · 0.0 万字').waitFor();
    await card.getByText('第二章 夜行').waitFor();
    await card.getByText('12 字').first().waitFor();
    assert.equal(await card.getByPlaceholder('作品名').inputValue(), '长夜');

    // Split by blank lines (a lone blank line does not part chapters), previewed again at once.
    await card.getByText('按空行').click();
    await card.getByText('✓ 长夜.txt · 识别到 1 章').waitFor();
    // The custom rule waits for Enter.
    await card.getByText('自定义正则').click();
    const pattern = card.getByPlaceholder('自定义标题正则，回车预览');
    await pattern.fill('^第[一二]章');
    await pattern.press('Enter');
    await card.getByText('✓ 长夜.txt · 识别到 2 章').waitFor();
    await card.getByText('按「第X章」').click();
    await card.getByText('✓ 长夜.txt · 识别到 3 章').waitFor();

    await card.getByPlaceholder('作品名').fill('  长夜尽头 ');
    await card.getByRole('button', { name: '导入为新作品' }).click();
    await toast(page, '导入成功');
    await page.waitForURL(/#\/workspace$/);
    const work = (await call(serve, 'list_projects')).find((p) => p.title === '长夜尽头');
    const chapters = await call(serve, 'list_chapters', { projectId: work.id });
    assert.deepEqual(
      chapters.map((c) => c.title),
      ['第一章 风起', '第二章 夜行', '第三章 归来'],
    );
    assert.match(chapters[0].content, /林轩站在城头/);
    assert.equal(await call(serve, 'get_config', { key: 'last_project_id' }), String(work.id));
    await endWalk();
  });

  it('the import goes by the preview on screen: a pattern typed without Enter waits for its preview', async () => {
    await answerDialogs(serve, join(files, '长夜.txt'));
    await page.getByText('点击选择 .txt / .md 文件').click();
    const card = novelCard();
    await card.getByText('✓ 长夜.txt · 识别到 3 章').waitFor();
    const button = card.getByRole('button', { name: '导入为新作品' });
    await card.getByText('自定义正则').click();
    const pattern = card.getByPlaceholder('自定义标题正则，回车预览');
    await pattern.fill('^第[一二]章');
    await pattern.press('Enter');
    await card.getByText('✓ 长夜.txt · 识别到 2 章').waitFor();
    // Typed again without Enter: what is shown is no longer what would be imported.
    await pattern.fill('^第一章');
    await card.getByText('切分规则已改动，按回车预览后再导入').waitFor();
    assert.equal(await button.isDisabled(), true);
    await pattern.press('Enter');
    await card.getByText('✓ 长夜.txt · 识别到 1 章').waitFor();
    await card.getByPlaceholder('作品名').fill('按预览导入');
    await button.click();
    await toast(page, '导入成功');
    await page.waitForURL(/#\/workspace$/);
    const work = (await call(serve, 'list_projects')).find((p) => p.title === '按预览导入');
    assert.equal((await call(serve, 'list_chapters', { projectId: work.id })).length, 1);
    await endWalk();
  });

  it('a failed preview shows no tick; a file that is mostly not text is imported only when the writer confirms', async () => {
    const card = novelCard();
    await answerDialogs(serve, join(files, '不存在.txt'));
    await page.getByText('点击选择 .txt / .md 文件').click();
    await card.getByText('章节切分').waitFor();
    await page.locator('.ant-message-notice-error').first().waitFor();
    assert.equal(await card.locator('.split-summary').count(), 0);
    assert.equal(await card.getByRole('button', { name: '导入为新作品' }).isDisabled(), true);

    // Bytes of a picture or noise named as a novel: previewed, with a warning that must be confirmed.
    const noise = Buffer.alloc(6000);
    for (let i = 0; i < noise.length; i++) noise[i] = (i * 131 + 7) % 251;
    for (let i = 1000; i < noise.length; i += 1000) noise.write('\n\n\n\n', i);
    writeFileSync(join(files, '噪声.txt'), noise);
    await answerDialogs(serve, join(files, '噪声.txt'));
    await page.getByText('点击选择 .txt / .md 文件').click();
    await card.getByText('按空行').click();
    await card.getByText(/✓ 噪声\.txt · 识别到 [1-9]\d* 章/).waitFor();
    const warning = card.locator('.split-not-text');
    await warning.getByText(/这个文件大部分内容不像文字（\d+% 是控制符或无法识别的字符）/).waitFor();
    const button = card.getByRole('button', { name: '导入为新作品' });
    assert.equal(await button.isDisabled(), true);
    await warning.getByText('我确认这是小说文本，仍要导入').click();
    await waitFor(async () => !(await button.isDisabled()));

    // A real novel shows no warning.
    await answerDialogs(serve, join(files, '长夜.txt'));
    await page.getByText('点击选择 .txt / .md 文件').click();
    await card.getByText('✓ 长夜.txt · 识别到').waitFor();
    assert.equal(await card.locator('.split-not-text').count(), 0);
    assert.equal(await button.isDisabled(), false);
    await endWalk();
  });

  it('importing with the AI step builds the story bible from the text', async () => {
    await fake.script('/v1/chat/completions', [
      chatAnswer({
        characters: [{ name: '林轩', role: '主角' }],
        worldbuilding: [{ category: '地点', term: '孤城', description: '边关' }],
        timeline: [],
      }),
    ]);
    await answerDialogs(serve, join(files, '长夜.txt'));
    await page.getByText('点击选择 .txt / .md 文件').click();
    const card = novelCard();
    await card.getByText('识别到 3 章', { exact: false }).waitFor();
    await card.getByPlaceholder('作品名').fill('建档书');
    await card.getByText('导入后用 AI 提取角色 / 世界观建档').click();
    await card.getByRole('button', { name: '导入并 AI 建档' }).click();
    await toast(page, '导入成功 · AI 建档：角色 1 · 世界观 1');
    await page.waitForURL(/#\/workspace$/);
    const work = (await call(serve, 'list_projects')).find((p) => p.title === '建档书');
    assert.deepEqual(
      (await call(serve, 'list_characters', { projectId: work.id })).map((c) => c.name),
      ['林轩'],
    );
    await endWalk();
  });

  it('a work goes out as text with its titles, as Markdown, and as zip without options', async () => {
    const id = await call(serve, 'create_project', { input: { title: '出书' } });
    await call(serve, 'create_chapter', { input: { project_id: id, title: '风起', content: '城头。' } });
    await call(serve, 'create_chapter', { input: { project_id: id, title: '夜行', content: '长夜。' } });
    await page.reload();
    const card = page.locator('.io-card', { hasText: '导出作品' });
    await pickOption(page, card.locator('.io-work-select'), '出书（2 章）');

    // A button that was busy keeps its spinner's name ("loading") in its accessible name while the spinner fades.
    const exportButton = card.getByRole('button', { name: /导出$/ });
    const txt = join(files, '出书.txt');
    await card.getByText('章节标题规范化（补「第N章」）').click();
    await answerDialogs(serve, txt);
    await exportButton.click();
    await toast(page, '导出完成');
    const text = readFileSync(txt, 'utf8');
    assert.match(text, /第1章 风起/);
    assert.match(text, /第2章 夜行/);

    const md = join(files, '出书.md');
    await card.getByText('Markdown .md').click();
    await answerDialogs(serve, md);
    await exportButton.click();
    // Each export says so; an earlier notice may have gone by then, so the file is what is waited for.
    await waitFor(() => existsSync(md));
    await toast(page, '导出完成');
    assert.match(readFileSync(md, 'utf8'), /风起/);

    const zip = join(files, '出书.zip');
    await card.getByText('工程包 .zip', { exact: true }).click();
    await expectValue(() => card.getByText('平台适配（可选）').count(), 0);
    await answerDialogs(serve, zip);
    await exportButton.click();
    await waitFor(() => existsSync(zip));
    await toast(page, '导出完成');
    assert.equal(readFileSync(zip).subarray(0, 2).toString(), 'PK');
    await endWalk();
  });

  it('a complete package goes out and comes back in as a second work', async () => {
    const id = await call(serve, 'create_project', { input: { title: '迁移书' } });
    for (const t of ['一', '二', '三']) await call(serve, 'create_chapter', { input: { project_id: id, title: t, content: `第${t}章正文` } });
    await call(serve, 'create_character', { input: { project_id: id, name: '林轩' } });
    await page.reload();
    const card = page.locator('.io-card', { hasText: '导出作品' });
    await pickOption(page, card.locator('.io-work-select'), '迁移书（3 章）');
    const pkg = join(files, '迁移书-工程包.zip');
    await answerDialogs(serve, pkg);
    await card.getByText('包含媒体文件（图 / 视频 / 配音，包会较大）').click();
    await card.getByRole('button', { name: '导出完整工程包 .zip' }).click();
    await toast(page, '工程包导出完成（仅数据）');
    assert.ok(existsSync(pkg));

    const before = (await call(serve, 'list_projects')).length;
    await answerDialogs(serve, pkg);
    await page.getByText('点击选择工程包 .zip 导入').click();
    await toast(page, '已导入「迁移书」：3 章 · 角1·世0·时0 · 分镜0 · 媒体0');
    await page.waitForURL(/#\/workspace$/);
    const after = await call(serve, 'list_projects');
    assert.equal(after.length, before + 1);
    assert.equal(after.filter((p) => p.title === '迁移书').length, 2);
    await endWalk();
  });
});
