import { afterEach, describe, expect, it } from 'vitest';
import { setTransport, type Transport } from '../api/transport';
import { setFeedback } from '../lib/feedback';
import { useStoryboardGenStore } from './ai';

afterEach(() => {
  setTransport(null);
  setFeedback(null);
  useStoryboardGenStore.setState({ generatingChapterId: null, completed: null });
});

function setup(drafts: () => Promise<unknown>, cancel: () => Promise<unknown> = async () => null) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  setTransport({
    name: 'ipc',
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      if (cmd === 'ai_generate_storyboard') {
        await gate;
        return drafts();
      }
      if (cmd === 'save_storyboard_from_draft') return [{ id: 1 }, { id: 2 }, { id: 3 }];
      if (cmd === 'cancel_ai_storyboard') return cancel();
      return null;
    },
    listen: async () => () => {},
    service: async () => null,
    convertFileSrc: (p) => p,
  } as Transport);
  const seen: [string, string][] = [];
  const rec = (kind: string) => (text: string) => {
    seen.push([kind, text]);
  };
  setFeedback({
    message: { success: rec('success'), warning: rec('warning'), info: rec('info'), error: rec('error') } as never,
    notification: {} as never,
    modal: {} as never,
  });
  return { calls, seen, release };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('storyboard generation', () => {
  it('a second start while one runs only warns; the first saves its drafts and counts a completion', async () => {
    const { calls, seen, release } = setup(async () => [{ scene: 'a' }, { scene: 'b' }]);
    const store = useStoryboardGenStore.getState();
    store.start({ projectId: 1, chapterId: 10 });
    store.start({ projectId: 1, chapterId: 11, providerId: 4 });
    expect(seen).toEqual([['warning', '已有分镜在后台生成中，请稍候']]);
    release();
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(['ai_generate_storyboard', 'save_storyboard_from_draft']);
    expect(calls[0].args).toEqual({ request: { project_id: 1, chapter_id: 10 } });
    expect(calls[1].args).toMatchObject({ projectId: 1, chapterId: 10, replace: true });
    expect(seen[1]).toEqual(['success', '已生成 3 个分镜']);
    expect(useStoryboardGenStore.getState()).toMatchObject({ generatingChapterId: null, completed: { chapterId: 10, token: 1 } });
  });

  it.each([
    ['no drafts', async () => [], ['info', '未拆出分镜，可补充本章正文后重试']],
    ['a failure', () => Promise.reject({ code: 'PROVIDER_TIMEOUT', message: '请求超时' }), ['error', '请求超时']],
  ])('%s ends the run without saving', async (_n, drafts, message) => {
    const { calls, seen, release } = setup(drafts);
    useStoryboardGenStore.getState().start({ projectId: 1, chapterId: 10 });
    release();
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(['ai_generate_storyboard']);
    expect(seen).toEqual([message]);
    expect(useStoryboardGenStore.getState()).toMatchObject({ generatingChapterId: null, completed: null });
  });

  it('a stop reaches the running chapter; a stop that fails says why, and the run goes on', async () => {
    const { calls, seen, release } = setup(
      async () => [{ scene: 'a' }],
      () => Promise.reject({ code: 'DATABASE_ERROR', message: '数据库错误: locked' }),
    );
    const store = useStoryboardGenStore.getState();
    store.start({ projectId: 1, chapterId: 10 });
    store.stop();
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(['ai_generate_storyboard', 'cancel_ai_storyboard']);
    expect(calls[1].args).toEqual({ chapterId: 10 });
    expect(seen).toEqual([['error', '数据库错误: locked']]);
    expect(useStoryboardGenStore.getState().generatingChapterId).toBe(10);
    release();
    await settle();
  });
});
