import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type EventCallback, type Transport } from '../api/transport';
import { loadKit } from '../lib/kit';
import { registerPendingSaves } from '../lib/pendingSaves';
import { CLOSE_BEHAVIOR_KEY } from '../lib/storage';
import { usePrefsStore } from '../store/prefs';
import { CloseBehaviorDialog } from './CloseBehaviorDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;

// The dialog comes with the component library; loaded here, it opens within the request's own update.
beforeAll(() => loadKit(), 120_000);
let requests: string[] = [];
let fire: () => void = () => {};

async function mount() {
  requests = [];
  let handler: EventCallback | null = null;
  const t: Transport = {
    name: 'ipc',
    invoke: async () => null,
    listen: async (event, cb) => {
      if (event === 'close-requested') handler = cb;
      return () => (handler = null);
    },
    service: async (service, op, args) => {
      requests.push(`${service}.${op}${args && 'code' in args ? `(${args.code})` : ''}`);
      return null;
    },
    convertFileSrc: (p) => p,
  };
  setTransport(t);
  fire = () => handler?.({ event: 'close-requested', id: 1, payload: null });
  const el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root!.render(<CloseBehaviorDialog />));
}

const dialog = () => document.querySelector('.ant-modal-wrap:not([style*="display: none"]) .ant-modal');
const button = (text: string) =>
  [...document.querySelectorAll('.ant-modal button')].find((b) => b.textContent?.replace(/\s/g, '') === text) as HTMLElement;

beforeEach(() => {
  localStorage.clear();
  usePrefsStore.setState({ closeBehavior: 'ask' });
});
afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  setTransport(null);
});

describe('close-behaviour dialog', () => {
  it('remembering "退出程序" stores exit; the next request exits without asking', async () => {
    await mount();
    await act(async () => fire());
    expect(dialog()?.textContent).toContain('关闭 TessalyAI漫剧创作');
    await act(async () => (document.querySelector('.ant-modal input[type=checkbox]') as HTMLElement).click());
    await act(async () => button('退出程序').click());
    expect(localStorage.getItem(CLOSE_BEHAVIOR_KEY)).toBe('exit');
    await vi.waitFor(() => expect(requests).toEqual(['process.exit(0)']));

    await act(async () => fire());
    await vi.waitFor(() => expect(requests).toEqual(['process.exit(0)', 'process.exit(0)']));
  });

  it('an exit waits for the save a page owes; one that fails asks before ending', async () => {
    usePrefsStore.setState({ closeBehavior: 'exit' });
    await mount();
    const flushes: ((ok: boolean) => void)[] = [];
    const stop = registerPendingSaves({ flush: () => new Promise<boolean>((r) => flushes.push(r)), hide: () => {} });
    try {
      await act(async () => fire());
      await vi.waitFor(() => expect(flushes).toHaveLength(1), { timeout: 5000 });
      expect(requests).toEqual([]);
      await act(async () => flushes[0](true));
      await vi.waitFor(() => expect(requests).toEqual(['process.exit(0)']));

      // The save fails: nothing ends until the user says so.
      await act(async () => fire());
      await vi.waitFor(() => expect(flushes).toHaveLength(2), { timeout: 5000 });
      await act(async () => flushes[1](false));
      await vi.waitFor(() => expect(dialog()?.textContent).toContain('最近的修改没能保存'));
      expect(requests).toEqual(['process.exit(0)']);
      await act(async () => button('仍然退出').click());
      await vi.waitFor(() => expect(requests).toEqual(['process.exit(0)', 'process.exit(0)']));
    } finally {
      stop();
    }
  });

  it('the box is unticked each time the dialog opens; 取消 changes nothing', async () => {
    await mount();
    await act(async () => fire());
    await act(async () => (document.querySelector('.ant-modal input[type=checkbox]') as HTMLElement).click());
    await act(async () => button('取消').click());
    await act(async () => fire());
    expect((document.querySelector('.ant-modal input[type=checkbox]') as HTMLInputElement).checked).toBe(false);
    await act(async () => button('最小化到托盘').click());
    expect(localStorage.getItem(CLOSE_BEHAVIOR_KEY)).toBeNull();
    expect(requests).toEqual(['window.hide']);
  });
});
