import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CLOSE_BEHAVIOR_KEY } from './storage';
import { chooseClose, onCloseRequested } from './closeBehavior';
import { storedCloseBehavior, usePrefsStore } from '../store/prefs';

function actions() {
  return { hide: vi.fn(async () => null), exit: vi.fn(async () => null), ask: vi.fn() };
}

beforeEach(() => localStorage.clear());

describe('close request', () => {
  it.each([
    ['minimize', 'hide'],
    ['exit', 'exit'],
    ['ask', 'ask'],
  ] as const)('with %s stored it runs %s only', (behavior, expected) => {
    const a = actions();
    onCloseRequested(behavior, a);
    for (const k of ['hide', 'exit', 'ask'] as const) expect(a[k]).toHaveBeenCalledTimes(k === expected ? 1 : 0);
  });

  it('ignores a failing hide or exit', async () => {
    const a = { hide: vi.fn(() => Promise.reject('refused')), exit: vi.fn(() => Promise.reject('refused')), ask: vi.fn() };
    onCloseRequested('minimize', a);
    onCloseRequested('exit', a);
    await Promise.resolve();
    expect(a.ask).not.toHaveBeenCalled();
  });
});

describe('close dialog choices', () => {
  it('minimize with remember stores "minimize" and hides', () => {
    const a = actions();
    chooseClose('minimize', true, usePrefsStore.getState().setCloseBehavior, a);
    expect(localStorage.getItem(CLOSE_BEHAVIOR_KEY)).toBe('minimize');
    expect(usePrefsStore.getState().closeBehavior).toBe('minimize');
    expect(a.hide).toHaveBeenCalledTimes(1);
    expect(a.exit).not.toHaveBeenCalled();
  });

  it('exit without remember keeps asking and exits', () => {
    usePrefsStore.getState().setCloseBehavior('ask');
    const a = actions();
    chooseClose('exit', false, usePrefsStore.getState().setCloseBehavior, a);
    expect(localStorage.getItem(CLOSE_BEHAVIOR_KEY)).toBe('ask');
    expect(a.exit).toHaveBeenCalledTimes(1);
  });

  it.each([
    [null, 'ask'],
    ['exit', 'exit'],
    ['minimize', 'minimize'],
    ['hide', 'ask'],
    ['', 'ask'],
  ])('stored %s reads as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem(CLOSE_BEHAVIOR_KEY, stored);
    expect(storedCloseBehavior()).toBe(expected);
  });
});
