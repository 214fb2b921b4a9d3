import { beforeEach, describe, expect, it, vi } from 'vitest';

type Loader = typeof import('./coverLoader');
let loader: Loader;

// Each test gets the module afresh: the queue and the kept covers are module state.
beforeEach(async () => {
  vi.resetModules();
  loader = await import('./coverLoader');
});

function deferredReads() {
  const pending = new Map<number, (url: string) => void>();
  const failing = new Map<number, (e: unknown) => void>();
  const read = vi.fn(
    (id: number) =>
      new Promise<string>((resolve, reject) => {
        pending.set(id, resolve);
        failing.set(id, reject);
      }),
  );
  return { read, pending, failing };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('cover reads of the shelf', () => {
  it('reads at most four at a time and starts the next when one ends', async () => {
    const { read, pending } = deferredReads();
    for (let id = 1; id <= 6; id++) loader.readCover(id, `c${id}.png`, () => {}, read);
    expect(read.mock.calls.map((c) => c[0])).toEqual([1, 2, 3, 4]);
    pending.get(2)!('data:2');
    await settle();
    expect(read.mock.calls.map((c) => c[0])).toEqual([1, 2, 3, 4, 5]);
  });

  it('a withdrawn request still waiting is never sent; one already sent hands nothing over', async () => {
    const { read, pending } = deferredReads();
    const got: (string | null)[] = [];
    const stops = [1, 2, 3, 4, 5].map((id) => loader.readCover(id, `c${id}.png`, (u) => got.push(u), read));
    stops[4](); // 5 was waiting
    stops[0](); // 1 was sent
    pending.get(1)!('data:1');
    await settle();
    expect(read.mock.calls.map((c) => c[0])).toEqual([1, 2, 3, 4]);
    expect(got).toEqual([]);
    pending.get(3)!('data:3');
    await settle();
    expect(got).toEqual(['data:3']);
  });

  it('a failed read gives none, and frees its place', async () => {
    const { read, failing } = deferredReads();
    const got: (string | null)[] = [];
    for (let id = 1; id <= 5; id++) loader.readCover(id, `c${id}.png`, (u) => got.push(u), read);
    failing.get(1)!(new Error('gone'));
    await settle();
    expect(got).toEqual([null]);
    expect(read).toHaveBeenCalledTimes(5);
  });

  it('keeps a read cover for its work and path only', async () => {
    const { read, pending } = deferredReads();
    loader.readCover(7, 'a.png', () => {}, read);
    pending.get(7)!('data:a');
    await settle();
    expect(loader.keptCover(7, 'a.png')).toBe('data:a');
    // A new cover of the same work is another picture.
    expect(loader.keptCover(7, 'b.png')).toBeUndefined();
    expect(loader.keptCover(8, 'a.png')).toBeUndefined();
  });
});
