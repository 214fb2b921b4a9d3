import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadKit } from '../lib/kit';
import { NativeTitleTooltips } from './NativeTitleTooltips';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;

// The tooltip comes with the component library; loaded here, it shows on the timer alone.
beforeAll(() => loadKit(), 120_000);

beforeEach(async () => {
  vi.useFakeTimers();
  // The tooltip measures its anchor; jsdom has no layout to observe.
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  document.body.innerHTML =
    '<button id="a" title="最小化"><span id="a-icon">x</span></button><button id="b" title="" aria-label="keep"></button><div id="plain"></div><div id="host"></div>';
  root = createRoot(document.getElementById('host')!);
  await act(async () => root!.render(<NativeTitleTooltips />));
});
afterEach(async () => {
  await act(async () => root?.unmount());
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const over = (id: string) => document.getElementById(id)!.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
const tip = () => document.querySelector('.ant-tooltip:not(.ant-tooltip-hidden)')?.textContent ?? null;

describe('native title tooltips', () => {
  it('moves the title aside and shows it after 150 ms', async () => {
    await act(async () => over('a-icon'));
    const a = document.getElementById('a')!;
    expect(a.hasAttribute('title')).toBe(false);
    expect([a.getAttribute('data-native-title'), a.getAttribute('aria-label')]).toEqual(['最小化', '最小化']);
    await act(async () => vi.advanceTimersByTime(149));
    expect(tip()).toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(tip()).toBe('最小化');
  });

  it.each([
    ['a mouse press', () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
    ['a wheel movement', () => document.body.dispatchEvent(new WheelEvent('wheel', { bubbles: true }))],
    ['leaving the window', () => document.dispatchEvent(new MouseEvent('mouseout', { relatedTarget: null }))],
    ['moving to an element without a title', () => over('plain')],
  ])('%s closes it', async (_n, act2) => {
    await act(async () => over('a'));
    await act(async () => vi.advanceTimersByTime(150));
    expect(tip()).toBe('最小化');
    await act(async () => act2());
    await act(async () => vi.advanceTimersByTime(500));
    expect(tip()).toBeNull();
  });

  it('an empty title keeps an existing label and shows nothing', async () => {
    await act(async () => over('b'));
    await act(async () => vi.advanceTimersByTime(500));
    const b = document.getElementById('b')!;
    expect([b.hasAttribute('title'), b.getAttribute('aria-label')]).toEqual([false, 'keep']);
    expect(tip()).toBeNull();
  });
});
