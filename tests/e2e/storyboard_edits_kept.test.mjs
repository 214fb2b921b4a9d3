// Typed shot texts are kept whatever happens to their field: a list card scrolled out of the virtual list before
// its field is left, a page hidden while a field is being typed in, and (in both layouts) a shot list asked for
// before a save and answered after it, which must not put the old text back on screen nor into the next save;
// and a save of the page writes only the fields the user changed, so a field another writer changed meanwhile
// survives it; when an AI client changed the very field the user was typing in, the user's text is saved and the
// user is told that it replaced the client's.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, mcpEndpoint, mcpTool, pageWalks, pickOption, sqlValue, toast, waitFor } from './helpers.mjs';
import { card, openList, openStudio, shotDraft, storyboardWork } from './storyboard.mjs';

const SHOT_CHANGED_ELSEWHERE = '此镜头已在别处被修改：你改动的内容已保存并覆盖了别处对同一内容的修改';

const column = (serve, shotId, col) => sqlValue(serve, `SELECT ${col} FROM storyboard_shot WHERE id=${shotId}`);

// Holds the page's next answer of the shot list: the request reaches the program at once (so its answer is the
// list as stored then) and the answer is handed to the page only on `release()`. `asked` resolves once the
// program has answered.
async function holdNextList(page) {
  let release;
  const gate = new Promise((r) => (release = r));
  let answered;
  const asked = new Promise((r) => (answered = r));
  let delivered;
  const given = new Promise((r) => (delivered = r));
  let armed = true;
  await page.route('**/__ipc/list_storyboard_shots', async (route) => {
    if (!armed) return route.continue();
    armed = false;
    const response = await route.fetch();
    answered();
    await gate;
    await route.fulfill({ response });
    delivered();
  });
  return { asked, release, given };
}

// Another writer (a batch, MCP, a script) rewrites one field of a stored shot, sending the whole shot as read.
async function writeBehind(serve, shotId, chapterId, edit) {
  const stored = (await call(serve, 'list_storyboard_shots', { chapterId })).find((s) => s.id === shotId);
  const { id: _id, order_index: _o, image_path: _i, status: _s, seed: _d, created_at: _c, updated_at: _u, ...input } = stored;
  await call(serve, 'update_storyboard_shot', { id: shotId, input: { ...input, ...edit } });
}

// Lets the page handle what it was just handed: two frames.
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

