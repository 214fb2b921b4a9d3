// The outline page against the real back end and the fake chat provider: a streamed novel outline into the
// story setup step and chapters, outline events of a run started elsewhere, script works and failures.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { DRAFT, call, chatRequests, makeCurrentWork, pageWalks, toast, waitFor } from './helpers.mjs';

// The six kinds of outline line, streamed in pieces that cut lines and characters apart.
const OUTLINE = [
  '# 第一卷 开端',
  '2、启程｜离家',
  '12）重逢｜故人',
  '第三卷 风起 | 风雨欲来',
  '## 第二卷 转折',
  '1984 | 旧日',
  '2024年的夏天 | 新生',
  '第十章 终 | 尾声',
].join('\n');
const PREVIEWED = [
  ['第一卷 开端', '启程'],
  ['第一卷 开端', '重逢'],
  ['第一卷 开端', '第三卷 风起'],
  ['第二卷 转折', '1984'],
  ['第二卷 转折', '2024年的夏天'],
  ['第二卷 转折', '第十章 终'],
];

describe('outline page', () => {
  const w = pageWalks({ providers: ['chat'] });
  const chat = (replies) => w.fake.script('/v1/chat/completions', replies);
  // A walk on a new page, with `work` (when given) as the current work.
  const open = async (route, work) => {
    const projectId = work ? await makeCurrentWork(w.serve, work) : null;
    return { page: await w.open(route), projectId };
  };

  it('a streamed novel outline previews its chapters, goes through story setup and becomes exactly those chapters', async () => {
    const before = (await chatRequests(w.fake)).length;
    await chat([{ text: OUTLINE, gap_ms: 5 }, { text: JSON.stringify(DRAFT) }]);
    const { page, projectId } = await open('/outline', {
      title: '断剑',
      genre: ' 仙侠 ',
      summary: '少年追查师父之死',
    });
    await page.getByText('大纲生成器').waitFor();
    await page.getByText('填写左侧设定，点「生成大纲」，AI 将流式产出分卷与章纲').waitFor();
    // The work's summary and its own genre (first in the list) fill the form.
    assert.equal(await page.getByLabel('一句话设定').inputValue(), '少年追查师父之死');
    await page.locator('.ant-form-item').filter({ hasText: '题材' }).getByText('仙侠').waitFor();
    await page.getByText('大纲预览 · 断剑').waitFor();
    // The chat provider's model is offered first.
    await page.locator('.ant-form-item').filter({ hasText: 'AI 模型' }).getByText('fake-model').waitFor();

    await page.locator('.ant-form-item').filter({ hasText: '章节数' }).locator('.ant-select').click();
    await page.getByTitle('约 20 章').click();
    await page.getByRole('button', { name: '生成大纲' }).click();
    await page.getByText('大纲原文（可微调，采纳时以此为准 · 共 6 章）').waitFor();
    await waitFor(async () => !(await page.locator('.ant-btn-loading').count()));
    await page.getByText('第一卷 开端').first().waitFor();
    assert.equal(await page.locator('[data-row="volume"]').count(), 2);
    assert.deepEqual(await page.locator('[data-row="volume"]').allInnerTexts(), ['第一卷 开端\n3 章', '第二卷 转折\n3 章']);

    const [request] = (await chatRequests(w.fake)).slice(before);
    assert.equal(request.stream, true);
    const user = request.messages.at(-1).content;
    for (const part of ['少年追查师父之死', '仙侠', '长篇（多卷）', '第三人称', '热血爽文', '20']) {
      assert.ok(user.includes(part), `the prompt carries ${part}`);
    }

    await page.getByRole('button', { name: '采纳大纲 → 下一步：设定集' }).click();
    await page.waitForURL(/#\/story-setup$/);
    await page.getByText('设定集 · 断剑').waitFor();
    await page.getByText('林夜').waitFor();
    // The draft was asked for with the premise of the form.
    assert.ok((await chatRequests(w.fake)).slice(before)[1].messages.at(-1).content.includes('少年追查师父之死'));

    await page.getByRole('button', { name: '存入设定集 → 生成章节' }).click();
    await page.getByText('已存入设定集：角色 2 · 世界观 1 · 时间线 1').waitFor();
    await page.getByText('已生成 6 个章节骨架').waitFor();
    await page.waitForURL(/#\/workspace$/);

    const chapters = await call(w.serve, 'list_chapters', { projectId });
    assert.deepEqual(
      chapters.map((c) => [c.volume, c.title]),
      PREVIEWED,
    );
    assert.equal(chapters[0].outline, '离家');
    const characters = await call(w.serve, 'list_characters', { projectId });
    assert.deepEqual(characters.map((c) => c.name).sort(), ['林夜', '白鸦'].sort());
    await w.end(page);
  });

  it('outline events of a run started elsewhere neither end the page run nor stay in its outline', async () => {
    const pieces = ['# 第一卷\n', '1. 甲 | a\n', '2. 乙 | b\n', '3. 丙 | c\n'];
    await chat([{ pieces, gap_ms: 700 }]);
    const { page } = await open('/outline', { title: '别处', summary: '设定' });
    await page.getByRole('button', { name: '生成大纲' }).click();
    await page.getByText('正在生成…').waitFor();
    await w.serve.emit('ai://outline-stream', { kind: 'delta', text: '9. 外来 | 别的客户端\n' });
    await w.serve.emit('ai://outline-stream', { kind: 'done', text: '' });
    await w.serve.emit('ai://outline-stream', { kind: 'error', text: '别处失败' });
    await page.waitForTimeout(300);
    // Still generating: the page's own call has not answered.
    await page.getByText('正在生成…').waitFor();
    assert.equal(await page.getByRole('button', { name: '重新生成' }).isDisabled(), true);

    await page.getByText('共 3 章').waitFor({ timeout: 15000 });
    await waitFor(async () => !(await page.getByText('正在生成…').count()));
    await w.serve.emit('ai://outline-stream', { kind: 'delta', text: '10. 迟到\n' });
    await page.waitForTimeout(300);
    await page.getByText('大纲原文（可微调，采纳时以此为准 · 共 3 章）').waitFor();
    assert.equal(await page.getByText('外来').count(), 0);
    assert.equal((await page.locator('.cm-content').innerText()).trim(), pieces.join('').trim());
    await w.end(page);
  });

  it('a script work: series and single forms, each accepted into chapters', async () => {
    const series = '1. 为什么天是蓝的 | 散射\n2. 晚霞为何是红的 | 路径\n';
    const single = '1. 开场 | 抛出问题\n2. 解答\n3. 收尾\n';
    const before = (await chatRequests(w.fake)).length;
    await chat([{ text: series }, { text: single }]);
    const { page, projectId } = await open('/outline', {
      title: '天空科普',
      content_type: 'science_video',
    });
    await page.getByText('脚本结构生成器').waitFor();
    await page.getByText('把主题拆成多个分集，每集一条独立短视频（各自成片，1 分钟更省成本）').waitFor();
    assert.equal(await page.getByText('视角').count(), 0);
    await page.getByRole('button', { name: '生成脚本结构' }).click();
    await page.getByText('请输入系列主题').waitFor();
    await page.getByLabel('系列主题').fill('天空的颜色');
    await page.getByRole('button', { name: '生成脚本结构' }).click();
    await page.getByText('共 2 章').waitFor();
    await waitFor(async () => !(await page.locator('.ant-btn-loading').count()));
    const sent = (await chatRequests(w.fake)).slice(before)[0].messages.at(-1).content;
    assert.ok(sent.includes('天空的颜色') && sent.includes('约1分钟'));
    await page.getByRole('button', { name: '采纳脚本 → 开始写作' }).click();
    await page.getByText('已生成 2 集，逐集写口播稿 → 拆分镜 → 各自成片').waitFor();
    await page.waitForURL(/#\/workspace$/);
    await page.getByText('脚本结构预览 · 天空科普').waitFor({ state: 'detached' });

    await page.goto(w.serve.url + '#/outline');
    await page.getByText('单条视频').click();
    await page.getByText('只做一条完整视频（段落作内部分镜切分）').waitFor();
    // The form is the page's own: a new visit starts it again, while the outline stays in the shared slot.
    await page.getByText('大纲原文（可微调，采纳时以此为准 · 共 2 章）').waitFor();
    await page.getByLabel('一句话核心').fill('天空为什么有颜色');
    await page.getByRole('button', { name: '重新生成' }).click();
    await page.getByText('共 3 章').waitFor();
    await waitFor(async () => !(await page.locator('.ant-btn-loading').count()));
    await page.getByRole('button', { name: '采纳脚本 → 开始写作' }).click();
    await page.getByText('已生成脚本骨架，按段把口播稿写细吧（可用右侧「续写/扩写」）').waitFor();
    const chapters = await call(w.serve, 'list_chapters', { projectId });
    assert.equal(chapters.length, 3);
    assert.deepEqual(
      [chapters[2].title, chapters[2].content, chapters[2].outline],
      ['天空科普', '【开场】\n（要点：抛出问题）\n\n【解答】\n\n【收尾】\n', single],
    );
    await w.end(page);
  });

  it('a failed generation keeps what arrived; accepting without a work goes to the library', async () => {
    // The answer breaks off after a first piece (the last one only trails it, so it may race the failure).
    await chat([{ pieces: ['1. 残章 | 只到这里\n', '\n'], gap_ms: 400, drop: true }]);
    await w.serve.invoke('delete_config', { key: 'last_project_id' });
    const { page } = await open('/outline', null);
    await page.getByText('大纲预览 · 未选作品').waitFor();
    await page.getByLabel('一句话设定').fill('无作品的设定');
    await page.getByRole('button', { name: '生成大纲' }).click();
    await waitFor(async () => !(await page.locator('.ant-btn-loading').count()), { timeout: 30000 });
    await page.locator('.ant-message-error').waitFor();
    await page.getByText('共 1 章').waitFor();
    await page.getByRole('button', { name: '采纳大纲 → 下一步：设定集' }).click();
    await toast(page, '请先在书架选择或新建作品');
    await page.waitForURL(/#\/library$/);
    await w.end(page);
  });
});
