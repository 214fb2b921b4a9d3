import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type EventCallback, type Transport } from '../api/transport';
import { setFeedback } from '../lib/feedback';
import { useBookGenStore } from '../store/misc';
import { useAppUpdater, type AppUpdater } from './useAppUpdater';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Handler = (args: Record<string, unknown>) => unknown;

function fakeShell(ops: Record<string, Handler>) {
  const listeners = new Map<string, Set<EventCallback>>();
  const calls: string[] = [];
  const t: Transport = {
    name: 'ipc',
    invoke: async () => null,
    listen: async (event, cb) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(cb);
      return () => listeners.get(event)?.delete(cb);
    },
    service: async (service, op, args) => {
      const name = `${service}.${op}`;
      calls.push(name);
      const h = ops[name];
      if (!h) throw `shell operation ${name} is not available`;
      return h(args ?? {});
    },
    convertFileSrc: (p) => p,
  };
  setTransport(t);
  const emit = (event: string, payload: unknown) => {
    for (const cb of listeners.get(event) ?? []) cb({ event, id: 0, payload });
  };
  return { calls, emit };
}

function feedback() {
  const seen: { kind: string; args: unknown }[] = [];
  const rec = (kind: string) => (args: unknown) => {
    seen.push({ kind, args });
  };
  setFeedback({
    message: { success: rec('message.success'), warning: rec('message.warning') } as never,
    notification: { success: rec('notification.success'), destroy: rec('notification.destroy') } as never,
    modal: { confirm: rec('modal.confirm'), error: rec('modal.error') } as never,
  });
  return seen;
}

let root: Root | null = null;
let latest: AppUpdater;
function Probe() {
  latest = useAppUpdater();
  return null;
}
async function mount() {
  const el = document.createElement('div');
  root = createRoot(el);
  await act(async () => root!.render(<Probe />));
}
const flush = () => act(async () => {});

beforeEach(() => vi.useFakeTimers());
afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  vi.useRealTimers();
  setTransport(null);
  setFeedback(null);
  useBookGenStore.getState().reset();
});

describe('update checks', () => {
  it.each([
    ['manual', true, [{ kind: 'message.success', args: '当前已是最新版本' }]],
    ['automatic', false, []],
  ])('%s check with no update', async (_n, manual, expected) => {
    fakeShell({ 'updater.check': () => null });
    const seen = feedback();
    await mount();
    if (manual) await act(() => latest.checkForUpdate({ manual: true }));
    else await act(async () => vi.advanceTimersByTime(5000));
    await flush();
    expect(latest.phase).toBe('idle');
    expect(seen).toEqual(expected);
  });
});

describe('download', () => {
  it('shows 0 % while the total is unknown and 100 % when finished, then announces once per version', async () => {
    let finish!: () => void;
    const shell = fakeShell({
      'updater.check': () => ({ version: '2.0.0', body: 'notes' }),
      'updater.download': () => new Promise<null>((r) => (finish = () => r(null))),
    });
    const seen = feedback();
    await mount();
    const check = latest.checkForUpdate();
    await flush();
    expect(latest.phase).toBe('downloading');
    await act(async () => {
      shell.emit('tz://update-progress', { phase: 'started', contentLength: null });
      shell.emit('tz://update-progress', { phase: 'progress', chunkLength: 500 });
    });
    expect(latest.progress).toBe(0);
    await act(async () => {
      shell.emit('tz://update-progress', { phase: 'finished' });
      finish();
    });
    await act(() => check);
    expect(latest).toMatchObject({ phase: 'ready', progress: 100, newVersion: '2.0.0', body: 'notes' });
    expect(seen.filter((s) => s.kind === 'notification.success')).toHaveLength(1);
    expect(seen[0].args).toMatchObject({
      key: 'tessalycomic-update-ready',
      message: '新版本 v2.0.0 已就绪',
      description: '更新已下载完成，重启应用即可生效。',
      duration: 0,
      placement: 'bottomRight',
    });

    // The periodic check downloads the same version again without a second notice.
    const again = latest.checkForUpdate();
    await flush();
    await act(async () => finish());
    await act(() => again);
    expect(latest.phase).toBe('ready');
    expect(seen.filter((s) => s.kind === 'notification.success')).toHaveLength(1);
  });

  it('returns to available with the error when the download fails', async () => {
    fakeShell({
      'updater.check': () => ({ version: '2.0.0' }),
      'updater.download': () => Promise.reject('disk full'),
    });
    feedback();
    await mount();
    await act(() => latest.checkForUpdate());
    expect(latest).toMatchObject({ phase: 'available', error: 'disk full', body: '' });
  });
});

describe('install and relaunch', () => {
  async function ready(install: Handler) {
    const shell = fakeShell({
      'updater.check': () => ({ version: '2.0.0' }),
      'updater.download': () => null,
      'updater.install': install,
      'process.relaunch': () => null,
    });
    const seen = feedback();
    await mount();
    await act(() => latest.checkForUpdate());
    expect(latest.phase).toBe('ready');
    seen.length = 0;
    return { shell, seen };
  }

  it('asks first while whole-book generation runs; the danger button installs and relaunches', async () => {
    const { shell, seen } = await ready(() => null);
    useBookGenStore.getState().setProgress({ current: 1, total: 3, title: 't' });
    await act(() => latest.installAndRelaunch());
    expect(shell.calls).not.toContain('updater.install');
    expect(seen).toHaveLength(1);
    const cfg = seen[0].args as { title: string; okText: string; cancelText: string; onOk: () => void };
    expect(cfg).toMatchObject({ title: '正在生成全本，确定现在重启更新？', okText: '仍然重启更新', cancelText: '稍后' });
    expect(latest.phase).toBe('ready');
    await act(async () => cfg.onOk());
    // The restart first stores what the pages owe (a module loaded on demand).
    await vi.waitFor(() => expect(shell.calls.slice(-2)).toEqual(['updater.install', 'process.relaunch']));
  });

  it('an install failure shows the error dialog and returns to ready', async () => {
    const { seen } = await ready(() => Promise.reject('bad signature'));
    await act(() => latest.installAndRelaunch());
    expect(latest).toMatchObject({ phase: 'ready', error: 'bad signature' });
    expect(seen.map((s) => s.kind)).toEqual(['notification.destroy', 'modal.error']);
    expect(seen[1].args).toMatchObject({ title: '更新安装失败', content: 'bad signature', okText: '知道了' });
  });
});
