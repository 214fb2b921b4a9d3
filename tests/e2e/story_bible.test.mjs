// The story bible page against the real back end and the fake chat and speech providers: no current work, the
// tabs with their cards and drawer forms (a creation whose voice could not be stored the first time is saved
// again into the same character), the changed-settings banner, the drawer's AI actions and a card's voice box.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, chatAnswer, chatRequests, clickUntilGone, failOnce, makeCurrentWork, pageWalks, pickOption, sqlValue, toast, waitFor } from './helpers.mjs';

const drawer = (page) => page.locator('.ant-drawer-open .ant-drawer-section');
const card = (page, name) => page.locator(`.bible-card[data-character="${name}"]`);
const banner = (page) => page.getByText('设定已变更，建议体检已写章节');

// Picks an option of the select whose accessible name is `label` inside `scope`.
async function choose(page, scope, label, option) {
  await pickOption(page, scope.locator('.ant-select', { has: page.getByRole('combobox', { name: label }) }), option);
}

describe('story bible page', () => {
  const w = pageWalks({ providers: ['chat'] });
  const chat = (replies) => w.fake.script('/v1/chat/completions', replies);

  it('without a current work it offers the work switcher and the library', async () => {
    const page = await w.open('/story-bible');
    await page.getByText('尚未选择作品').waitFor();
    await page.getByRole('button', { name: '去书架' }).click();
    await page.waitForURL(/#\/library$/);

    const id = await call(w.serve, 'create_project', { input: { title: '择书' } });
    await page.goto(`${w.serve.url}#/story-bible`);
    await page.getByRole('button', { name: '选择作品' }).click();
    await page.getByRole('option', { name: /择书/ }).click();
    await page.getByText('设定集 · 择书').waitFor();
    await page.getByText('还没有角色卡').waitFor();
    assert.equal(sqlValue(w.serve, "SELECT value FROM app_config WHERE key = 'last_project_id'"), String(id));
    await w.end(page);
  });

  it('a character created with an image prompt and the AI voice is stored once, also when its voice failed the first time', async () => {
    const projectId = await makeCurrentWork(w.serve, { title: '雪夜' });
    const page = await w.open('/story-bible');
    await page.getByText('设定集 · 雪夜').waitFor();
    await page.getByRole('button', { name: '新建第一个角色' }).click();
    const d = drawer(page);
    await d.getByText('新建角色').waitFor();
    await d.getByRole('button', { name: '创建' }).click();
    await d.getByText('请输入角色名').waitFor();

    await d.getByLabel('姓名').fill(' 林夜 ');
    await choose(page, d, '定位', '主角');
    await d.getByLabel('一句话简介').fill('持断剑的夜行少年');
    await d.getByRole('combobox', { name: '特征标签' }).fill('冷峻，寡言');
    await d.getByRole('combobox', { name: '特征标签' }).press('Enter');
    await d.getByLabel('外貌').fill('黑发金瞳');
    await d.getByLabel('出图提示词').fill('黑发金瞳的少年，持断剑');
    await choose(page, d, '音色', '🤖 由 AI 决定（生成时自动挑）');
    assert.equal(await d.getByRole('button', { name: '试听' }).isDisabled(), true);
    assert.equal(await d.getByRole('button', { name: 'AI 推荐' }).isDisabled(), true);

    // The voice cannot be stored the first time.
    await failOnce(page, 'set_character_voice', { code: 'DATABASE_ERROR', message: '数据库错误: database is locked' });
    await d.getByRole('button', { name: '创建' }).click();
    await toast(page, '数据库错误: database is locked');
    await d.getByText('新建角色').waitFor();
    await d.getByRole('button', { name: '创建' }).click();
    await toast(page, '已创建');
    await d.waitFor({ state: 'hidden' });

    const rows = await call(w.serve, 'list_characters', { projectId });
    assert.equal(rows.length, 1);
    assert.deepEqual(
      [rows[0].name, rows[0].role, rows[0].traits, rows[0].image_prompt, rows[0].voice_id],
      ['林夜', '主角', ['冷峻', '寡言'], '黑发金瞳的少年，持断剑', '__ai__'],
    );
    const c = card(page, '林夜');
    await c.getByText('配音音色：🤖 由 AI 决定').waitFor();
    assert.equal(await c.getByRole('button', { name: '试听' }).isDisabled(), true);
    assert.match(await c.innerText(), /持断剑的夜行少年[\s\S]*冷峻[\s\S]*外貌：黑发金瞳/);
    await page.getByRole('tab', { name: '角色 1' }).waitFor();
    assert.equal(await banner(page).count(), 0);

    // Editing it raises the banner; "忽略" puts it away.
    await c.getByRole('button', { name: '编辑' }).click();
    await d.getByText('编辑角色').waitFor();
    assert.equal(await d.getByLabel('姓名').inputValue(), '林夜');
    assert.equal(await d.getByLabel('出图提示词').inputValue(), '黑发金瞳的少年，持断剑');
    await d.getByLabel('一句话简介').fill('断剑少年');
    await d.getByRole('button', { name: '保存' }).click();
    await toast(page, '已保存');
    await banner(page).waitFor();
    await card(page, '林夜').getByText('断剑少年').waitFor();
    await page.getByRole('button', { name: '忽略' }).click();
    await banner(page).waitFor({ state: 'detached' });
    assert.equal((await call(w.serve, 'list_characters', { projectId })).length, 1);
    await w.end(page);
  });

  it('world-building and timeline entries are created, edited and deleted; the tab outlives the page', async () => {
    const projectId = await makeCurrentWork(w.serve, { title: '北城' });
    const page = await w.open('/story-bible');
    await page.getByText('设定集 · 北城').waitFor();
    const d = drawer(page);

    await page.getByRole('tab', { name: '世界观 0' }).click();
    await page.getByText('还没有世界观词条').waitFor();
    await page.getByRole('button', { name: '新建词条' }).click();
    await d.getByText('新建世界观词条').waitFor();
    await d.getByRole('button', { name: '创建' }).click();
    await d.getByText('请输入词条名').waitFor();
    await d.getByLabel('词条').fill('引魂灯');
    await d.getByLabel('说明').fill('照见亡魂的灯');
    await d.getByRole('button', { name: '创建' }).click();
    await toast(page, '已创建');
    const world = page.locator('.bible-world-card[data-term="引魂灯"]');
    assert.match(await world.innerText(), /设定[\s\S]*引魂灯[\s\S]*照见亡魂的灯/);
    assert.equal(await banner(page).count(), 0);

    await world.getByRole('button', { name: '编辑' }).click();
    await d.getByText('编辑世界观词条').waitFor();
    await choose(page, d, '分类', '物品');
    await d.getByRole('button', { name: '保存' }).click();
    await toast(page, '已保存');
    await banner(page).waitFor();
    await page.getByRole('button', { name: '忽略' }).click();
    assert.equal((await call(w.serve, 'list_worldbuilding', { projectId }))[0].category, '物品');

    await page.getByRole('tab', { name: '时间线 0' }).click();
    await page.getByText('还没有大事记').waitFor();
    await page.getByRole('button', { name: '新建大事记' }).click();
    await d.getByText('新建大事记').waitFor();
    await d.getByRole('button', { name: '创建' }).click();
    await d.getByText('请输入事件').waitFor();
    await d.getByLabel('事件').fill('师父遇害');
    await d.getByRole('button', { name: '创建' }).click();
    await toast(page, '已创建');
    const row = page.locator('.bible-timeline-row[data-event="师父遇害"]');
    assert.match(await row.innerText(), /—[\s\S]*师父遇害/);

    // The tab stays when the page is left and entered again.
    await page.goto(`${w.serve.url}#/library`);
    await page.goto(`${w.serve.url}#/story-bible`);
    await row.waitFor();
    await page.getByRole('tab', { name: '时间线 1', selected: true }).waitFor();

    await row.getByRole('button', { name: '删除' }).click();
    await page.locator('.ant-modal-confirm-title', { hasText: '删除「师父遇害」？' }).waitFor();
    await clickUntilGone(page.locator('.ant-modal-confirm', { hasText: '删除「师父遇害」？' }), '删除');
    await toast(page, '已删除');
    await page.getByText('还没有大事记').waitFor();
    await banner(page).waitFor();
    assert.equal((await call(w.serve, 'list_timeline', { projectId })).length, 0);
    await page.getByRole('tab', { name: '角色 0' }).click();
    await w.end(page);
  });

  it('the drawer completes a character card, writes its image prompt and casts its voice', async () => {
    const projectId = await makeCurrentWork(w.serve, { title: '引魂', genre: '玄幻', art_style: '水墨国风' });
    const page = await w.open('/story-bible');
    await page.getByText('设定集 · 引魂').waitFor();
    await page.getByRole('button', { name: '新建角色' }).click();
    const d = drawer(page);
    await d.getByRole('button', { name: 'AI 补全角色卡' }).click();
    await toast(page, '请先填写角色名');

    const draft = {
      role: '反派',
      one_liner: '引魂宗少主',
      appearance: '白衣银发',
      personality: '阴鸷',
      relations: '与林夜为敌',
      traits: ['银发', '冷笑'],
      notes: '幼年被逐',
    };
    // The image prompt and the voice are asked side by side: both answers name the same voice.
    const both = 'charles · 白衣银发的青年，冷笑';
    await chat([chatAnswer(draft), chatAnswer(both), chatAnswer(both)]);
    const before = (await chatRequests(w.fake)).length;
    await d.getByLabel('姓名').fill('白鸦');
    await d.getByRole('button', { name: 'AI 补全角色卡' }).click();
    await toast(page, 'AI 已补全并生成出图提示词、配音音色，可微调后保存');
    assert.equal(await d.getByLabel('外貌').inputValue(), '白衣银发');
    assert.equal(await d.getByLabel('一句话简介').inputValue(), '引魂宗少主');
    assert.equal(await d.getByLabel('出图提示词').inputValue(), both);
    await d.getByText('磁性男声（男）').waitFor();
    const asked = (await chatRequests(w.fake)).slice(before).map((r) => r.messages.at(-1).content);
    assert.equal(asked.length, 3);
    assert.ok(asked[0].includes('白鸦'));

    await chat([chatAnswer('银发青年立绘，冷峻')]);
    await d.getByRole('button', { name: 'AI 生成' }).click();
    await toast(page, '出图提示词已生成，可微调后保存');
    assert.equal(await d.getByLabel('出图提示词').inputValue(), '银发青年立绘，冷峻');
    await d.getByLabel('演绎风格').fill(' 冷笑 ');
    await d.getByRole('button', { name: '创建' }).click();
    await toast(page, '已创建');
    const [stored] = await call(w.serve, 'list_characters', { projectId });
    assert.deepEqual(
      [stored.role, stored.image_prompt, stored.voice_id, stored.voice_style, stored.notes],
      ['反派', '银发青年立绘，冷峻', 'charles', '冷笑', '幼年被逐'],
    );

    // Casting in the drawer changes only the selection until the character is saved.
    await card(page, '白鸦').getByRole('button', { name: '编辑' }).click();
    await chat([chatAnswer('anna')]);
    await d.getByRole('button', { name: 'AI 推荐' }).click();
    await toast(page, 'AI 推荐音色：沉稳女声（女）（保存生效）');
    assert.equal((await call(w.serve, 'list_characters', { projectId }))[0].voice_id, 'charles');
    await d.getByRole('button', { name: '保存' }).click();
    await toast(page, '已保存');
    assert.equal((await call(w.serve, 'list_characters', { projectId }))[0].voice_id, 'anna');
    await w.end(page);
  });

  it('a card casts, sets, styles and previews its voice', async () => {
    const tts = await call(w.serve, 'create_provider', {
      input: { name: 'fake tts', endpoint: `${w.fake.base}/v1`, model: 'cosyvoice-v2', kind: 'tts', api_key: 'sk-e2e-tts' },
    });
    await call(w.serve, 'set_default_provider', { id: tts });
    const projectId = await makeCurrentWork(w.serve, { title: '配音' });
    const id = await call(w.serve, 'create_character', { input: { project_id: projectId, name: '苏晚', role: '配角' } });
    const page = await w.open('/story-bible');
    const c = card(page, '苏晚');
    await c.getByText('配音音色：未设置').waitFor();
    assert.equal(await c.getByRole('button', { name: '试听' }).isDisabled(), true);

    await chat([chatAnswer('david')]);
    await c.getByRole('button', { name: 'AI 推荐' }).click();
    await toast(page, 'AI 推荐音色：欢快男声（男）');
    await c.getByText('配音音色：欢快男声（男）').waitFor();
    assert.equal((await call(w.serve, 'list_characters', { projectId }))[0].voice_id, 'david');

    await choose(page, c, '音色', '沉稳女声（女）');
    await c.getByText('配音音色：沉稳女声（女）').waitFor();
    assert.equal((await call(w.serve, 'list_characters', { projectId }))[0].voice_id, 'anna');

    // The style is written when its trimmed text changed, and only then.
    const styleWrites = [];
    page.on('request', (r) => r.url().includes('/__ipc/set_character_voice_style') && styleWrites.push(r.postData()));
    await c.getByLabel('演绎风格').fill(' 傲娇 ');
    await c.getByLabel('演绎风格').blur();
    // The reload after the write shows the stored (trimmed) style.
    await waitFor(async () => (await c.getByLabel('演绎风格').inputValue()) === '傲娇');
    assert.equal((await call(w.serve, 'list_characters', { projectId }))[0].voice_style, '傲娇');
    await c.getByLabel('演绎风格').fill('傲娇');
    await c.getByLabel('演绎风格').blur();
    await c.getByLabel('演绎风格').focus();
    await c.getByLabel('演绎风格').blur();
    assert.equal(styleWrites.length, 1);
    assert.deepEqual(JSON.parse(styleWrites[0]), { characterId: id, voiceStyle: '傲娇' });

    const spoken = () => w.fake.requests().then((l) => l.filter((r) => r.path.endsWith('/audio/speech')));
    const before = (await spoken()).length;
    await c.getByRole('button', { name: '试听' }).click();
    await waitFor(async () => (await spoken()).length === before + 1);
    const body = JSON.parse((await spoken()).at(-1).body);
    assert.equal(body.voice.toLowerCase().includes('anna'), true);

    // Clearing the voice stores it empty.
    await c.locator('.bible-voice-select').hover();
    await c.locator('.bible-voice-select .ant-select-clear').click();
    await c.getByText('配音音色：未设置').waitFor();
    assert.equal((await call(w.serve, 'list_characters', { projectId }))[0].voice_id, '');
    await w.end(page);
  });
});
