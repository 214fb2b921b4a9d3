import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { setFeedback } from '../lib/feedback';
import { argsOf, recordFeedback } from '../test/recordFeedback';
import { useLoad, type Loaded, type LoadOptions } from './useLoad';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A call whose answer the test gives when it wants.
interface Pending {
  arg: number;
  resolve: (v: string) => void;
  reject: (e: unknown) => void;
}

let root: Root | null = null;
let el: HTMLElement | null = null;

// The error messages shown and the titles of the dialogs opened, read when used.
function feedback() {
  const seen = recordFeedback();
  return {
    get errors() {
      return argsOf<string>(seen, 'message.error');
    },
    get dialogs() {
      return argsOf<{ title: string }>(seen, 'modal.confirm').map((c) => c.title);
    },
  };
}

async function mount(options: LoadOptions<string> = {}) {
  const calls: Pending[] = [];
  const view: { current: Loaded<string> | null; setArg: (n: number) => void } = { current: null, setArg: () => {} };
  function Probe() {
    const [arg, setArg] = useState(1);
    view.setArg = setArg;
    view.current = useLoad(
      () => new Promise<string>((resolve, reject) => calls.push({ arg, resolve, reject })),
      [arg],
      options,
    );
    return null;
  }
  el = document.createElement('div');
  root = createRoot(el);
  await act(async () => root!.render(<Probe />));
  return { calls, view };
}

const settle = (f: () => void) => act(async () => f());

afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  el = null;
  setFeedback(null);
});

describe('useLoad', () => {
  it('is loading from the start, keeps the answer and loads again on a dependency change', async () => {
    const { calls, view } = await mount({ initial: 'none' });
    expect(view.current).toMatchObject({ data: 'none', loading: true, error: null });
    await settle(() => calls[0].resolve('one'));
    expect(view.current).toMatchObject({ data: 'one', loading: false });

    await settle(() => view.setArg(2));
    expect(calls.map((c) => c.arg)).toEqual([1, 2]);
    // The answer for the old dependency is not shown as the answer for the new one.
    expect(view.current).toMatchObject({ data: 'none', loading: true });
    await settle(() => calls[1].resolve('two'));
    expect(view.current).toMatchObject({ data: 'two', loading: false });
  });

  it('keeps the previous answer during a dependency change when asked to', async () => {
    const { calls, view } = await mount({ keep: true });
    await settle(() => calls[0].resolve('one'));
    await settle(() => view.setArg(2));
    expect(view.current).toMatchObject({ data: 'one', loading: true });
  });

  it('drops an answer that arrives after a newer call started', async () => {
    const { calls, view } = await mount();
    await settle(() => view.setArg(2));
    await settle(() => calls[1].resolve('new'));
    await settle(() => calls[0].resolve('old'));
    expect(view.current).toMatchObject({ data: 'new', loading: false });
    await settle(() => calls[0].reject(new Error('late failure')));
    expect(view.current!.error).toBeNull();
  });

  it('reload keeps the shown answer until the new one arrives', async () => {
    const { calls, view } = await mount();
    await settle(() => calls[0].resolve('one'));
    let done = false;
    await settle(() => void view.current!.reload().then(() => (done = true)));
    expect(view.current).toMatchObject({ data: 'one', loading: true });
    expect(calls.map((c) => c.arg)).toEqual([1, 1]);
    await settle(() => calls[1].resolve('again'));
    expect(view.current).toMatchObject({ data: 'again', loading: false });
    expect(done).toBe(true);
  });

  it('reports a failure, keeps the last answer and clears the error on the next success', async () => {
    const seen = feedback();
    const { calls, view } = await mount();
    await settle(() => calls[0].resolve('one'));
    await settle(() => void view.current!.reload());
    await settle(() => calls[1].reject({ code: 'IO_ERROR', message: '磁盘已满' }));
    expect(view.current).toMatchObject({ data: 'one', loading: false, error: { code: 'IO_ERROR', message: '磁盘已满' } });
    expect(seen.errors).toEqual(['磁盘已满']);
    await settle(() => void view.current!.reload());
    await settle(() => calls[2].resolve('two'));
    expect(view.current).toMatchObject({ data: 'two', error: null });
  });

  it('opens the missing-setting dialog in place of a message', async () => {
    const seen = feedback();
    const { calls } = await mount();
    await settle(() => calls[0].reject({ code: 'PROVIDER_NOT_CONFIGURED', message: 'm', kind: 'chat' }));
    expect(seen).toEqual({ errors: [], dialogs: ['尚未配置聊天供应商'] });
  });

  it.each([
    ['stays silent', { report: false }, []],
    ['shows a plain message without dialogs', { report: { dialogs: false } }, ['m']],
  ] as const)('%s when told so', async (_name, options, errors) => {
    const seen = feedback();
    const { calls, view } = await mount(options);
    await settle(() => calls[0].reject({ code: 'PROVIDER_NOT_CONFIGURED', message: 'm', kind: 'chat' }));
    expect(seen).toEqual({ errors, dialogs: [] });
    expect(view.current!.error).toMatchObject({ code: 'PROVIDER_NOT_CONFIGURED' });
  });

  it('neither keeps nor reports an answer that arrives after the unmount', async () => {
    const seen = feedback();
    const { calls, view } = await mount({ initial: 'none' });
    await act(async () => root!.unmount());
    root = null;
    await settle(() => calls[0].reject(new Error('gone')));
    expect(seen.errors).toEqual([]);
    expect(view.current).toMatchObject({ data: 'none', loading: true });
  });
});
