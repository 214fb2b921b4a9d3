import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setTransport, type EventCallback, type Transport } from '../api/transport';
import { loadKit } from '../lib/kit';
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
    expect(requests).toEqual(['process.exit(0)']);

    await act(async () => fire());
    expect(requests).toEqual(['process.exit(0)', 'process.exit(0)']);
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
