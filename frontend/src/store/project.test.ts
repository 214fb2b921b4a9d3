import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Transport } from '../api/transport';

// The store restores once per page load, so each case loads fresh modules.
async function load(config: (key: string) => Promise<unknown>, getProject: (id: number) => Promise<unknown>) {
  vi.resetModules();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const t: Transport = {
    name: 'ipc',
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      if (cmd === 'get_config') return config(args.key as string);
      if (cmd === 'get_project') return getProject(args.id as number);
      return Promise.resolve(null);
    },
    listen: async () => () => {},
    service: async () => null,
    convertFileSrc: (p) => p,
  };
  (await import('../api/transport')).setTransport(t);
  const { useProjectStore } = await import('./project');
  return { useProjectStore, calls };
}

const work = (id: number) => ({ id, title: 'w' });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('restore of the last work', () => {
  it.each([
    ['absent', null],
    ['empty', ''],
    ['not a number', 'abc'],
    ['zero', '0'],
    ['negative', '-3'],
  ])('last_project_id %s leaves no current work', async (_n, stored) => {
    const { useProjectStore, calls } = await load(async () => stored, async (id) => work(id));
    await useProjectStore.getState().restore();
    expect(useProjectStore.getState()).toMatchObject({ currentProject: null, currentProjectId: null, restored: true });
    expect(calls.map((c) => c.cmd)).toEqual(['get_config']);
  });

  it('a work that no longer exists leaves no current work', async () => {
    const { useProjectStore } = await load(
      async () => '7',
      () => Promise.reject({ code: 'NOT_FOUND', message: '作品不存在' }),
    );
    await useProjectStore.getState().restore();
    expect(useProjectStore.getState()).toMatchObject({ currentProjectId: null, restored: true });
  });

  it('makes the stored work current without writing the key again, once per page load', async () => {
    const { useProjectStore, calls } = await load(async () => '7', async (id) => work(id));
    await useProjectStore.getState().restore();
    await useProjectStore.getState().restore();
    expect(useProjectStore.getState()).toMatchObject({ currentProjectId: 7, currentProject: work(7), restored: true });
    expect(calls.map((c) => c.cmd)).toEqual(['get_config', 'get_project']);
  });

  it.each([
    ['picks another work', (s: { setCurrentProject: (p: never) => void }) => s.setCurrentProject(work(9) as never), 9],
    ['leaves the work', (s: { clearCurrentProject: () => void }) => s.clearCurrentProject(), null],
  ])('a user who %s while the remembered work loads keeps that choice', async (_n, act, expected) => {
    let answer: (w: unknown) => void = () => {};
    const { useProjectStore } = await load(
      async () => '7',
      () => new Promise((resolve) => (answer = resolve)),
    );
    const done = useProjectStore.getState().restore();
    await vi.advanceTimersByTimeAsync(0);
    act(useProjectStore.getState() as never);
    answer(work(7));
    await done;
    expect(useProjectStore.getState()).toMatchObject({ currentProjectId: expected, restored: true });
  });

  it.each([
    ['get_config', () => new Promise(() => {}), async (id: number) => work(id)],
    ['get_project', async () => '7', () => new Promise(() => {})],
  ])('a %s that never answers gives up after 8 seconds', async (_n, config, getProject) => {
    const { useProjectStore } = await load(config, getProject);
    const done = useProjectStore.getState().restore();
    await vi.advanceTimersByTimeAsync(7999);
    expect(useProjectStore.getState().restored).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(useProjectStore.getState()).toMatchObject({ currentProjectId: null, restored: true });
  });
});
