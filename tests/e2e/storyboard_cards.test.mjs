// The storyboard's list layout, its cards: AI storyboard from a streamed answer, a choice stored at once with
// every other field kept, a text stored when left, order, delete and a manual shot.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { chatAnswer, clickUntil, clickUntilGone, pageWalks, pickOption, shown, sqlValue, toast, waitFor } from './helpers.mjs';
import { card, openList, shotDraft, storyboardWork } from './storyboard.mjs';

describe('storyboard list: cards', () => {
  const w = pageWalks({ providers: ['chat'] });

  it('AI storyboard makes three cards; a choice and a left text are stored with everything else kept', async () => {
    const { serve, fake } = w;
    const { chapterId } = await storyboardWork(serve);
    const drafts = [1, 2, 3].map((i) => shotDraft(i, { characters: ['林远', '老人'], dialogue: i === 2 ? '你终于来了。' : '' }));
    await fake.script('/v1/chat/completions', [chatAnswer('```json\n' + JSON.stringify(drafts) + '\n```')]);

    const page = await w.open();
    const list = await openList(w, page);
    await list.getByText('本章还没有分镜，点「AI 生成分镜」从正文拆解').waitFor();
    await list.getByRole('button', { name: 'AI 生成分镜' }).click();
    await toast(page, '已生成 3 个分镜');
    await list.getByText('共 3 镜').waitFor();
    // The cards are drawn one a frame.
    await waitFor(async () => (await page.locator('.shot-card').count()) === 3);
    const shot = (n) => `SELECT %s FROM storyboard_shot WHERE chapter_id=${chapterId} AND deleted_at IS NULL ORDER BY order_index LIMIT 1 OFFSET ${n}`;
    const row = (n, cols) => sqlValue(serve, shot(n).replace('%s', cols));
    const before = row(0, 'scene, action, camera, angle, lens, lighting, speaker, characters, image_prompt, negative_prompt');
    // The cards by their shots, in the stored order.
    const ids = [0, 1, 2].map((n) => row(n, 'id'));

    // A choice: stored at once, nothing else touched.
    await pickOption(page, card(page, ids[0]).locator('.ant-select', { has: page.locator('[aria-label="景别"]') }), '特写');
    await waitFor(() => row(0, 'shot_type') === '特写');
    assert.equal(row(0, 'scene, action, camera, angle, lens, lighting, speaker, characters, image_prompt, negative_prompt'), before);

    // A text: stored when the field is left.
    const scene = card(page, ids[1]).getByLabel('场景');
    await scene.fill('天桥下');
    await page.waitForTimeout(300);
    assert.equal(row(1, 'scene'), '旧书店2');
    await card(page, ids[1]).getByLabel('对白').click();
    await waitFor(() => row(1, 'scene') === '天桥下');
    assert.equal(row(1, 'dialogue'), '你终于来了。');
    assert.equal(row(0, 'shot_type'), '特写');

    // Order and delete.
    await card(page, ids[0]).getByRole('button', { name: '下移' }).click();
    await waitFor(() => row(0, 'scene') === '天桥下');
    const confirm = page.locator('.ant-popconfirm:visible', { hasText: '删除这个分镜？' });
    await clickUntil(card(page, ids[2]).getByRole('button', { name: '删除' }), () => shown(confirm));
    await clickUntilGone(confirm, '删除');
    await list.getByText('共 2 镜').waitFor();
    assert.equal(sqlValue(serve, `SELECT count(*) FROM storyboard_shot WHERE chapter_id=${chapterId} AND deleted_at IS NULL`), '2');

    await list.getByRole('button', { name: '手动加镜' }).click();
    await list.getByText('共 3 镜').waitFor();

    // Generating again asks before it replaces the shots.
    await list.getByRole('button', { name: 'AI 生成分镜' }).click();
    await page.getByText('将替换本章已有的 3 个分镜，确定继续？').waitFor();
    await page.getByRole('button', { name: '取消' }).click();
    assert.equal(sqlValue(serve, `SELECT count(*) FROM storyboard_shot WHERE chapter_id=${chapterId} AND deleted_at IS NULL`), '3');
    await w.end(page);
  });

  it('a card scrolled into view is drawn, edited and stored, and shows the edit when it comes back', async () => {
    const { serve } = w;
    const drafts = Array.from({ length: 40 }, (_, i) => shotDraft(i + 1));
    const { chapterId, shots } = await storyboardWork(serve, { shots: drafts });
    const last = shots[shots.length - 1].id;
    const page = await w.open();
    const list = await openList(w, page);
    await list.getByText('共 40 镜').waitFor();
    // Only the cards about the view are in the page.
    await page.locator('.shot-card').first().waitFor();
    assert.ok((await page.locator('.shot-card').count()) < 10);

    const scroll = (to) => page.evaluate((to) => {
      const el = document.querySelector('.storyboard-cards');
      el.scrollTop = to === 'end' ? el.scrollHeight : 0;
    }, to);
    const lastCard = page.locator(`.shot-card[data-shot-id="${last}"]`);
    await scroll('end');
    await lastCard.getByLabel('场景').fill('码头夜雨');
    await lastCard.getByLabel('对白').click();
    const scene = () => sqlValue(serve, `SELECT scene FROM storyboard_shot WHERE id=${last}`);
    await waitFor(() => scene() === '码头夜雨');
    assert.equal(sqlValue(serve, `SELECT action FROM storyboard_shot WHERE id=${last}`), '林远推门40');

    // Away and back: the card is drawn again from the list, with the edit.
    await scroll('top');
    await lastCard.waitFor({ state: 'detached' });
    await scroll('end');
    assert.equal(await lastCard.getByLabel('场景').inputValue(), '码头夜雨');
    assert.equal(sqlValue(serve, `SELECT count(*) FROM storyboard_shot WHERE chapter_id=${chapterId} AND deleted_at IS NULL`), '40');
    await w.end(page);
  });
});
