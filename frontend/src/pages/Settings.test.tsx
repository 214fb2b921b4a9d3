import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { createMemoryRouter, RouterProvider } from '../lib/router';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../api/transport';
import { setFeedback } from '../lib/feedback';
import { fakeBackend } from '../test/fakeBackend';
import { recordFeedback } from '../test/recordFeedback';
import { SettingsPage } from './Settings';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let el: HTMLElement;

// The page's one observer: the test plays the browser telling which sections entered or left the watched part.
let observed: { callback: IntersectionObserverCallback; options?: IntersectionObserverInit; targets: Element[] } | null = null;
class FakeObserver {
  constructor(callback: IntersectionObserverCallback, options?: IntersectionObserverInit) {
    observed = { callback, options, targets: [] };
  }
  observe(t: Element) {
    observed!.targets.push(t);
  }
  disconnect() {}
  unobserve() {}
}
const scrollCalls: { target: string; how: unknown }[] = [];

beforeAll(async () => {
  await import('antd');
  vi.stubGlobal('IntersectionObserver', FakeObserver);
  Element.prototype.scrollTo = function (this: Element, how: unknown) {
    scrollCalls.push({ target: this.className, how });
  } as Element['scrollTo'];
  Element.prototype.scrollIntoView = function (this: Element, how: unknown) {
    scrollCalls.push({ target: (this as HTMLElement).dataset.section ?? this.className, how });
  } as Element['scrollIntoView'];
}, 30000);

afterEach(async () => {
  vi.useRealTimers();
  await act(async () => root?.unmount());
  root = null;
  observed = null;
  scrollCalls.length = 0;
  document.body.innerHTML = '';
  setTransport(null);
  setFeedback(null);
});

async function show(state?: unknown) {
  fakeBackend({
    list_providers: () => [],
    get_config: () => Promise.reject({ code: 'NOT_FOUND', message: 'x' }),
    list_tts_voices: () => [],
    get_system_info: () => ({ os: 'linux', arch: 'x86_64', app_version: '1.0.0', data_dir: '/home/me/.local/share/tz' }),
  });
  recordFeedback();
  const router = createMemoryRouter([{ path: '/settings', element: <SettingsPage /> }], {
    initialEntries: [{ pathname: '/settings', state }],
  });
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root!.render(<RouterProvider router={router} />));
}

const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const heading = () => el.querySelector('.settings-head')!.textContent;
const highlighted = () => el.querySelector('.settings-nav-item.active')!.textContent;
const section = (key: string) => el.querySelector(`[data-section="${key}"]`)!;
// The browser reports how much of each section is in the watched part now: the visible height in px (of a
// watched part 243 px high), 0 for a section whose edge only touches it (WebKit counts that as intersecting),
// -1 for one outside it.
const SECTION_HEIGHT: Record<string, number> = { provider: 1400, about: 540 };
const report = (inView: Record<string, number>) =>
  act(async () =>
    observed!.callback(
      Object.entries(inView).map(
        ([key, px]) =>
          ({
            target: section(key),
            isIntersecting: px >= 0,
            intersectionRect: { height: Math.max(px, 0) },
            boundingClientRect: { height: SECTION_HEIGHT[key] },
            rootBounds: { height: 243 },
          }) as unknown as IntersectionObserverEntry,
      ),
      {} as IntersectionObserver,
    ),
  );
const clickSection = (title: string) =>
  act(async () => ([...el.querySelectorAll('.settings-nav-item')].find((b) => b.textContent === title) as HTMLElement).click());

describe('settings page frame', () => {
  it('lists its sections, watches the upper part of the column and follows the scroll', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await show();
    expect(el.querySelector('.settings-nav-head')!.textContent).toBe('设置');
    expect([...el.querySelectorAll('.settings-nav-item')].map((b) => b.textContent)).toEqual(['AI 配置', '关于']);
    expect(heading()).toBe('设置 · AI 配置');
    expect(observed!.options).toMatchObject({ rootMargin: '0px 0px -55% 0px' });
    expect([observed!.options!.threshold].flat()[0]).toBe(0);
    expect(observed!.targets.map((t) => (t as HTMLElement).dataset.section)).toEqual(['provider', 'about']);

    await report({ provider: -1, about: 243 });
    expect(heading()).toBe('设置 · 关于');
    await report({ provider: 120 });
    // Both show: the topmost wins.
    expect(highlighted()).toBe('AI 配置');
    // Scrolled back until the section above only touches the watched part, or shows a sliver of it: it does not
    // count, the section below it is the active one.
    for (const sliver of [0, 0.5, 3]) {
      await report({ provider: 120, about: 123 });
      await report({ provider: sliver, about: 243 });
      expect(heading()).toBe('设置 · 关于');
    }
    // A strip that is a real share of the watched part counts.
    await report({ provider: -1, about: 243 });
    await report({ provider: 30 });
    expect(highlighted()).toBe('AI 配置');
  });

  it('a click scrolls its section up and keeps the scroll-spy quiet for 600 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await show();
    await clickSection('关于');
    expect(heading()).toBe('设置 · 关于');
    expect(scrollCalls).toEqual([{ target: 'settings-body', how: expect.objectContaining({ behavior: 'smooth' }) }]);
    await pass(599);
    await report({ provider: 200, about: -1 });
    expect(highlighted()).toBe('关于');
    await pass(1);
    // The scroll ends with "关于" at the top of the column: "AI 配置" above it only touches the watched part.
    await report({ provider: 0, about: 243 });
    expect(heading()).toBe('设置 · 关于');
    await report({ provider: 200, about: 43 });
    expect(highlighted()).toBe('AI 配置');
  });

  it('arriving to configure a provider lands on "AI 配置" and the smooth scroll does not move the highlight', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await show({ providerKind: 'image' });
    await report({ provider: -1, about: 243 });
    expect(highlighted()).toBe('AI 配置');
    await pass(149);
    expect(scrollCalls).toEqual([]);
    await pass(1);
    expect(scrollCalls).toEqual([{ target: 'provider', how: { behavior: 'smooth', block: 'start' } }]);
    await pass(999);
    await report({ provider: -1, about: 243 });
    expect(highlighted()).toBe('AI 配置');
    await pass(1);
    await report({ provider: -1, about: 243 });
    expect(highlighted()).toBe('关于');
  });

  it('an empty provider kind is an ordinary visit', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await show({ providerKind: '' });
    await pass(200);
    expect(scrollCalls).toEqual([]);
    await report({ provider: -1, about: 243 });
    expect(highlighted()).toBe('关于');
  });
});
