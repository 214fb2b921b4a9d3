// The story bible page while an outside AI client changes its entries through the MCP endpoint of the same
// program: an entry the client changed after the page read it, then saved from the page's drawer, keeps what
// the client wrote in every field the user left alone and what the user typed in the rest, and the user is told.
// test time limit: 180
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call, makeCurrentWork, mcpEndpoint, mcpTool, pageWalks, toast } from './helpers.mjs';

const drawer = (page) => page.locator('.ant-drawer-open .ant-drawer-section');
const card = (page, name) => page.locator(`.bible-card[data-character="${name}"]`);
const CHANGED_ELSEWHERE = '此条目已在别处被修改：你改动的内容已保存，其余内容保留了新的修改';

describe('story bible entries written by an AI client', () => {
  const w = pageWalks({ serve: { args: ['--mcp-host'] } });

  it('a character and a world-building entry saved from the page keep the client’s writes to the fields the user left alone', async () => {
    const projectId = await makeCurrentWork(w.serve, { title: '外稿' });
    const characterId = await call(w.serve, 'create_character', {
      input: { project_id: projectId, name: '林夜', appearance: '黑发', one_liner: '少年' },
    });
    await call(w.serve, 'set_character_image_prompt', { characterId, imagePrompt: '黑发少年' });
    const worldId = await call(w.serve, 'create_worldbuilding', {
      input: { project_id: projectId, term: '引魂灯', description: '旧说明' },
    });
    const endpoint = await mcpEndpoint(w.serve);
    const page = await w.open('/story-bible');
    const c = card(page, '林夜');
    await c.waitFor();

    // The client writes while the page shows what it read before.
    await mcpTool(endpoint, 'update_character', { projectId, id: characterId, appearance: '银发金瞳' });
    await mcpTool(endpoint, 'set_character_image_prompt', { characterId, imagePrompt: '银发少年，持断剑' });

    const d = drawer(page);
    await c.getByRole('button', { name: '编辑' }).click();
    await d.getByText('编辑角色').waitFor();
    await d.getByLabel('一句话简介').fill('断剑少年');
    await d.getByRole('button', { name: '保存' }).click();
    await toast(page, CHANGED_ELSEWHERE);
    await d.waitFor({ state: 'hidden' });
    const [stored] = await call(w.serve, 'list_characters', { projectId });
    assert.deepEqual(
      [stored.one_liner, stored.appearance, stored.image_prompt],
      ['断剑少年', '银发金瞳', '银发少年，持断剑'],
    );

    // The page has read its lists again after its own save; the client writes after that.
    await c.getByText('断剑少年').waitFor();
    await page.getByRole('tab', { name: '世界观 1' }).click();
    const world = page.locator('.bible-world-card[data-term="引魂灯"]');
    await world.getByText('旧说明').waitFor();
    await mcpTool(endpoint, 'update_worldbuilding', { projectId, id: worldId, description: '照见亡魂的灯' });
    await world.getByRole('button', { name: '编辑' }).click();
    await d.getByText('编辑世界观词条').waitFor();
    await d.getByLabel('词条').fill('引魂灯笼');
    await d.getByRole('button', { name: '保存' }).click();
    await toast(page, CHANGED_ELSEWHERE);
    const [entry] = await call(w.serve, 'list_worldbuilding', { projectId });
    assert.deepEqual([entry.term, entry.description], ['引魂灯笼', '照见亡魂的灯']);
    await w.end(page);
  });
});
