import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { createMemoryRouter, RouterProvider } from '../lib/router';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../api/transport';
import { fakeBackend, type Answers } from '../test/fakeBackend';
import { projectRecord as work } from '../test/records';
import { LibraryPage } from './Library';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let el: HTMLElement;

async function show(answers: Answers, state?: unknown) {
  const backend = fakeBackend(answers);
  const router = createMemoryRouter(
    [
      { path: '/library', element: <LibraryPage /> },
      { path: '*', element: <div /> },
    ],
    { initialEntries: [{ pathname: '/library', state }] },
  );
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root!.render(<RouterProvider router={router} />));
  return { backend, router };
}

afterEach(async () => {
  await act(async () => root?.unmount());
  el?.remove();
  root = null;
  setTransport(null);
});

const input = () => el.querySelector('.search-box input') as HTMLInputElement;

async function type(value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(input(), value);
    input().dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function press(key: string) {
  await act(async () => {
    input().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  });
}

describe('library shelf', () => {
  it('lists the works as cards after the new-work card, with the header totals', async () => {
    await show({
      list_projects: () => [work(1, { word_count: 12_000, chapter_count: 3 }), work(2, { word_count: 3_000, chapter_count: 0 })],
    });
    const cards = [...el.querySelectorAll('.work-card')];
    expect(cards.map((c) => c.querySelector('.work-title')?.textContent ?? c.textContent)).toEqual(['＋新建作品', '书1', '书2']);
    expect(el.querySelector('.library-totals')?.textContent).toBe('2 部作品 · 共 1.5 万字');
    expect(cards[1].querySelector('.work-foot')?.textContent).toContain('1.2 万字 · 3 章');
    expect(cards[2].querySelector('.work-foot')?.textContent).toContain('待开写 · 去生成章节');
  });

  it('typing only changes the text; Enter searches; clearing the box lists every work at once', async () => {
    const { backend } = await show({ list_projects: () => [] });
    expect(backend.argsOf('list_projects')).toEqual([{}]);

    await type(' 长夜 ');
    expect(backend.argsOf('list_projects')).toHaveLength(1);
    await press('Enter');
    expect(backend.argsOf('list_projects')[1]).toEqual({ search: '长夜' });

    // The clear button: no Enter needed.
    await act(async () => (el.querySelector('.search-clear') as HTMLElement).click());
    expect(backend.argsOf('list_projects')[2]).toEqual({});
    expect(input().value).toBe('');

    // Typing the text away does the same.
    await type('夜');
    await press('Enter');
    await type('');
    expect(backend.argsOf('list_projects').slice(3)).toEqual([{ search: '夜' }, {}]);
  });

  it('a blank search text lists every work', async () => {
    const { backend } = await show({ list_projects: () => [] });
    await type('   ');
    await press('Enter');
    expect(backend.argsOf('list_projects')).toEqual([{}, {}]);
  });

  it('renders only the cards in view of a long shelf', async () => {
    await show({ list_projects: () => Array.from({ length: 2000 }, (_, i) => work(i + 1)) });
    const shown = el.querySelectorAll('.work-card').length;
    expect(shown).toBeGreaterThan(0);
    expect(shown).toBeLessThan(60);
    // The scroll space still holds every row.
    expect(parseInt((el.querySelector('.work-grid-space') as HTMLElement).style.height)).toBeGreaterThan(2000 * 100);
  });

  it('a request to create opens nothing again after it has been taken', async () => {
    const { router } = await show({ list_projects: () => [] }, { create: true });
    expect(router.state.location.pathname).toBe('/library');
    expect(router.state.location.state).toBeNull();
  });
});
