import { beforeEach, describe, expect, it } from 'vitest';
import type { ApiProvider, Chapter } from '../api/types';
import { isRailItemActive, RAIL_ITEMS, visibleRailItems } from '../layouts/RailLayout';
import { useAiOutputStore } from '../store/ai';
import { storedTheme, useAppStore } from '../store/app';
import { pickProvider, useBackgroundRunStore } from '../store/misc';
import { groupByVolume } from './volumes';
import { contentCapabilities, isFootageKind, visualKindsFor } from './contentTypes';
import { onboardingSteps } from './onboarding';
import { THEME_KEY } from './storage';

beforeEach(() => localStorage.clear());

describe('onboarding steps', () => {
  it.each([
    [false, false, [false, false, false], [true, false, false]],
    [false, true, [false, true, false], [true, false, false]],
    [true, false, [true, false, false], [false, true, false]],
    [true, true, [true, true, false], [false, false, true]],
  ])('providers %s, works %s', (providers, works, done, current) => {
    const steps = onboardingSteps(providers, works);
    expect(steps.map((s) => s.done)).toEqual(done);
    expect(steps.map((s) => s.current)).toEqual(current);
    expect(steps.map((s) => s.target)).toEqual(['/settings', '/outline', '/workspace']);
  });
});

describe('theme', () => {
  it('cycles light → system → dark → light and stores each step', () => {
    useAppStore.setState({ theme: 'light' });
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      useAppStore.getState().toggleTheme();
      seen.push(localStorage.getItem(THEME_KEY)!);
    }
    expect(seen).toEqual(['system', 'dark', 'light']);
  });

  it.each([
    [null, 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['blue', 'light'],
  ])('stored %s reads as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    expect(storedTheme()).toBe(expected);
  });
});

describe('rail', () => {
  it.each([
    ['/outline', '写作'],
    ['/story-setup', '写作'],
    ['/import-export', '书架'],
    ['/library', '书架'],
    ['/topic', null],
  ])('%s lights up %s', (path, title) => {
    const active = RAIL_ITEMS.filter((i) => isRailItemActive(i, path)).map((i) => i.title);
    expect(active).toEqual(title ? [title] : []);
  });

  it.each([
    [null, true],
    ['novel', true],
    ['kids', true],
    ['product', false],
    ['science_video', false],
  ])('story bible entry for a work of type %s shown: %s', (type, shown) => {
    expect(visibleRailItems(type).some((i) => i.title === '设定集')).toBe(shown);
  });
});

describe('AI output slots', () => {
  it('keeps streamed text on an empty done and replaces it on a done with text', () => {
    const s = useAiOutputStore.getState();
    s.startWorkspace({ mode: 'snippet', action: '续写' });
    s.appendWorkspace('ab');
    s.appendWorkspace('c');
    s.finishWorkspace('');
    expect(useAiOutputStore.getState().workspace).toMatchObject({ output: 'abc', generating: false });
    s.appendWorkspace('ignored after finishing');
    expect(useAiOutputStore.getState().workspace.output).toBe('abc');
    s.startWorkspace({ mode: 'snippet', action: '续写' });
    s.appendWorkspace('x');
    s.finishWorkspace('final');
    expect(useAiOutputStore.getState().workspace.output).toBe('final');
  });
});

describe('helpers', () => {
  const p = (id: number, kind: string, is_default = false, enabled = false) =>
    ({ id, kind, is_default, enabled }) as ApiProvider;

  it('pickProvider prefers the default, then the first enabled, then the first', () => {
    const list = [p(1, 'chat'), p(2, 'chat', false, true), p(3, 'image', true), p(4, 'chat', true)];
    expect(pickProvider(list, 'chat')?.id).toBe(4);
    expect(pickProvider([p(1, 'chat'), p(2, 'chat', false, true)], 'chat')?.id).toBe(2);
    expect(pickProvider([p(1, 'video'), p(2, 'video')], 'video')?.id).toBe(1);
    expect(pickProvider(list)?.id).toBe(3);
    expect(pickProvider([], 'chat')).toBeUndefined();
  });

  it('groupByVolume orders volumes by their first chapter and keeps chapter order', () => {
    const c = (id: number, volume: string) => ({ id, volume }) as Chapter;
    const groups = groupByVolume([c(1, 'B'), c(2, 'A'), c(3, 'B'), c(4, '')]);
    expect(groups.map((g) => [g.volume, g.chapters.map((x) => x.id)])).toEqual([
      ['B', [1, 3]],
      ['A', [2]],
      ['', [4]],
    ]);
  });

  it('content-type helpers fall back to novel', () => {
    expect(contentCapabilities('unknown')).toEqual(contentCapabilities('novel'));
    expect(visualKindsFor('novel')).toEqual([]);
    expect(isFootageKind(' 实拍 ')).toBe(true);
    expect(isFootageKind('图表')).toBe(false);
  });

  it('background runs ignore a second start while running and count tokens', async () => {
    const store = useBackgroundRunStore.getState();
    let release!: (v: unknown) => void;
    store.run('k', () => new Promise((r) => (release = r)));
    store.run('k', async () => 'second');
    await Promise.resolve();
    release('first');
    await new Promise((r) => setTimeout(r, 0));
    expect(useBackgroundRunStore.getState().results.k).toEqual({ ok: true, value: 'first', token: 1 });
    store.run('k', async () => {
      throw 'bad';
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(useBackgroundRunStore.getState().results.k).toEqual({ ok: false, error: 'bad', token: 2 });
  });
});
