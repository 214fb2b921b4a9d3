import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { setTransport, type Transport } from '../api/transport';
import type { AppUpdater, UpdatePhase } from '../hooks/useAppUpdater';
import { UpdateBadge, updatePill } from './UpdateBadge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let el: HTMLElement;

// The pills of an update under way come in a chunk of their own; loaded here, they render at once.
beforeAll(() => updatePill.load());

afterEach(async () => {
  await act(async () => root?.unmount());
  el?.remove();
  root = null;
  setTransport(null);
});

async function show(phase: UpdatePhase, newVersion: string | null, progress = 0) {
  setTransport({
    name: 'ipc',
    invoke: async () => null,
    listen: async () => () => {},
    service: async () => '1.1.0',
    convertFileSrc: (p) => p,
  } as Transport);
  const updater: AppUpdater = {
    phase,
    newVersion,
    body: '',
    progress,
    error: null,
    checkForUpdate: vi.fn(async () => {}),
    installAndRelaunch: vi.fn(async () => {}),
  };
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root!.render(<UpdateBadge updater={updater} />));
  await act(async () => (el.firstElementChild as HTMLElement | null)?.click());
  return { text: el.textContent, updater };
}

describe('update badge', () => {
  it.each([
    ['ready', '2.0.0', 0, 'v2.0.0 · 重启更新', 'install', undefined],
    ['installing', '2.0.0', 0, '安装中…', null, undefined],
    ['downloading', '2.0.0', 42, 'v2.0.0 42%', null, undefined],
    ['available', '2.0.0', 0, 'v2.0.0', 'check', undefined],
    ['idle', null, 0, '', 'check', { manual: true }],
    ['checking', null, 0, '', null, undefined],
  ] as const)('%s', async (phase, version, progress, text, click, args) => {
    const { text: shown, updater } = await show(phase, version, progress);
    expect(shown).toBe(text);
    expect(vi.mocked(updater.installAndRelaunch).mock.calls.length).toBe(click === 'install' ? 1 : 0);
    const checks = vi.mocked(updater.checkForUpdate).mock.calls;
    expect(checks.map((c) => c[0])).toEqual(click === 'check' ? [args] : []);
  });
});
