import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { createMemoryRouter, RouterProvider } from '../lib/router';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport, type Transport } from '../api/transport';
import { OnboardingPage } from './Onboarding';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let el: HTMLElement;

async function show(answers: Record<string, () => Promise<unknown>>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const t: Transport = {
    name: 'ipc',
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      return (answers[cmd] ?? (async () => null))();
    },
    listen: async () => () => {},
    service: async () => null,
    convertFileSrc: (p) => p,
  };
  setTransport(t);
  const router = createMemoryRouter(
    [
      { path: '/onboarding', element: <OnboardingPage /> },
      { path: '*', element: <div /> },
    ],
    { initialEntries: ['/onboarding'] },
  );
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root!.render(<RouterProvider router={router} />));
  return { calls, router };
}

afterEach(async () => {
  await act(async () => root?.unmount());
  el?.remove();
  root = null;
  setTransport(null);
});

const step = (n: number) => el.querySelector(`[data-step="${n}"]`)!;
const state = (n: number) => [step(n).getAttribute('data-done'), step(n).getAttribute('data-current')];

describe('onboarding page', () => {
  it.each([
    ['no keyed provider, no works', [{ has_key: false, kind: 'chat' }], [], [['false', 'true'], ['false', 'false']]],
    ['a keyed tts provider', [{ has_key: true, kind: 'tts' }], [], [['true', 'false'], ['false', 'true']]],
    ['works but no keyed provider', [], [{ id: 1 }], [['false', 'true'], ['true', 'false']]],
  ])('%s', async (_n, providers, projects, expected) => {
    const { calls } = await show({
      list_providers: async () => providers,
      list_projects: async () => projects,
    });
    expect([state(1), state(2)]).toEqual(expected);
    expect(calls.find((c) => c.cmd === 'list_projects')?.args).toEqual({});
  });

  it('failing reads show the steps as not done', async () => {
    await show({ list_providers: () => Promise.reject('x'), list_projects: () => Promise.reject('y') });
    expect([state(1), state(2), state(3)]).toEqual([
      ['false', 'true'],
      ['false', 'false'],
      ['false', 'false'],
    ]);
  });

  it.each([
    ['跳过，先逛逛 →', '/library'],
    ['从灵感新建', '/topic'],
    ['导入已有小说', '/import-export'],
    ['建立第一部作品', '/outline'],
  ])('leaving by "%s" marks onboarded and goes to %s', async (text, target) => {
    const { calls, router } = await show({
      list_providers: async () => [],
      list_projects: async () => [],
      set_config: () => new Promise(() => {}),
    });
    const hit = [...el.querySelectorAll('*')].filter((n) => n.textContent === text).pop()!;
    await act(async () => (hit as HTMLElement).click());
    expect(router.state.location.pathname).toBe(target);
    expect(calls.filter((c) => c.cmd === 'set_config').map((c) => c.args)).toEqual([{ key: 'onboarded', value: 'true' }]);
  });
});
