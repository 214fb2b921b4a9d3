import { describe, expect, it } from 'vitest';
import { sharedRead } from './sharedRead';

// A read whose answers the test gives by hand, counting the calls made.
function manualRead() {
  const calls: { key: number; answer: (v: string) => void; fail: (e: unknown) => void }[] = [];
  const read = (key: number) =>
    new Promise<string>((answer, fail) => {
      calls.push({ key, answer, fail });
    });
  return { calls, read };
}

describe('reads shared while on their way', () => {
  it('callers of the same key at the same moment share one call and its answer; other keys and later callers read anew', async () => {
    const m = manualRead();
    const read = sharedRead(m.read);
    const a = read(1);
    const b = read(1);
    const other = read(2);
    expect(m.calls.map((c) => c.key)).toEqual([1, 2]);
    m.calls[0].answer('one');
    m.calls[1].answer('two');
    expect(await a).toBe('one');
    expect(await b).toBe('one');
    expect(await other).toBe('two');
    const later = read(1);
    expect(m.calls).toHaveLength(3);
    m.calls[2].answer('one again');
    expect(await later).toBe('one again');
  });

  it('a failed read fails every caller that shared it, and the next caller reads again', async () => {
    const m = manualRead();
    const read = sharedRead(m.read);
    const a = read(1);
    const b = read(1);
    m.calls[0].fail(new Error('busy'));
    await expect(a).rejects.toThrow('busy');
    await expect(b).rejects.toThrow('busy');
    const again = read(1);
    expect(m.calls).toHaveLength(2);
    m.calls[1].answer('ok');
    expect(await again).toBe('ok');
  });
});
