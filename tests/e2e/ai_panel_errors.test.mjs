// A failed AI action in the assistant panel leaves its reason in the panel until the next action: the passing
// message alone is gone after a few seconds, and the writer must still see what failed.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pageWalks, waitFor } from './helpers.mjs';
import { editorText, openWorkspace, seedWork } from './workspace.mjs';

const PLACEHOLDER = '选择「续写 / 润色 / 扩写 / 卡文」或「生成整章」，AI 将基于当前章节与设定流式创作';

describe('AI assistant: failures stay in the panel', () => {
  const w = pageWalks({ providers: ['chat'] });
  const chat = async (replies) => {
    await fetch(`${w.fake.base}/__fake/reset`, { method: 'POST' });
    await w.fake.script('/v1/chat/completions', replies);
  };
  const panel = (page) => page.locator('.ws-ai');

  it('a refused 续写 and a refused 生成整章 stay in the panel after their message is gone, until the next action', async () => {
    await seedWork(w.serve, { title: '失败书' }, [{ title: '一', content: '旧文', outline: '少年出山' }]);
    const page = await openWorkspace(w);
    await waitFor(async () => (await editorText(page)) === '旧文');
    await panel(page).getByText(PLACEHOLDER).waitFor();

    await chat([{ status: 401, message: 'invalid api key' }]);
    await page.getByRole('button', { name: '续写', exact: true }).click();
    const error = panel(page).getByRole('alert');
    await error.waitFor();
    assert.match(await error.innerText(), /生成失败：.*invalid api key/);
    // The message toast passes; the reason stays, in place of the placeholder.
    await waitFor(async () => (await page.locator('.ant-message-notice').count()) === 0, { timeout: 15000 });
    assert.match(await error.innerText(), /invalid api key/);
    assert.equal(await panel(page).getByText(PLACEHOLDER).count(), 0);

    // The next action clears it; its own failure shows its own reason.
    await chat([{ pieces: ['半', '截'], gap_ms: 400 }]);
    await page.getByRole('button', { name: '续写', exact: true }).click();
    await error.waitFor({ state: 'detached' });
    await waitFor(async () => (await page.getByTestId('ai-output').innerText()).trim() === '半截');
    await waitFor(async () => (await page.getByRole('button', { name: '重新生成' }).isEnabled()));
    await panel(page).getByRole('button', { name: '采纳插入' }).click();
    await panel(page).getByText(PLACEHOLDER).waitFor();

    await chat([{ status: 401, message: 'key revoked for chapters' }]);
    await page.getByRole('button', { name: '生成整章' }).click();
    await error.waitFor();
    assert.match(await error.innerText(), /key revoked for chapters/);
    await waitFor(async () => (await page.locator('.ant-message-notice').count()) === 0, { timeout: 15000 });
    assert.match(await error.innerText(), /key revoked for chapters/);
    await w.end(page);
  });
});

describe('emoji of the interface', () => {
  const w = pageWalks();

  it('draw in colour with the interface font stack, not as empty boxes', async () => {
    const page = await w.open('/settings');
    await page.locator('.ant-btn').first().waitFor();
    // Each emoji drawn on a canvas in the body's fonts: a colour glyph has strongly coloured pixels, the empty
    // box of a missing glyph only grey ones.
    const coloured = await page.evaluate(() => {
      const font = getComputedStyle(document.body).fontFamily;
      return ['👍', '🔒', '🤖'].map((e) => {
        const c = document.createElement('canvas');
        c.width = c.height = 64;
        const g = c.getContext('2d');
        g.font = `48px ${font}`;
        g.textBaseline = 'top';
        g.fillStyle = '#000';
        g.fillText(e, 4, 4);
        const d = g.getImageData(0, 0, 64, 64).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) {
          const [r, gr, b, a] = [d[i], d[i + 1], d[i + 2], d[i + 3]];
          if (a > 128 && Math.max(r, gr, b) - Math.min(r, gr, b) > 60) n++;
        }
        return [e, n];
      });
    });
    for (const [e, n] of coloured) assert.ok(n > 50, `${e} drawn in colour (${n} coloured pixels)`);

    // Digits and spaces stay with the text fonts, in the page's own text and in the component library's: the
    // emoji font's wide digits would make "1 2 3" of "123".
    const widths = await page.evaluate(() => {
      const g = document.createElement('canvas').getContext('2d');
      const width = (font) => {
        g.font = `20px ${font}`;
        return Math.round(g.measureText('1234 5678').width);
      };
      const body = getComputedStyle(document.body).fontFamily;
      return {
        // The stack without its emoji face: the text fonts alone.
        plain: width(body.replace(/"?Interface Emoji"?,\s*/, '')),
        body: width(body),
        button: width(getComputedStyle(document.querySelector('.ant-btn')).fontFamily),
      };
    });
    assert.ok(widths.plain > 0);
    assert.deepEqual({ body: widths.body, button: widths.button }, { body: widths.plain, button: widths.plain });
    await w.end(page);
  });
});
