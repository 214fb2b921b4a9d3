// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { keepUnchanged } from './keepUnchanged';

const row = (id: number, name: string, tags: string[] = []) => ({ id, name, tags });

describe('keepUnchanged', () => {
  it('keeps the list itself when every record reads as before', () => {
    const before = [row(1, 'a', ['x']), row(2, 'b')];
    const after = [row(1, 'a', ['x']), row(2, 'b')];
    expect(keepUnchanged(before, after)).toBe(before);
  });

  it('keeps the unchanged records and takes the changed, new and moved ones', () => {
    const a = row(1, 'a', ['x']);
    const b = row(2, 'b');
    const c = row(3, 'c');
    const cases: { after: ReturnType<typeof row>[]; same: boolean[] }[] = [
      // a text changed
      { after: [row(1, 'a', ['x']), row(2, 'B'), row(3, 'c')], same: [true, false, true] },
      // an array element changed, an array grew
      { after: [row(1, 'a', ['y']), row(2, 'b', ['z']), row(3, 'c')], same: [false, false, true] },
      // a record gone, one added
      { after: [row(1, 'a', ['x']), row(4, 'd')], same: [true, false] },
      // the order changed: the records are kept, the list is new
      { after: [row(3, 'c'), row(1, 'a', ['x']), row(2, 'b')], same: [true, true, true] },
    ];
    for (const { after, same } of cases) {
      const before = [a, b, c];
      const out = keepUnchanged(before, after);
      expect(out).not.toBe(before);
      expect(out).toEqual(after);
      out.forEach((r, i) => expect(r === before.find((o) => o.id === r.id), `${JSON.stringify(after)} #${i}`).toBe(same[i]));
    }
  });

  it('takes a record with a field more or less', () => {
    const before = [{ id: 1, name: 'a' }];
    const after = [{ id: 1, name: 'a', extra: undefined }];
    expect(keepUnchanged(before, after)[0]).toBe(after[0]);
  });
});
