// The storyboard's list layout, the chapter's pictures: the batch counts while it runs, and stop ends it at the
// shot being drawn: the first is done, the second cancelled, the third never asked for; it ends saying so.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pageWalks, sqlValue, toast, waitFor } from './helpers.mjs';
import { openList, shotDraft, storyboardWork } from './storyboard.mjs';

describe('storyboard list: chapter pictures', () => {
  const w = pageWalks({ providers: ['image'] });

  it('全章出图 over three shots, the second held by the provider, then stop', async () => {
    const { serve, fake } = w;
    const drafts = [shotDraft(1), shotDraft(2, { image_prompt: '雨夜书店 fake:delay=60000' }), shotDraft(3)];
    const { shots } = await storyboardWork(serve, { shots: drafts });
    const imageRequests = async () => (await fake.requests()).filter((r) => r.path.endsWith('/images/generations'));

    const page = await w.open();
    const list = await openList(w, page);
    await list.getByRole('button', { name: '全章出图' }).click();
    await page.getByText('将为 3 个分镜调用生图 API 出图（按张计费），确定继续？').waitFor();
    await page.getByRole('button', { name: '开始出图' }).click();
    // The first is drawn, the second is held: the button counts.
    await list.getByRole('button', { name: '出图中 1/3' }).waitFor();
    await waitFor(async () => (await imageRequests()).length === 2);
    await list.getByRole('button', { name: '停止' }).click();
    // A stopped batch says so, with what it made.
    await toast(page, '全章出图已停止：出图 1 镜，失败 0 镜，未出 2 镜');
    await list.getByRole('button', { name: '全章出图' }).waitFor();

    const status = (id) => sqlValue(serve, `SELECT status FROM storyboard_shot WHERE id=${id}`);
    const tasks = (id) => sqlValue(serve, `SELECT group_concat(status) FROM media_task WHERE shot_id=${id} AND kind='image'`);
    assert.equal(status(shots[0].id), 'done');
    assert.equal(tasks(shots[0].id), 'done');
    assert.equal(tasks(shots[1].id), 'cancelled');
    assert.notEqual(status(shots[1].id), 'done');
    assert.equal(tasks(shots[2].id), '');
    assert.equal((await imageRequests()).length, 2);
    // The first card shows its picture.
    await page.locator('.shot-card').first().locator('img.shot-thumb').waitFor();
    await w.end(page);
  });
});