describe('storyboard: typed shot texts kept', () => {
  const w = pageWalks({ providers: ['image'], serve: { args: ['--mcp-host'] } });

  it('list: a card scrolled out before its field is left, and a page hidden while typing, store their text', async () => {
    const { serve } = w;
    const drafts = Array.from({ length: 30 }, (_, i) => shotDraft(i + 1));
    const { shots, chapterId } = await storyboardWork(serve, { shots: drafts });
    const page = await w.open();
    const list = await openList(w, page);
    await list.getByText('共 30 镜').waitFor();

    // Typed into the first card; the list is scrolled to its end, which takes the card (and its focused field)
    // out of the page: no blur comes.
    await card(page, shots[0]).getByLabel('场景').fill('天桥下的雨');
    await page.evaluate(() => {
      const el = document.querySelector('.storyboard-cards');
      el.scrollTop = el.scrollHeight;
    });
    await card(page, shots[0]).waitFor({ state: 'detached' });
    await waitFor(() => column(serve, shots[0].id, 'scene') === '天桥下的雨');

    // Typed into a card in view, then the page is hidden (the window sent to the tray).
    const last = shots[29].id;
    await card(page, last).getByLabel('旁白').fill('雨停了');
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await waitFor(() => column(serve, last, 'narration') === '雨停了');

    // Back at the top, the first card shows its stored text, and a chapter switch keeps it.
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
      document.querySelector('.storyboard-cards').scrollTop = 0;
    });
    // The virtual list draws the top cards after the scroll lands: the card is found by its shot, not its place.
    const first = card(page, shots[0]);
    await first.waitFor();
    assert.equal(await first.getByLabel('场景').inputValue(), '天桥下的雨');
    assert.equal(sqlValue(serve, `SELECT count(*) FROM storyboard_shot WHERE chapter_id=${chapterId} AND scene='天桥下的雨'`), '1');
    await w.end(page);
  });

  it('list: a list answer older than a save keeps the new text, and the next choice stores it again', async () => {
    const { serve } = w;
    const { shots } = await storyboardWork(serve, { shots: [shotDraft(1), shotDraft(2)] });
    const page = await w.open();
    const list = await openList(w, page);
    await list.getByText('共 2 镜').waitFor();

    await card(page, shots[0]).getByLabel('场景').fill('码头');
    // A picture of the other shot: its progress makes the page ask for the list, held on its way back.
    const held = await holdNextList(page);
    await call(serve, 'generate_shot_image', { shotId: shots[1].id });
    await held.asked;
    // The field is left: the text is stored after the list was read.
    await card(page, shots[0]).getByLabel('对白').click();
    await waitFor(() => column(serve, shots[0].id, 'scene') === '码头');
    held.release();
    await held.given;
    await frames(page);
    assert.equal(await card(page, shots[0]).getByLabel('场景').inputValue(), '码头');

    // A choice of the same shot stores the shot as shown: the new text stays.
    await pickOption(page, card(page, shots[0]).locator('.ant-select', { has: page.locator('[aria-label="景别"]') }), '特写');
    await waitFor(() => column(serve, shots[0].id, 'shot_type') === '特写');
    assert.equal(column(serve, shots[0].id, 'scene'), '码头');
    await w.end(page);
  });

  it('studio: a list answer older than a save keeps the new text, and the next choice stores it again', async () => {
    const { serve } = w;
    const { shots } = await storyboardWork(serve, { shots: [shotDraft(1), shotDraft(2)] });
    const page = await w.open();
    const studio = await openStudio(w, page);
    await studio.locator('.studio-editor-head').getByText('片段 1').waitFor();

    await studio.getByLabel('场景 / 地点').fill('码头');
    const held = await holdNextList(page);
    await call(serve, 'generate_shot_image', { shotId: shots[1].id });
    await held.asked;
    await studio.getByLabel('画面动作').click();
    await waitFor(() => column(serve, shots[0].id, 'scene') === '码头');
    held.release();
    await held.given;
    await frames(page);

    await pickOption(page, studio.locator('.ant-select', { has: page.locator('[aria-label="景别"]') }), '特写');
    await waitFor(() => column(serve, shots[0].id, 'shot_type') === '特写');
    assert.equal(column(serve, shots[0].id, 'scene'), '码头');
    assert.equal(await studio.getByLabel('场景 / 地点').inputValue(), '码头');
    await w.end(page);
  });

  it('both layouts: a field changed behind the page while another field of the shot is typed survives the save', async () => {
    const { serve } = w;
    const { shots, chapterId } = await storyboardWork(serve, { shots: [shotDraft(1), shotDraft(2)] });
    const id = shots[0].id;
    const page = await w.open();
    const list = await openList(w, page);
    await list.getByText('共 2 镜').waitFor();

    // List: the scene is typed, the narration rewritten behind the page, then the field is left.
    await card(page, shots[0]).getByLabel('场景').fill('码头');
    await writeBehind(serve, id, chapterId, { narration: '后台写的旁白' });
    await card(page, shots[0]).getByLabel('对白').click();
    await waitFor(() => column(serve, id, 'scene') === '码头');
    assert.equal(column(serve, id, 'narration'), '后台写的旁白');

    // A choice stores at once: still only what was chosen.
    await writeBehind(serve, id, chapterId, { dialogue: '后台写的对白' });
    await pickOption(page, card(page, shots[0]).locator('.ant-select', { has: page.locator('[aria-label="景别"]') }), '特写');
    await waitFor(() => column(serve, id, 'shot_type') === '特写');
    assert.equal(column(serve, id, 'dialogue'), '后台写的对白');
    assert.equal(column(serve, id, 'narration'), '后台写的旁白');

    await w.end(page);

    // Studio: the same in the shot editor.
    const again = await w.open();
    const studio = await openStudio(w, again);
    await studio.locator('.studio-editor-head').getByText('片段 1').waitFor();
    await studio.getByLabel('场景 / 地点').fill('渡口');
    await writeBehind(serve, id, chapterId, { action: '后台写的动作' });
    await studio.getByLabel('画面动作').click();
    await waitFor(() => column(serve, id, 'scene') === '渡口');
    assert.equal(column(serve, id, 'action'), '后台写的动作');
    assert.equal(column(serve, id, 'dialogue'), '后台写的对白');
    await w.end(again);
  });

  it('both layouts: the field being typed in, changed meanwhile by an AI client, takes the typed text and the user is told', async () => {
    const { serve } = w;
    const { shots, chapterId } = await storyboardWork(serve, { shots: [shotDraft(1), shotDraft(2)] });
    const id = shots[0].id;
    const endpoint = await mcpEndpoint(serve);
    const page = await w.open();
    const list = await openList(w, page);
    await list.getByText('共 2 镜').waitFor();

    // List: the scene is being typed when the client rewrites it (and the narration, which the user leaves alone).
    await card(page, shots[0]).getByLabel('场景').fill('码头');
    await mcpTool(endpoint, 'update_storyboard_shot', { id, chapterId, scene: '客户端的场景', narration: '客户端的旁白' });
    await card(page, shots[0]).getByLabel('对白').click();
    await toast(page, SHOT_CHANGED_ELSEWHERE);
    assert.equal(column(serve, id, 'scene'), '码头');
    assert.equal(column(serve, id, 'narration'), '客户端的旁白');
    await w.end(page);

    // Studio: the same in the shot editor.
    const again = await w.open();
    const studio = await openStudio(w, again);
    await studio.locator('.studio-editor-head').getByText('片段 1').waitFor();
    await studio.getByLabel('场景 / 地点').fill('渡口');
    await mcpTool(endpoint, 'update_storyboard_shot', { id, chapterId, scene: '客户端又写的场景' });
    await studio.getByLabel('画面动作').click();
    await toast(again, SHOT_CHANGED_ELSEWHERE);
    assert.equal(column(serve, id, 'scene'), '渡口');
    await w.end(again);
  });
});
