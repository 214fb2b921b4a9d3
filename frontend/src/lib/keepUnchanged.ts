// A list read again, with each record that reads as before kept as the same object (and the same list when none
// changed), so a component drawn from a record is drawn again only when that record changed. Records are flat:
// their values are scalars or arrays of scalars.
type Row = { id: number };

export function keepUnchanged<T extends Row>(before: readonly T[], after: T[]): T[] {
  const was = new Map(before.map((r) => [r.id, r]));
  let changed = before.length !== after.length;
  const out = after.map((r, i) => {
    const old = was.get(r.id);
    const kept = old !== undefined && sameRecord(old, r) ? old : r;
    if (kept !== before[i]) changed = true;
    return kept;
  });
  return changed ? out : (before as T[]);
}

function sameRecord(a: object, b: object): boolean {
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(y);
  if (keys.length !== Object.keys(x).length) return false;
  return keys.every((k) => {
    const p = x[k];
    const q = y[k];
    if (Array.isArray(p) && Array.isArray(q)) return p.length === q.length && p.every((v, i) => v === q[i]);
    return p === q;
  });
}
