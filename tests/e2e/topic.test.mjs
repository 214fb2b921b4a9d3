// The topic page against the real back end and the fake chat provider: proposals as cards, one replaced, the
// chosen one as a new work that opens on the outline page, the page's wording of failures, and no provider.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, chatRequests, pageWalks, toast, waitFor } from './helpers.mjs';

const topic = (title, extra = {}) => ({
  title,
  genre: '玄幻',
  audience: '男频',
  logline: `${title}的一句话设定`,
  selling_point: '',
  cheat: '',
  edge: '',
  recommended: false,
  key_points: [],
  hook: '',
  duration: '',
  ...extra,
});
const PROPOSALS = [
  topic('断剑', { recommended: true, selling_point: '师徒复仇', cheat: '断剑认主', hook: '开篇师父遇害' }),
  topic('引魂', { genre: '悬疑', audience: '女频', edge: '冷门职业' }),
  topic('北城', { key_points: ['雪', '城'], duration: '约3分钟' }),
];

const card = (page, title) => page.locator('.ant-card').filter({ hasText: `《${title}》` });

describe('topic page without a provider', () => {
  const w = pageWalks();

  it('without a provider that has a key it sends the user to the settings', async () => {
    const page = await w.open('/topic');
    await page.getByText('还没有可用的 AI 供应商').waitFor();
    await page.getByText('配置一个云端大模型的 API Key 后即可生成选题').waitFor();
    assert.equal(await page.getByRole('button', { name: '生成选题方案' }).isDisabled(), true);
    await page.getByRole('button', { name: '去设置配置' }).click();
    await page.waitForURL(/#\/settings$/);
    await w.end(page);
  });
});

describe('topic page', () => {
  const w = pageWalks({ providers: ['chat'] });
  const chat = (replies) => w.fake.script('/v1/chat/completions', replies);

  it('proposals show as cards; one is replaced; the chosen one becomes a work that opens on the outline page', async () => {
    const replacement = topic('雪原', { genre: '奇幻', logline: '雪原上的少女' });
    const before = (await chatRequests(w.fake)).length;
    await chat([{ text: JSON.stringify(PROPOSALS) }, { text: JSON.stringify([replacement]) }]);
    const page = await w.open('/topic');
    await page.getByText('AI 选题').waitFor();
    await page.getByText('填写左侧设定，点「生成选题方案」').waitFor();
    await page.getByLabel('你的灵感').fill('  师徒 ');
    await page.getByRole('button', { name: '生成选题方案' }).click();
    await card(page, '断剑').waitFor();
    assert.equal(await page.locator('.ant-card').count(), 3);
    const first = await card(page, '断剑').innerText();
    for (const part of ['★ 推荐', '玄幻', '男频', '断剑的一句话设定', '卖点：师徒复仇', '金手指：断剑认主', '钩子：开篇师父遇害']) {
      assert.ok(first.includes(part), `the card shows ${part}`);
    }
    assert.ok((await card(page, '引魂').innerText()).includes('差异化：冷门职业'));
    assert.ok((await card(page, '北城').innerText()).includes('知识点：雪、城'));
    assert.ok((await card(page, '北城').innerText()).includes('时长：约3分钟'));
    assert.equal(await card(page, '北城').getByText('卖点：').count(), 0);
    const [batch] = (await chatRequests(w.fake)).slice(before);
    assert.ok(batch.messages.at(-1).content.includes('师徒'));

    // Replacing one proposal asks for one, with the form as it is now.
    await card(page, '北城').getByRole('button', { name: '换这一个' }).click();
    await card(page, '雪原').waitFor();
    assert.equal(await card(page, '北城').count(), 0);
    assert.equal(await page.locator('.ant-card').count(), 3);

    await card(page, '引魂').getByRole('button', { name: '采用此选题 → 建作品' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('采用选题 · 确认书名').waitFor();
    await dialog.getByText('引魂的一句话设定').waitFor();
    // A blank title takes the proposal's.
    await dialog.getByLabel('书名（可修改）').fill('   ');
    await dialog.getByRole('button', { name: '建作品并去大纲' }).click();
    await page.getByText('已创建作品「引魂」，接着生成大纲吧').waitFor();
    await page.waitForURL(/#\/outline$/);
    await page.getByText('大纲预览 · 引魂').waitFor();
    assert.equal(await page.getByLabel('一句话设定').inputValue(), '引魂的一句话设定');
    await page.locator('.ant-form-item').filter({ hasText: '题材' }).getByText('悬疑').waitFor();

    const works = await call(w.serve, 'list_projects', {});
    const made = works.find((w) => w.title === '引魂');
    assert.ok(made, 'the work is created');
    assert.deepEqual([made.summary, made.genre, made.status, made.content_type], ['引魂的一句话设定', '悬疑', '草稿', 'novel']);

    // The proposals are still there on the next visit.
    await page.goto(w.serve.url + '#/topic');
    await card(page, '雪原').waitFor();
    await w.end(page);
  });

  it('failures read in the page wording; another kind of work resets its preferences', async () => {
    const before = (await chatRequests(w.fake)).length;
    await chat([{ text: '不是 JSON' }, { text: '还不是' }, { text: '[]' }]);
    const page = await w.open('/topic');
    await page.getByRole('button', { name: '生成选题方案' }).click();
    await page.getByText('AI 返回的内容格式异常，请点「换一批」重试').waitFor();

    await page.getByLabel('内容类型').click();
    await page.getByTitle('儿童绘本').click();
    await page.getByText('主题类型').waitFor();
    await page.locator('.ant-form-item').filter({ hasText: '适龄' }).getByText('0-3岁').waitFor();
    await page.locator('.ant-form-item').filter({ hasText: '篇幅' }).getByText('约8页').waitFor();
    await page.getByRole('button', { name: '生成选题方案' }).click();
    await toast(page, '没有生成选题，换个灵感或偏好再试');
    const last = (await chatRequests(w.fake)).slice(before).at(-1).messages.at(-1).content;
    assert.ok(last.includes('约8页') && last.includes('0-3岁'));
    await waitFor(async () => !(await page.locator('.ant-btn-loading').count()));
    await w.end(page);
  });
});
