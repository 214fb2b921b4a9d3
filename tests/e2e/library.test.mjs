// The library page against the real back end: the shelf, search, the create and edit dialogs, covers, music,
// the AI suggestion, the right-click menu and the recycle bin.
// test time limit: 600
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, it } from 'node:test';
import { PNG, answerDialogs, call, chatAnswer, clickUntil, clickUntilGone, pageWalks, shown, sqlValue, toast, waitFor } from './helpers.mjs';
import { makeVoice } from './storyboard.mjs';


describe('library page', () => {
  const w = pageWalks({ providers: ['chat', 'image'], serve: { dialogAnswersFile: true } });
  let serve;
  let fake;
  let files;
  let page;

  beforeEach(async () => {
    ({ serve, fake, files } = w);
    // Each walk starts on an empty shelf.
    for (const p of await call(serve, 'list_projects')) {
      await call(serve, 'delete_project', { id: p.id });
      await call(serve, 'hard_delete_project', { id: p.id });
    }
    for (const p of await call(serve, 'list_deleted_projects')) await call(serve, 'hard_delete_project', { id: p.id });
    page = await w.open();
  });

  const open = async () => {
    await page.goto(serve.url + '#/library');
    await page.locator('.library-page').waitFor();
  };
  const card = (title) => page.locator('.work-card[data-id]', { hasText: title });
  const menu = async (title, item) => {
    await card(title).click({ button: 'right' });
    await page.locator('.card-menu').getByText(item, { exact: true }).click();
  };
  const endWalk = () => w.end(page);

  it('header, cards and search', async () => {
    const a = await call(serve, 'create_project', { input: { title: '长夜尽头', genre: '玄幻', status: '连载中', summary: '少年复仇' } });
    await call(serve, 'create_chapter', { input: { project_id: a, title: '第一章', content: '字'.repeat(12_000) } });
    await call(serve, 'create_project', { input: { title: '星河', genre: '科幻', status: '已完结' } });
    await open();
    await page.getByText('TessalyAI漫剧创作', { exact: true }).waitFor();
    await page.getByText('Marvento').waitFor();
    await page.getByText('2 部作品 · 共 1.2 万字').waitFor();
    // The new-work card first, then the works as listed.
    const titles = await page.locator('.work-card').evaluateAll((cs) => cs.map((c) => c.querySelector('.work-title')?.textContent ?? c.textContent));
    assert.deepEqual(titles.slice(0, 1), ['＋新建作品']);
    assert.deepEqual([...titles.slice(1)].sort(), ['星河', '长夜尽头']);
    assert.match(await card('长夜尽头').textContent(), /少年复仇.*1\.2 万字 · 1 章.*刚刚/);
    assert.match(await card('星河').textContent(), /暂无简介.*待开写 · 去生成章节/);
    assert.equal(await card('星河').locator('.status-badge').textContent(), '已完结');

    const box = page.getByPlaceholder('搜索作品');
    await box.fill('长夜');
    // Typing alone does not search.
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.work-card[data-id]').count(), 2);
    await box.press('Enter');
    await page.getByText('1 部作品 · 共 1.2 万字').waitFor();
    assert.equal(await page.locator('.work-card[data-id]').count(), 1);
    await page.getByRole('button', { name: '清除' }).click();
    await page.getByText('2 部作品 · 共 1.2 万字').waitFor();

    await page.getByRole('button', { name: '回收站' }).click();
    await page.getByText('回收站是空的').waitFor();
    await page.locator('.ant-drawer-close').click();
    await page.getByRole('button', { name: '导入' }).click();
    await page.waitForURL(/#\/import-export$/);
    await page.goBack();
    await page.getByRole('button', { name: 'AI 帮我选题' }).click();
    await page.waitForURL(/#\/topic$/);
    await endWalk();
  });

  it('creating a work lands in the workspace with the defaults', async () => {
    await open();
    await page.locator('.library-tools').getByRole('button', { name: '新建作品' }).click();
    const dialog = page.getByRole('dialog', { name: '新建作品' });
    await dialog.waitFor();
    await dialog.getByText('小说 · 长篇连贯正文，分卷分章，角色驱动').waitFor();
    await dialog.getByText('玄幻').waitFor();
    await dialog.getByText('草稿').waitFor();
    await dialog.getByRole('button', { name: '创建并开始写作' }).click();
    await dialog.getByText('请输入书名').waitFor();
    await dialog.getByPlaceholder('给你的作品起个名字').fill('测试书');
    await dialog.getByRole('button', { name: '创建并开始写作' }).click();
    await page.waitForURL(/#\/workspace$/);
    await toast(page, '作品已创建');
    const [work] = await call(serve, 'list_projects');
    assert.deepEqual([work.title, work.genre, work.status, work.content_type], ['测试书', '玄幻', '草稿', 'novel']);
    await waitFor(async () => (await call(serve, 'get_config', { key: 'last_project_id' })) === String(work.id));
    await endWalk();
  });

  it('the edit dialog: AI suggestion stored only on save, cover upload and clearing, music', async () => {
    const id = await call(serve, 'create_project', { input: { title: '旧名', genre: '武侠', status: '草稿' } });
    await call(serve, 'create_chapter', { input: { project_id: id, title: '第一章', content: '林轩站在城头。' } });
    await fake.script('/v1/chat/completions', [chatAnswer({ title: '长夜尽头', genre: '玄幻', summary: '少年背负灭门之仇' })]);
    await open();
    await menu('旧名', '编辑信息');
    const dialog = page.getByRole('dialog', { name: '编辑作品' });
    await dialog.getByText('据正文生成 题材 / 简介 / 书名建议，填入下方供你改').waitFor();

    await dialog.getByRole('button', { name: 'AI 完善' }).click();
    await toast(page, 'AI 已填入题材 / 简介 / 书名建议，请审阅后保存');
    assert.equal(await dialog.getByPlaceholder('给你的作品起个名字').inputValue(), '长夜尽头');
    assert.equal(await dialog.getByPlaceholder('用一句话概括你的故事…').inputValue(), '少年背负灭门之仇');
    assert.equal((await call(serve, 'get_project', { id })).title, '旧名');

    const cover = join(files, 'cover.png');
    writeFileSync(cover, PNG);
    await answerDialogs(serve, cover);
    await dialog.getByRole('button', { name: '上传' }).click();
    await toast(page, '封面已更新');
    await dialog.locator('img.cover-preview').waitFor();
    await card('旧名').locator('img.cover-thumb').waitFor();

    await dialog.getByRole('button', { name: '清除' }).first().click();
    await toast(page, '已恢复默认封面');
    assert.equal(await dialog.locator('img.cover-preview').count(), 0);
    await card('旧名').locator('.cover-placeholder').waitFor();

    const music = makeVoice(files, '夜曲.mp3', 0.5);
    await answerDialogs(serve, music);
    await dialog.getByRole('button', { name: '选择音乐' }).click();
    await toast(page, '背景音乐已设置');
    await dialog.getByText('夜曲.mp3').waitFor();
    await dialog.getByText('音量').waitFor();
    assert.match((await call(serve, 'get_project', { id })).bgm_path, /\.mp3$/);
    await dialog.locator('.bgm-block').getByRole('button', { name: '清除' }).click();
    await toast(page, '已清除背景音乐');
    assert.equal((await call(serve, 'get_project', { id })).bgm_path, null);

    await dialog.getByRole('button', { name: '保存' }).click();
    await toast(page, '已保存');
    const saved = await call(serve, 'get_project', { id });
    assert.deepEqual([saved.title, saved.genre, saved.summary], ['长夜尽头', '玄幻', '少年背负灭门之仇']);
    await card('长夜尽头').waitFor();
    await endWalk();
  });

  it('each opening of the dialog shows its own work: another work after a first one, a renamed work, a new one', async () => {
    await call(serve, 'create_project', { input: { title: '甲书', genre: '玄幻', content_type: 'science_video' } });
    await call(serve, 'create_project', { input: { title: '乙书', genre: '武侠', summary: '乙的简介' } });
    await open();
    const dialog = page.getByRole('dialog', { name: '编辑作品' });
    const title = dialog.getByPlaceholder('给你的作品起个名字');
    const summary = dialog.getByPlaceholder('用一句话概括你的故事…');
    for (const [work, text, genre] of [['甲书', '', '玄幻'], ['乙书', '乙的简介', '武侠']]) {
      await menu(work, '编辑信息');
      assert.deepEqual([await title.inputValue(), await summary.inputValue()], [work, text]);
      // The cover prompt dialog comes up in front of the edit dialog each time.
      await dialog.getByRole('button', { name: 'AI 生成' }).click();
      const prompt = page.getByRole('dialog', { name: 'AI 生成封面' });
      assert.match(await prompt.getByPlaceholder('封面提示词，可编辑').inputValue(), new RegExp(`${genre}题材，《${work}》`));
      await prompt.getByRole('button', { name: '取消' }).click();
      await dialog.getByRole('button', { name: '取消' }).click();
      await dialog.waitFor({ state: 'hidden' });
    }
    await menu('乙书', '编辑信息');
    await title.fill('丙书');
    await dialog.getByRole('button', { name: '保存' }).click();
    await card('丙书').waitFor();
    await dialog.waitFor({ state: 'hidden' });
    await menu('丙书', '编辑信息');
    assert.equal(await title.inputValue(), '丙书');
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await page.locator('.new-card').click();
    const created = page.getByRole('dialog', { name: '新建作品' });
    assert.deepEqual(
      [await created.getByPlaceholder('给你的作品起个名字').inputValue(), await created.getByPlaceholder('用一句话概括你的故事…').inputValue()],
      ['', ''],
    );
    await endWalk();
  });

  it('an AI cover generated in the background shows in the card, also after the dialog was closed', async () => {
    await call(serve, 'create_project', { input: { title: '孤城', genre: '历史', summary: '守城七日' } });
    await open();
    await menu('孤城', '编辑信息');
    const dialog = page.getByRole('dialog', { name: '编辑作品' });
    await dialog.getByRole('button', { name: 'AI 生成' }).click();
    const prompt = page.getByRole('dialog', { name: 'AI 生成封面' });
    const box = prompt.getByPlaceholder('封面提示词，可编辑');
    assert.equal(await box.inputValue(), '竖版小说封面插画，历史题材，《孤城》，守城七日，氛围契合、构图精美、高质量插画，画面不含任何文字');
    // The fake takes a moment, so the dialog can be closed while the cover is made.
    await box.fill(`${await box.inputValue()} fake:delay=1500`);
    await prompt.getByRole('button', { name: '生成' }).click();
    await toast(page, 'AI 封面生成中，可继续操作其他功能…');
    await dialog.getByRole('button', { name: '取消' }).click();
    await toast(page, 'AI 封面已生成');
    await card('孤城').locator('img.cover-thumb').waitFor();
    const sent = (await fake.requests()).filter((r) => r.path.endsWith('/images/generations'));
    assert.equal(sent.length, 1);
    assert.match(sent[0].body, /《孤城》/);
    await endWalk();
  });

  it('delete, restore from the recycle bin, then delete for good leaves no row of the work', async () => {
    const id = await call(serve, 'create_project', { input: { title: '将删', genre: '都市' } });
    await call(serve, 'create_chapter', { input: { project_id: id, title: '第一章', content: '正文' } });
    await call(serve, 'create_character', { input: { project_id: id, name: '林轩' } });
    await open();
    // Opening it makes it the current work.
    await menu('将删', '打开写作');
    await page.waitForURL(/#\/workspace$/);
    await page.goBack();
    await menu('将删', '删除');
    const confirm = page.getByRole('dialog', { name: '删除作品「将删」？' });
    await confirm.getByText('将移入回收站（软删除），其章节与设定一并隐藏。').waitFor();
    await clickUntilGone(confirm, '删除');
    await toast(page, '已删除');
    await page.getByText('0 部作品 · 共 0.0 万字').waitFor();
    // The deleted work was the current one.
    await waitFor(async () => !(await serve.invoke('get_config', { key: 'last_project_id' })).ok);

    await page.getByRole('button', { name: '回收站' }).click();
    const bin = page.locator('.ant-drawer');
    await bin.getByText('1 章 · 2 字').waitFor();
    await bin.getByRole('button', { name: '恢复' }).click();
    await toast(page, '已恢复「将删」');
    await bin.getByText('回收站是空的').waitFor();
    await card('将删').waitFor();

    await clickUntilGone(bin, bin.locator('.ant-drawer-close'));
    await menu('将删', '删除');
    await clickUntilGone(page.getByRole('dialog', { name: '删除作品「将删」？' }), '删除');
    await toast(page, '已删除');
    await page.getByRole('button', { name: '回收站' }).click();
    const pop = page.locator('.ant-popconfirm:visible');
    await clickUntil(bin.getByRole('button', { name: '永久删除' }), () => shown(pop));
    await pop.getByText('不可恢复，将一并清除该作品的全部章节/设定/分镜/媒体任务。').waitFor();
    await clickUntilGone(pop, '永久删除');
    await toast(page, '已永久删除「将删」');
    await bin.getByText('回收站是空的').waitFor();
    for (const table of ['project WHERE id', 'chapter WHERE project_id', 'character WHERE project_id']) {
      assert.equal(sqlValue(serve, `SELECT count(*) FROM ${table} = ${id}`), '0', table);
    }
    await endWalk();
  });

  it('the right-click menu opens the work where asked', async () => {
    const id = await call(serve, 'create_project', { input: { title: '去处' } });
    await open();
    await menu('去处', '设定集');
    await page.waitForURL(/#\/story-bible$/);
    await page.goBack();
    await menu('去处', '导出');
    await page.waitForURL(/#\/import-export$/);
    await page.getByText('去处（0 章）').waitFor();
    await page.goBack();
    await card('去处').click();
    await page.waitForURL(/#\/workspace$/);
    assert.equal(await call(serve, 'get_config', { key: 'last_project_id' }), String(id));
    await endWalk();
  });
  it('two AI covers at once: each keeps its own loading message until its own call ends', async () => {
    for (const title of ['慢书', '快书']) await call(serve, 'create_project', { input: { title, genre: '历史' } });
    await open();
    const loading = page.locator('.ant-message-notice', { hasText: 'AI 封面生成中，可继续操作其他功能…' });
    const start = async (title, delay) => {
      await menu(title, '编辑信息');
      const dialog = page.getByRole('dialog', { name: '编辑作品' });
      await dialog.getByRole('button', { name: 'AI 生成' }).click();
      const prompt = page.getByRole('dialog', { name: 'AI 生成封面' });
      const box = prompt.getByPlaceholder('封面提示词，可编辑');
      await box.fill(`${await box.inputValue()} fake:delay=${delay}`);
      await prompt.getByRole('button', { name: '生成' }).click();
      await prompt.waitFor({ state: 'hidden' });
      await dialog.getByRole('button', { name: '取消' }).click();
      await dialog.waitFor({ state: 'hidden' });
    };
    // The slow one takes long enough to still run whatever the machine's load while the fast one starts and ends.
    await start('慢书', 30000);
    await start('快书', 300);
    await toast(page, 'AI 封面已生成');
    await card('快书').locator('img.cover-thumb').waitFor();
    // The fast one's message goes with its call (its closing may take a moment on a busy machine); the slow one
    // is still running: its message stays.
    await waitFor(async () => (await loading.count()) === 1, { timeout: 10000 }).catch(() => {});
    assert.equal(await card('慢书').locator('img.cover-thumb').count(), 0);
    assert.equal(await loading.count(), 1);
    await card('慢书').locator('img.cover-thumb').waitFor({ timeout: 90000 });
    await loading.waitFor({ state: 'detached' });
    await endWalk();
  });

  it('a file that is no picture or no music is refused when chosen; a stored cover that does not load shows the gradient', async () => {
    const id = await call(serve, 'create_project', { input: { title: '挑剔' } });
    await open();
    await menu('挑剔', '编辑信息');
    const dialog = page.getByRole('dialog', { name: '编辑作品' });
    const fakeCover = join(files, '假封面.png');
    writeFileSync(fakeCover, '这是一段文字，不是图片');
    await answerDialogs(serve, fakeCover);
    await dialog.getByRole('button', { name: '上传' }).click();
    await toast(page, '封面图无法使用: 文件内容不是 PNG、JPEG 或 WebP 图片');
    assert.equal(await page.locator('.ant-message-notice', { hasText: '封面已更新' }).count(), 0);
    assert.equal((await call(serve, 'get_project', { id })).cover_path, null);
    assert.equal(await dialog.locator('img.cover-preview').count(), 0);

    const fakeMusic = join(files, '假音乐.mp3');
    writeFileSync(fakeMusic, PNG);
    await answerDialogs(serve, fakeMusic);
    await dialog.getByRole('button', { name: '选择音乐' }).click();
    await toast(page, '背景音乐文件读不出音频');
    assert.equal((await call(serve, 'get_project', { id })).bgm_path, null);
    await dialog.getByRole('button', { name: '选择音乐' }).waitFor();
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'hidden' });

    // A cover stored before (a package, an older version) whose bytes are no picture: the card and the
    // dialog show the work's gradient instead of a broken picture.
    const covers = join(serve.dataHome, 'com.tessaly.zoriv', 'project_covers');
    mkdirSync(covers, { recursive: true });
    writeFileSync(join(covers, 'broken.png'), 'not a picture');
    await call(serve, 'create_project', { input: { title: '旧封面', cover_path: 'project_covers/broken.png' } });
    // Looked at once the cover's answer is in and two frames later, so the picture had its chance to show.
    const settled = async (where, img) => {
      await waitFor(async () => (await where.locator(img).count()) === 0 && (await where.locator('.cover-placeholder').count()) === 1);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await where.locator(img).count(), 0);
    };
    let answered = page.waitForResponse((r) => r.url().endsWith('/__ipc/read_project_cover'));
    await page.reload();
    await answered;
    await settled(card('旧封面'), 'img');
    answered = page.waitForResponse((r) => r.url().endsWith('/__ipc/read_project_cover'));
    await menu('旧封面', '编辑信息');
    await answered;
    await settled(dialog, 'img.cover-preview');
    await endWalk();
  });

  it('a summary of any length stays within its three lines, above the footer', async () => {
    const long = '少年背负灭门之仇踏上修行之路，'.repeat(14).slice(0, 200);
    const word = 'x'.repeat(200);
    for (const [title, summary] of [['长简介', long], ['长单词', word], ['多行', '第一行\n第二行\n第三行\n第四行\n第五行']]) {
      await call(serve, 'create_project', { input: { title, summary } });
    }
    await open();
    for (const title of ['长简介', '长单词', '多行']) {
      const c = card(title);
      await c.waitFor();
      const box = await c.evaluate((el) => {
        const r = (q) => el.querySelector(q).getBoundingClientRect();
        const s = el.querySelector('.work-summary');
        return { card: el.getBoundingClientRect(), summary: r('.work-summary'), foot: r('.work-foot'), lineHeight: parseFloat(getComputedStyle(s).lineHeight) };
      });
      assert.ok(box.summary.bottom <= box.foot.top + 0.5, `${title}: the summary ends above the footer (${box.summary.bottom} > ${box.foot.top})`);
      assert.ok(box.summary.height <= 3 * box.lineHeight + 0.5, `${title}: at most three lines (${box.summary.height})`);
      assert.ok(box.summary.right <= box.card.right, `${title}: the summary stays inside the card`);
      assert.ok(box.foot.bottom <= box.card.bottom, `${title}: the footer stays inside the card`);
      assert.ok(box.foot.height > 0, `${title}: the footer is shown`);
    }
    await endWalk();
  });
  it('the recycle bin draws only the rows in view, and restores one without loading the lists again', async () => {
    const n = 400;
    for (let i = 0; i < n; i += 20) {
      await Promise.all(
        Array.from({ length: 20 }, async (_, k) => {
          const id = await call(serve, 'create_project', { input: { title: `旧作 ${i + k}`, genre: '都市' } });
          await call(serve, 'delete_project', { id });
        }),
      );
    }
    await call(serve, 'create_project', { input: { title: '在架上' } });
    await open();
    await card('在架上').waitFor();
    await page.getByRole('button', { name: '回收站' }).click();
    const bin = page.locator('.ant-drawer');
    await bin.locator('.bin-row').first().waitFor();
    const drawn = await bin.locator('.bin-row').count();
    assert.ok(drawn > 5 && drawn < 60, `${drawn} rows drawn of ${n}`);
    // The last row is reached by scrolling.
    const deleted = await call(serve, 'list_deleted_projects');
    const last = deleted.at(-1);
    await bin.locator('.bin-list').evaluate((el) => (el.scrollTop = el.scrollHeight));
    await bin.locator(`.bin-row[data-id="${last.id}"]`).waitFor();
    assert.ok((await bin.locator('.bin-row').count()) < 60);

    const asked = [];
    page.on('request', (r) => {
      const m = r.url().match(/\/__ipc\/(list_projects|list_deleted_projects)$/);
      if (m) asked.push(m[1]);
    });
    await bin.locator(`.bin-row[data-id="${last.id}"]`).getByRole('button', { name: '恢复' }).click();
    await toast(page, `已恢复「${last.title}」`);
    await card(last.title).waitFor();
    await bin.locator(`.bin-row[data-id="${last.id}"]`).waitFor({ state: 'detached' });
    await page.getByText('2 部作品 · 共 0.0 万字').waitFor();
    assert.deepEqual(asked, []);
    assert.equal((await call(serve, 'list_deleted_projects')).length, n - 1);

    // Purging one takes its row away as well.
    const other = deleted.at(-2);
    const row = bin.locator(`.bin-row[data-id="${other.id}"]`);
    const pop = page.locator('.ant-popconfirm:visible');
    await clickUntil(row.getByRole('button', { name: '永久删除' }), () => shown(pop));
    await clickUntilGone(pop, '永久删除');
    await toast(page, `已永久删除「${other.title}」`);
    await row.waitFor({ state: 'detached' });
    assert.deepEqual(asked, []);
    assert.equal((await call(serve, 'list_deleted_projects')).length, n - 2);
    await endWalk();
  });
});
