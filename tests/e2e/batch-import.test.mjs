// The batch import card against the real back end: finished Markdown works previewed unit by unit with their
// front matter, imported together, a story bible drafted by AI for the works that brought none, and work folders.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, beforeEach, describe, it } from 'node:test';
import { answerDialogs, call, chatAnswer, clickUntil, expectValue, pageWalks, pickOption, shown, toast, waitFor } from './helpers.mjs';

// The card's own front-matter sample, as a writer would copy it.
const WITH_FRONT_MATTER = `---
title: 长夜尽头
genre: 玄幻
summary: 一句话简介
characters:
  - { name: 林轩, role: 主角, one_liner: 背负灭门之仇的剑修 }
worldbuilding:
  - { category: 势力, term: 天机阁, description: 隐世门派 }
timeline:
  - { time_label: 第一年, event: 林家被灭门 }
---
## 第一章 灭门之夜
正文……
`;
const PLAIN = `## 第一章 初见
她在雨里等车。

## 第二章 重逢
三年后，车站还在。
`;

describe('batch import card', () => {
  const w = pageWalks({ providers: ['chat'], serve: { dialogAnswersFile: true } });
  let serve;
  let fake;
  let files;
  let page;

  before(() => {
    ({ serve, fake, files } = w);
    writeFileSync(join(files, '长夜.md'), WITH_FRONT_MATTER);
    writeFileSync(join(files, '雨站.md'), PLAIN);
    writeFileSync(join(files, '空白.md'), '');
    mkdirSync(join(files, '作品甲'));
    writeFileSync(join(files, '作品甲', '正文.md'), PLAIN);
  });

  beforeEach(async () => {
    page = await w.open('/import-export');
  });

  const card = () => page.locator('.batch-card');
  const row = (title) => card().locator('tr.ant-table-row', { has: page.locator(`input[value="${title}"]`) });
  const endWalk = () => w.end(page);

  it('two Markdown works, one with front matter, are previewed and imported with their seeds', async () => {
    await card().getByText('查看 front-matter 模板').click();
    await card().getByText('timeline:').waitFor();
    await answerDialogs(serve, [join(files, '长夜.md'), join(files, '雨站.md')]);
    await card().getByRole('button', { name: '选择 md 文件（可多选）' }).click();
    await row('长夜尽头').getByText('front-matter').waitFor();
    await row('长夜尽头').getByText('角1·世1·时1').waitFor();
    assert.equal(await row('长夜尽头').locator('input[placeholder="—"]').inputValue(), '玄幻');
    await row('雨站').getByText('无', { exact: true }).waitFor();
    assert.equal(await row('雨站').locator('td').nth(3).textContent(), '2');

    // The expanded row lists the chapters and the seeds.
    await row('长夜尽头').locator('.ant-table-row-expand-icon').click();
    await card().getByText('章节（1）：第一章 灭门之夜').waitFor();
    await card().getByText('角色：林轩').waitFor();
    await card().getByText('世界观：天机阁').waitFor();
    await card().getByText('时间线：林家被灭门').waitFor();

    await row('雨站').locator('input[placeholder="作品名"]').fill('雨中车站');
    await card().getByRole('button', { name: '导入 2 部作品' }).click();
    await toast(page, '成功导入 2 部');
    await card().getByText('成功 2 部 · 失败 0 部').waitFor();
    await card().getByText('✓ 长夜尽头（1 章 · 角1·世1·时1）').waitFor();
    await card().getByText('✓ 雨中车站（2 章 · 角0·世0·时0）').waitFor();

    const works = await call(serve, 'list_projects');
    const night = works.find((p) => p.title === '长夜尽头');
    assert.equal(night.genre, '玄幻');
    assert.deepEqual(
      (await call(serve, 'list_characters', { projectId: night.id })).map((c) => [c.name, c.role, c.one_liner]),
      [['林轩', '主角', '背负灭门之仇的剑修']],
    );
    assert.ok(works.some((p) => p.title === '雨中车站'));
    // The export card's list follows the import.
    await clickUntil(page.locator('.io-work-select'), () => shown(page.locator('.ant-select-dropdown:visible .ant-select-item-option', { hasText: '雨中车站（2 章）' })));
    await endWalk();
  });

  it('the import goes by the rule of the preview on screen: a rule switched to a pattern waits for Enter', async () => {
    writeFileSync(join(files, '三章.md'), '## 第一章 甲\n一\n\n## 第二章 乙\n二\n\n## 第三章 丙\n三\n');
    await answerDialogs(serve, [join(files, '三章.md')]);
    await card().getByRole('button', { name: '选择 md 文件（可多选）' }).click();
    await row('三章').waitFor();
    assert.equal(await row('三章').locator('td').nth(3).textContent(), '3');
    const button = card().getByRole('button', { name: '导入 1 部作品' });
    await pickOption(page, card().locator('.ant-select').first(), '自定义正则');
    const pattern = card().getByPlaceholder('自定义标题正则，回车预览');
    await pattern.fill('^## 第一章');
    // Nothing previewed with this rule yet: the table is not what would be imported.
    await card().getByText('切分规则已改动，按回车预览后再导入').waitFor();
    assert.equal(await button.isDisabled(), true);
    await pattern.press('Enter');
    await waitFor(async () => (await row('三章').locator('td').nth(3).textContent()) === '1');
    await row('三章').locator('input[placeholder="作品名"]').fill('按预览批量');
    await button.click();
    await toast(page, '成功导入 1 部');
    const work = (await call(serve, 'list_projects')).find((p) => p.title === '按预览批量');
    assert.equal((await call(serve, 'list_chapters', { projectId: work.id })).length, 1);
    await endWalk();
  });

  it('a unit without chapters stays listed but is not imported; the AI fills the bible of works without seeds', async () => {
    await fake.script('/v1/chat/completions', [chatAnswer({ characters: [{ name: '她', role: '主角' }], worldbuilding: [], timeline: [] })]);
    await answerDialogs(serve, [join(files, '长夜.md'), join(files, '雨站.md'), join(files, '空白.md'), join(files, '不存在.md')]);
    await card().getByRole('button', { name: '选择 md 文件（可多选）' }).click();
    // A file that cannot be read is listed with its warning.
    await card().locator('.ant-tag-warning', { hasText: '读取失败' }).waitFor();
    assert.equal(await card().locator('tr.ant-table-row').count(), 4);
    await card().getByText('未带设定的作品，导入后用 AI 补角色 / 世界观').click();
    await card().getByRole('button', { name: '导入 3 部作品' }).click();
    await toast(page, '成功导入 3 部 · AI 补设定 2 部');
    // Only the work with text asked the AI (the front-matter work brought its own seeds, the blank one has no text).
    const asked = (await fake.requests()).filter((r) => r.path.endsWith('/chat/completions'));
    assert.equal(asked.length, 1);
    assert.match(asked[0].body, /她在雨里等车/);
    const rain = (await call(serve, 'list_projects')).filter((p) => p.title === '雨站').pop();
    assert.deepEqual(
      (await call(serve, 'list_characters', { projectId: rain.id })).map((c) => c.name),
      ['她'],
    );
    await endWalk();
  });

  it('folder mode takes each chosen folder as one work; switching mode starts over', async () => {
    await answerDialogs(serve, [join(files, '雨站.md')]);
    await card().getByRole('button', { name: '选择 md 文件（可多选）' }).click();
    await row('雨站').waitFor();
    await card().getByText('每个文件夹 = 一部').click();
    await expectValue(() => card().locator('tr.ant-table-row').count(), 0);
    assert.equal(await card().getByText('按 Markdown 标题（# / ##）').count(), 0);
    await answerDialogs(serve, [join(files, '作品甲')]);
    await card().getByRole('button', { name: '选择作品文件夹' }).click();
    await row('作品甲').waitFor();
    await card().getByRole('button', { name: '导入 1 部作品' }).click();
    await toast(page, '成功导入 1 部');
    assert.ok((await call(serve, 'list_projects')).some((p) => p.title === '作品甲'));
    await endWalk();
  });
});
