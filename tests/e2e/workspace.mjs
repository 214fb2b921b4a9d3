// Shared steps of the writing page's walks: a work with chapters made the current one, the editor's text and
// typing into it.
import { call, makeCurrentWork } from './helpers.mjs';

// A work (made the current one) with chapters [{title, volume, content, outline}...] in that order; answers
// {projectId, ids}.
export async function seedWork(serve, work, chapters = []) {
  const projectId = await makeCurrentWork(serve, work);
  const ids = [];
  for (const c of chapters) {
    const input = { project_id: projectId, title: c.title };
    if (c.volume) input.volume = c.volume;
    const id = await call(serve, 'create_chapter', { input });
    if (c.content || c.outline) {
      await call(serve, 'update_chapter', {
        id,
        input: { project_id: projectId, title: c.title, volume: c.volume ?? '', content: c.content ?? '', outline: c.outline ?? '', order_index: ids.length },
      });
    }
    ids.push(id);
  }
  return { projectId, ids };
}

export const editor = (page) => page.locator('.cm-content');

// The editor's text as shown (lines joined by line breaks).
export async function editorText(page) {
  return editor(page).evaluate((el) => Array.from(el.querySelectorAll('.cm-line')).map((l) => l.textContent).join('\n'));
}

// Puts the caret at the end (or the start) of the text and types.
export async function typeAt(page, where, text) {
  await editor(page).click();
  await page.keyboard.press(where === 'start' ? 'Control+Home' : 'Control+End');
  await page.keyboard.type(text);
}

export const chapterRow = (page, title) => page.locator('.ws-chapter', { hasText: title });

export async function openWorkspace(w, route = '/workspace') {
  const page = await w.open(route);
  await page.locator('.ws-page, .ws-none').first().waitFor();
  return page;
}
